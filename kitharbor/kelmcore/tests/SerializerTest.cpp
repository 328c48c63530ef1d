#include "kitharbor/kelmcore/Serializer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;
using Bytes = std::vector<uint8_t>;

// A floating negative zero (the library's own creation turns zeros into the integer 0).
struct DoubleProbe final : IKCNumber {
    bool IsFloating() const override { return true; }
    bool IsLong() const override { return true; }
    int32_t IntValue() const override { return 0; }
    int64_t LongValue() const override { return 0; }
    double DoubleValue() const override { return -0.0; }
    const char* ClassName() const override { return "DoubleProbe"; }
};

class KelmcoreSerializer : public ::testing::Test {
protected:
    // The bytes Serialize writes for the object.
    static Bytes Write(const IKCType* object) {
        auto* channel = AutoReleaseT(new io::MemoryChannel);
        io::Serializer* s = io::Serializer::Create(AutoReleaseT(new io::BufferedReader(channel, 64)),
                                                   AutoReleaseT(new io::BufferedWriter(channel, 64)));
        s->Serialize(object);
        s->Flush();
        return channel->Output();
    }
    static IKCType* Read(const Bytes& bytes) {
        auto* channel = AutoReleaseT(new io::MemoryChannel(bytes));
        io::Serializer* s = io::Serializer::Create(AutoReleaseT(new io::BufferedReader(channel, 64)),
                                                   AutoReleaseT(new io::BufferedWriter(channel, 64)));
        return s->Deserialize();
    }
    base::PoolScope pool_;
};

TEST_F(KelmcoreSerializer, QuitRequestIsThe36SpecifiedBytes) {
    MutableList* request = MutableListOf();
    request->Add(Literal("QuitServer"));
    request->Add(MutableMapOf());
    Bytes expected = {0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 10, 'Q', 'u', 'i', 't', 'S', 'e',
                      'r', 'v', 'e', 'r', 0, 0, 0, 0, 0, 7, 0, 0, 0, 0};
    EXPECT_EQ(Write(request), expected);
}

TEST_F(KelmcoreSerializer, ValuesAreWrittenByteExact) {
    struct Case {
        const char* what;
        IKCType* value;
        Bytes bytes;
    } cases[] = {
        {"empty string", Literal(""), {0, 0, 0, 4, 0, 0, 0, 0}},
        {"five bytes padded", StringOf(u"h\u00E9llo"), {0, 0, 0, 4, 0, 0, 0, 6, 'h', 0xC3, 0xA9, 'l', 'l', 'o', 0, 0}},
        {"data padded", DataOf({1, 2, 3, 4, 5}), {0, 0, 0, 5, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}},
        {"int max", IntOf(2147483647), {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"int min", IntOf(-2147483648LL), {0, 0, 0, 1, 0x80, 0, 0, 0}},
        {"long", IntOf(2147483648LL), {0, 0, 0, 8, 0, 0, 0, 0, 0x80, 0, 0, 0}},
        {"1.0", DoubleOf(1.0), {0, 0, 0, 3, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"-2.5", DoubleOf(-2.5), {0, 0, 0, 3, 0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"-0.0", AutoReleaseT(new DoubleProbe()), {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"true", BoolOf(true), {0, 0, 0, 2, 0, 0, 0, 1}},
        {"null", NullValue(), {0, 0, 0, 0}},
        {"date", DateOf(2.0009765625), {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0x07, 0xD1}},
        {"negative date", DateOf(-1.5), {0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFA, 0x24}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Write(c.value), c.bytes) << c.what;
}

TEST_F(KelmcoreSerializer, EveryKindRoundTrips) {
    MutableMap* map = MutableMapOf();
    map->Set(Literal("text"), StringOf(u"gr\u00FC\u00DF \U0001F600"));
    map->Set(Literal("data"), DataOf({0, 255, 7}));
    map->Set(Literal("int"), IntOf(-70000));
    map->Set(Literal("long"), IntOf(-5000000000LL));
    map->Set(Literal("double"), DoubleOf(3.141592653589793));
    map->Set(Literal("tiny"), DoubleOf(1e-310));  // subnormal
    map->Set(Literal("bool"), BoolOf(false));
    map->Set(Literal("null"), NullValue());
    map->Set(Literal("date"), DateOf(1700000000.25));
    MutableList* list = MutableListOf();
    list->Add(IntOf(1));
    list->Add(map);
    map->Set(IntOf(42), Literal("number key"));
    IKCType* back = Read(Write(list));
    EXPECT_TRUE(back->IsEqual(list)) << DescribeToString(back);
    EXPECT_STREQ(back->ClassName(), "kelmcore::data::MutableList");
}

TEST_F(KelmcoreSerializer, ReadingSharesSmallIntsAndKeepsFirstOfRepeatedKeys) {
    Bytes five = {0, 0, 0, 1, 0, 0, 0, 5};
    EXPECT_EQ(Read(five), Read(five));
    Bytes zero = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Read(zero), IntOf(0));
    Bytes map = {0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3,
                 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4};
    auto* m = dynamic_cast<IKCMap*>(Read(map));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Count(), 1);
    EXPECT_TRUE(m->Get(IntOf(2))->IsEqual(IntOf(3)));
}

TEST_F(KelmcoreSerializer, MalformedStreamsFailCleanly) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"list ends early", {0, 0, 0, 6, 0, 0, 0, 2, 0, 0, 0, 0}, "<End Of File>"},
        {"unknown tag", {0, 0, 0, 12}, "kelmcore::io::Serializer::InternalDeserialize: Unknown type id: 12"},
        {"negative count", {0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF}, "size < 0"},
        {"negative length", {0, 0, 0, 4, 0x80, 0, 0, 0}, "length < 0"},
        {"huge length, short stream", {0, 0, 0, 5, 0x01, 0, 0, 0, 1, 2}, "<End Of File>"},
        {"truncated UTF-8", {0, 0, 0, 4, 0, 0, 0, 1, 0xC3, 0, 0, 0}, "decode failed"},
    };
    for (const Case& c : cases) {
        try {
            Read(c.bytes);
            ADD_FAILURE() << c.what;
        } catch (const base::KCException& e) {
            EXPECT_EQ(e.Message(), c.message) << c.what;
        }
    }
}

TEST_F(KelmcoreSerializer, NestingDepthIsBounded) {
    Bytes deep;
    for (int i = 0; i <= io::Serializer::kMaxDepth; ++i)
        deep.insert(deep.end(), {0, 0, 0, 6, 0, 0, 0, 1});
    deep.insert(deep.end(), {0, 0, 0, 0});
    EXPECT_THROW(Read(deep), base::KCIllegalArgument);
    Bytes fine(deep.begin() + 8, deep.end());  // one level less
    EXPECT_NO_THROW(Read(fine));
}

TEST_F(KelmcoreSerializer, UnknownKindsAreRejected) {
    auto* channel = AutoReleaseT(new io::MemoryChannel);
    try {
        Write(channel);
        FAIL();
    } catch (const base::KCIllegalArgument& e) {
        EXPECT_EQ(e.Message().rfind("KCSerialize unknown Type: <kelmcore::io::MemoryChannel", 0), 0u);
    }
    EXPECT_THROW(Write(nullptr), base::KCNullPtr);
}

}  // namespace
