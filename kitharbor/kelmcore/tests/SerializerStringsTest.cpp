// Strings on the wire: the stack-buffer and heap-buffer paths of writing and reading, unpaired
// surrogates, and the serializer used through its interface.
#include "kitharbor/kelmcore/Serializer.h"

#include <gtest/gtest.h>

namespace {

using namespace kelmcore;
using namespace kelmcore::data;
using Bytes = std::vector<uint8_t>;

class KelmcoreSerializerStrings : public ::testing::Test {
protected:
    // A serializer, seen through its interface, over a memory channel holding `input`.
    io::IKCSerializer* Over(Bytes input = {}) {
        channel_ = AutoReleaseT(new io::MemoryChannel(std::move(input)));
        return io::Serializer::Create(AutoReleaseT(new io::BufferedReader(channel_, 64)),
                                      AutoReleaseT(new io::BufferedWriter(channel_, 64)));
    }
    // The wire form of a string value by hand: tag, length, bytes, zero padding.
    static Bytes StringValue(const std::string& utf8) {
        uint32_t n = uint32_t(utf8.size());
        Bytes out = {0, 0, 0, 4, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        for (char c : utf8)
            out.push_back(uint8_t(c));
        out.resize(out.size() + (4 - utf8.size() % 4) % 4, 0);
        return out;
    }
    io::MemoryChannel* channel_ = nullptr;
    base::PoolScope pool_;
};

// Byte lengths around the 512-byte stack buffer, in one- and two-byte characters, are written
// and read back exactly.
TEST_F(KelmcoreSerializerStrings, LengthsAroundTheStackBufferRoundTrip) {
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    std::vector<Case> cases;
    for (size_t n : {0u, 1u, 508u, 509u, 510u, 511u, 512u, 513u, 2000u}) {
        cases.push_back({std::u16string(n, u'a'), std::string(n, 'a')});
        std::string twoByte;
        for (size_t i = 0; i < n / 2; ++i)
            twoByte += "\xC3\xA9";
        cases.push_back({std::u16string(n / 2, u'\u00E9'), twoByte});
    }
    for (const Case& c : cases) {
        io::IKCSerializer* s = Over();
        s->Serialize(StringOf(c.text));
        s->Flush();
        ASSERT_EQ(channel_->Output(), StringValue(c.utf8)) << c.utf8.size();
        IKCType* back = Over(StringValue(c.utf8))->Deserialize();
        auto* string = dynamic_cast<IKCString*>(back);
        ASSERT_NE(string, nullptr) << c.utf8.size();
        EXPECT_EQ(string->Utf16(), c.text) << c.utf8.size();
    }
}

TEST_F(KelmcoreSerializerStrings, UnpairedSurrogatesTakeThreeBytes) {
    const char16_t text[] = {u'x', 0xD800, u'y', 0xDC01};
    io::IKCSerializer* s = Over();
    s->Serialize(StringOf(std::u16string(text, 4)));
    s->Flush();
    EXPECT_EQ(channel_->Output(), StringValue("x\xED\xA0\x80y\xED\xB0\x81"));
    // A pair is one four-byte character.
    s = Over();
    s->Serialize(StringOf(u"\U0001F600"));
    s->Flush();
    EXPECT_EQ(channel_->Output(), StringValue("\xF0\x9F\x98\x80"));
}

TEST_F(KelmcoreSerializerStrings, TruncatedSequenceAfterTheStackBufferFailsToDecode) {
    std::string utf8(700, 'a');
    utf8 += "\xE2\x82";  // the first two bytes of a three-byte character
    try {
        Over(StringValue(utf8))->Deserialize();
        FAIL();
    } catch (const base::KCIllegalArgument& e) {
        EXPECT_EQ(e.Message(), "decode failed");
    }
}

}  // namespace
