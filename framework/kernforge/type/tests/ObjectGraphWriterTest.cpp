// Byte-exact checks of the binary object graph against layouts computed by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/type/VectorType.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/tests/ExpectRefused.h"

namespace Qor::Kernforge {
namespace {

using Bytes = std::vector<uint8_t>;

// How one kind of entry is packed: width is the bytes per entry, base the smallest value recorded.
// An entry is stored as value minus base, so with {1, 51} the class id 59 appears as 0x08.
struct KindHeader {
    uint8_t width;
    int32_t base;
};

// The 27-byte header: version, five (width, big-endian base) pairs, string-length width.
Bytes header(KindHeader classIds, KindHeader objectIds, KindHeader ints, KindHeader enums,
             KindHeader bitfields, uint8_t stringLengthWidth) {
    Bytes out{1};
    // The order of this list is the order of the pairs in the header. Swapping two of them would
    // shift the expected bytes of every graph that uses those kinds.
    for (const KindHeader& k : {classIds, objectIds, ints, enums, bitfields}) {
        out.push_back(k.width);
        // The cast to unsigned comes before the shifts so that a negative base yields its two's
        // complement bytes: -1 becomes FF FF FF FF and INT32_MIN becomes 80 00 00 00.
        const uint32_t b = static_cast<uint32_t>(k.base);
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(b >> shift));
    }
    out.push_back(stringLengthWidth);
    return out;
}

// The first argument is taken by value, so the append works on a private copy and a temporary
// header can be passed in directly.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Usable once per writer, because a second finalize() is refused. The bytes are copied out, so the
// result does not depend on the writer staying alive.
Bytes finalized(ObjectGraphWriter& writer) {
    writer.finalize();
    return Bytes(writer.bytes().begin(), writer.bytes().end());
}

// The header pair of a kind with no entries in the graph: width 0 and base 0.
constexpr KindHeader kNone{0, 0};

// An object whose fields are whatever the test says, to build graphs around the types.
class Holder : public PersistableObject {
public:
    // The callback is stored and runs only when the object is written, so whatever a test captures
    // by reference has to outlive that write.
    Holder(int32_t classId, std::function<void(ObjectGraphWriter&)> fields)
        : classId_(classId), fields_(std::move(fields)) {}
    int32_t binaryClassId() const override { return classId_; }

protected:
    // Runs after the class id and object id have gone out, so the entries made by the callback
    // follow those two in the body.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override { fields_(writer); }

private:
    int32_t classId_;
    std::function<void(ObjectGraphWriter&)> fields_;
};

// The size adds up as 1 version byte, 5 pairs of 5 bytes and 1 length width, 27 in all. The last
// byte is 1 even though no string was written.
TEST(ObjectGraphWriter, EmptyGraphIsTheHeaderAlone) {
    ObjectGraphWriter w;
    const Bytes expected{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    EXPECT_EQ(finalized(w), expected);
}

// With a single object, class id 56 and object id 0 are themselves the bases, so both body bytes
// come out as 0.
TEST(ObjectGraphWriter, StringTypeAlone) {
    ObjectGraphWriter w;
    auto s = StringType::create();
    s->persistToObjectGraphWriter(w);
    EXPECT_EQ(finalized(w), concat(header({1, 56}, {1, 0}, kNone, kNone, kNone, 1), {0x00, 0x00}));
}

TEST(ObjectGraphWriter, FloatVectorWritesItsElementInFull) {
    ObjectGraphWriter w;
    // Class ids 59 and 51 share base 51, giving 8 and 0. The lone int 4 and the lone enum 1 equal
    // their bases and become 0, and only the element's object id 1 stays visible.
    VectorType::create(AtomicType::Float, 4)->persistToObjectGraphWriter(w);
    // class 59, object 0, int 4, class 51, object 1, enum 1.
    EXPECT_EQ(finalized(w), concat(header({1, 51}, {1, 0}, {1, 4}, {1, 1}, kNone, 1),
                                   {0x08, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

// An object is written in full once. Meeting it again emits class id 0 as the mark of a reference,
// followed by the id the object already has, here 0.
TEST(ObjectGraphWriter, SecondMeetingWritesAReference) {
    ObjectGraphWriter w;
    auto s = StringType::create();
    s->persistToObjectGraphWriter(w);
    s->persistToObjectGraphWriter(w);
    // The reference brings class id 0 into the class-id range: base 0, 56 written as 0x38.
    EXPECT_EQ(finalized(w), concat(header({1, 0}, {1, 0}, kNone, kNone, kNone, 1),
                                   {0x38, 0x00, 0x00, 0x00}));
}

TEST(ObjectGraphWriter, SharedElementIsWrittenOnceAndEqualCopiesTwice) {
    auto shared = AtomicType::create(AtomicType::Int);
    auto v1 = VectorType::create(shared, 2);
    auto v2 = VectorType::create(shared, 3);
    auto v3 = VectorType::create(AtomicType::Int, 2);  // equal to v1, a different object
    // Writing all three vectors under one root puts them in one id sequence. The vectors are held
    // outside the callback, so their addresses stay distinct while the graph is recorded.
    Holder root(BinaryClassIds::MODULE, [&](ObjectGraphWriter& w) {
        v1->persistToObjectGraphWriter(w);
        v2->persistToObjectGraphWriter(w);
        v3->persistToObjectGraphWriter(w);
    });
    ObjectGraphWriter w;
    root.persistToObjectGraphWriter(w);
    // ids: root 0, v1 1, element 2, v2 3, v3 4, v3's element 5.
    // Ints 2 and 3 (base 2), enums all Int (base 2).
    const Bytes body{28, 0,  59, 1, 0 /*int 2*/, 51, 2, 0 /*enum Int*/,
                     59, 3,  1 /*int 3*/, 0, 2 /*reference to 2*/,
                     59, 4,  0 /*int 2*/, 51, 5, 0};
    // Identity goes by object and not by equality: v2 refers back to the element it shares with
    // v1, while v3 and its own element get new ids 4 and 5 despite being equal to v1 and its
    // element.
    EXPECT_EQ(finalized(w), concat(header({1, 0}, {1, 0}, {1, 2}, {1, 2}, kNone, 1), body));
}

// A reference may come before the object. It reserves the next id, 1 after the root's 0, and the
// later full write reuses that id instead of taking a new one. The body is therefore root (28, 0),
// reference (0, 1), string (56, 1).
TEST(ObjectGraphWriter, ReferenceBeforeTheObjectGivesTheId) {
    auto s = StringType::create();
    Holder root(BinaryClassIds::MODULE, [&](ObjectGraphWriter& w) {
        s->persistReferenceToObjectGraphWriter(w);
        s->persistToObjectGraphWriter(w);
    });
    ObjectGraphWriter w;
    root.persistToObjectGraphWriter(w);
    EXPECT_EQ(finalized(w), concat(header({1, 0}, {1, 0}, kNone, kNone, kNone, 1),
                                   {28, 0, 0, 1, 56, 1}));
}

// One row serves three kinds of entry: the values to write in order, the header pair they must
// lead to, and the packed bytes.
struct IntCase {
    std::vector<int32_t> values;
    KindHeader expectedHeader;
    Bytes expectedBody;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a parameter by its
// values; without it the struct would be shown as raw bytes.
void PrintTo(const IntCase& c, std::ostream* os) {
    for (int32_t v : c.values) *os << v << ' ';
}

class IntWidths : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntWidths, SpanDecidesWidthAndSmallestIsBase) {
    const IntCase& c = GetParam();
    // Separate writers keep the three ranges apart, so each header has just one filled pair and
    // the same body can be expected from all of them.
    ObjectGraphWriter ints, enums, bitfields;
    for (int32_t v : c.values) {
        ints.writeInt(v);
        enums.writeEnum(v);
        bitfields.writeBitfield(v);
    }
    EXPECT_EQ(finalized(ints), concat(header(kNone, kNone, c.expectedHeader, kNone, kNone, 1), c.expectedBody));
    EXPECT_EQ(finalized(enums), concat(header(kNone, kNone, kNone, c.expectedHeader, kNone, 1), c.expectedBody));
    EXPECT_EQ(finalized(bitfields),
              concat(header(kNone, kNone, kNone, kNone, c.expectedHeader, 1), c.expectedBody));
}

// The width follows the count of values in the range, max - min + 1, and that count itself has to
// fit. From 0 to 254 is 255 values and takes 1 byte, from 0 to 255 is 256 and takes 2. For 100 and
// 65635 the difference is 0xFFFF but the count is 0x10000, so 3 bytes are used. The last row spans
// the whole int32 range, where the difference 0xFFFFFFFF does not fit a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    ObjectGraphWriter, IntWidths,
    ::testing::Values(
        IntCase{{7}, {1, 7}, {0x00}},
        IntCase{{0, 255}, {2, 0}, {0x00, 0x00, 0x00, 0xFF}},  // 256 values take 2 bytes
        IntCase{{0, 254}, {1, 0}, {0x00, 0xFE}},
        IntCase{{-1, 1}, {1, -1}, {0x00, 0x02}},
        IntCase{{100, 65635}, {3, 100}, {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},  // span 0x10000
        IntCase{{5, 5 + 0xFFFFFF}, {4, 5}, {0, 0, 0, 0, 0x00, 0xFF, 0xFF, 0xFF}},
        IntCase{{INT32_MAX, INT32_MIN}, {4, INT32_MIN}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}}));

// One length width serves all strings in the graph. The 300-character string needs 0x012C, two
// bytes, so the empty string is written as 00 00 and "hi" as 00 02 before its characters.
TEST(ObjectGraphWriter, StringLengthWidthFollowsTheLongestString) {
    ObjectGraphWriter w;
    w.writeString("");
    const QorString longText(300, 'a');
    w.writeString(longText);
    w.writeString("hi");
    Bytes body{0x00, 0x00, 0x01, 0x2C};
    body.insert(body.end(), 300, 'a');
    body.insert(body.end(), {0x00, 0x02, 'h', 'i'});
    EXPECT_EQ(finalized(w), concat(header(kNone, kNone, kNone, kNone, kNone, 2), body));
}

// Bools and floats have no header pair and are stored as they are: true as FF, false as 00, floats
// as big-endian IEEE 754, so 1.0 is 3F 80 00 00 and -2.5 is C0 20 00 00. The int 3 between them is
// its own base and becomes 00. Entries keep the order of the calls.
TEST(ObjectGraphWriter, BoolsAndFloatsInOrderWithOtherKinds) {
    ObjectGraphWriter w;
    w.writeBool(true);
    w.writeFloat(1.0f);
    w.writeInt(3);
    w.writeBool(false);
    w.writeFloat(-2.5f);
    EXPECT_EQ(finalized(w), concat(header(kNone, kNone, {1, 3}, kNone, kNone, 1),
                                   {0xFF, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}));
}

using test::expectRefused;

TEST(ObjectGraphWriter, RefusesOutOfOrderCalls) {
    const std::string closed = "Cannot write further information once the finalization step has been taken";
    ObjectGraphWriter w;
    auto s = StringType::create();
    expectRefused([&] { (void)w.bytes(); },
                  "ObjectGraphWriter must be finalized prior to reading out the binary representation");
    w.writeInt(1);
    w.finalize();
    // A snapshot taken before the refused calls, compared at the end to show that none of them
    // altered the finished bytes.
    const Bytes before(w.bytes().begin(), w.bytes().end());
    expectRefused([&] { w.writeInt(1); }, closed);
    expectRefused([&] { w.writeEnum(1); }, closed);
    expectRefused([&] { w.writeBitfield(1); }, closed);
    expectRefused([&] { w.writeFloat(1); }, closed);
    expectRefused([&] { w.writeBool(true); }, closed);
    expectRefused([&] { w.writeString("x"); }, closed);
    // Even this query is refused after finalization, although it writes nothing.
    expectRefused([&] { (void)w.isObjectFullyWritten(s.get()); }, closed);
    expectRefused([&] { s->persistToObjectGraphWriter(w); }, closed);
    expectRefused([&] { s->persistReferenceToObjectGraphWriter(w); }, closed);
    expectRefused([&] { w.finalize(); }, closed);
    EXPECT_EQ(Bytes(w.bytes().begin(), w.bytes().end()), before);
}

TEST(ObjectGraphWriter, ReferenceToAnObjectNeverWrittenIsRefusedAndLosesNothing) {
    auto s = StringType::create();
    auto never = StringType::create();
    ObjectGraphWriter w;
    s->persistToObjectGraphWriter(w);
    never->persistReferenceToObjectGraphWriter(w);
    expectRefused([&] { w.finalize(); },
                  "An object referenced in the object graph was never written in full");
    // A refused finalize() leaves the writer open, so the missing object can still be added and
    // finalize() called again.
    EXPECT_FALSE(w.isFinalized());
    // Writing the object after all makes the graph whole: ids 0 and 1, reference to 1.
    never->persistToObjectGraphWriter(w);
    EXPECT_EQ(finalized(w), concat(header({1, 0}, {1, 0}, kNone, kNone, kNone, 1),
                                   {56, 0, 0, 1, 56, 1}));
}

// The copy starts with the recorded int 1 and then goes its own way. Finalizing a does not close
// b, and the 2 added to b does not reach a.
TEST(ObjectGraphWriter, CopyRecordsIndependently) {
    ObjectGraphWriter a;
    a.writeInt(1);
    ObjectGraphWriter b(a);
    b.writeInt(2);
    EXPECT_EQ(finalized(a), concat(header(kNone, kNone, {1, 1}, kNone, kNone, 1), {0x00}));
    EXPECT_EQ(finalized(b), concat(header(kNone, kNone, {1, 1}, kNone, kNone, 1), {0x00, 0x01}));
}

}  // namespace
}  // namespace Qor::Kernforge
