// The pieces of the byte-code format: mask operations, bit and byte packing, register usage
// with its tokens, register values and their parts, the register file's placement, and the
// mnemonic and type-name tables.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "framework/kernforge/backend_gw2dbc/GW2DBCConstants.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCInstructionSet.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCRegisterFile.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCValue.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using Bytes = std::vector<unsigned char>;
namespace U = GW2DBCUtils;

// Runs the call and returns the text of the InternalException it throws, which for a failed check
// is the condition itself. Rewording a check in the library therefore breaks the tests that quote
// it. An exception of another type passes through and fails the test.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const Qor::InternalException& e) {
        return e.text();
    }
    // This text equals none of the expected conditions, so a call that should be refused but is
    // not shows up as a mismatch.
    return "(accepted)";
}

// Masks have four bits: x is 8, y is 4, z is 2 and w is 1, so 13 stands for x, y and w. A mask of
// 16 is refused.
TEST(GW2DBCUtils, MaskCounts) {
    for (unsigned m : {7u, 11u, 13u, 14u}) EXPECT_EQ(U::nBitsSet(m), 3) << m;
    EXPECT_EQ(U::nBitsSet(15), 4);
    EXPECT_EQ(U::nBitsSet(0), 0);
    EXPECT_EQ(refusal([] { U::nBitsSet(16); }), "false");
    // Longest free run of every used mask, counted by hand.
    const int runs[16] = {4, 3, 2, 2, 2, 1, 1, 1, 3, 2, 1, 1, 2, 1, 1, 0};
    // Used mask 9 (x and w) leaves y and z side by side, so 2; used mask 5 (y and w) leaves x and
    // z apart, so 1.
    for (unsigned u = 0; u < 16; ++u) EXPECT_EQ(U::nMaxAdjacentFreeComponents(u), runs[u]) << u;
    EXPECT_EQ(refusal([] { U::nMaxAdjacentFreeComponents(16); }), "false");
}

// The run is taken as far left as it fits: with y used (4), two components come from z and w (3),
// since x alone is too short.
TEST(GW2DBCUtils, AdjacentFreeRunsFollowTheTable) {
    struct Row {
        int n;
        std::vector<unsigned> used;
        unsigned taken;
    };
    const std::vector<Row> table = {
        {1, {0, 1, 2, 3, 4, 5, 6, 7}, 8}, {1, {8, 9, 10, 11}, 4}, {1, {12, 13}, 2}, {1, {14}, 1},
        {2, {0, 1, 2, 3}, 12},           {2, {4, 12}, 3},         {2, {8, 9}, 6},   {3, {0, 1}, 14},
        {3, {8}, 7},                     {4, {0}, 15},
    };
    for (const Row& row : table)
        for (unsigned u : row.used) EXPECT_EQ(U::adjacentFreeComponentMask(u, row.n), row.taken) << row.n << "/" << u;
    // Two components are free here, x and z, but they are not adjacent, so the request is refused.
    EXPECT_EQ(refusal([] { U::adjacentFreeComponentMask(5, 2); }), "false");
    EXPECT_EQ(U::adjacentFreeComponentMask(9, 2), 6u);
    EXPECT_EQ(U::adjacentFreeComponentMask(1, 3), 14u);
    // A width past four gives an empty mask and no exception, so a caller has to check the width
    // itself.
    EXPECT_EQ(U::adjacentFreeComponentMask(0, 5), 0u);
}

TEST(GW2DBCUtils, SubsetAndBitPosition) {
    // Set bits are skipped from the left, then the next ones are taken: 13 is x, y, w, and
    // skipping one and taking two gives y and w, 5.
    EXPECT_EQ(U::subset(13, 1, 2), 5u);
    // The requested count is checked against the whole mask, not against what remains after the
    // skip. Past x and y there is just w, so the result has one bit.
    EXPECT_EQ(U::subset(13, 2, 2), 1u);
    EXPECT_EQ(refusal([] { U::subset(1, 0, 2); }), "nBitsSet( mask ) >= nSetBits");
    EXPECT_EQ(refusal([] { U::subset(16, 0, 1); }), "mask < 16");
    EXPECT_EQ(U::bitPosition(11, 2), 1);
    // The result is the number of mask bits to the left of the tested one, which need not be in
    // the mask itself: 11 is x, z, w, and y still gets 1, for x.
    EXPECT_EQ(U::bitPosition(11, 4), 1);
    EXPECT_EQ(U::bitPosition(15, 1), 3);
    EXPECT_EQ(refusal([] { U::bitPosition(11, 3); }), "nBitsSet( testMask ) == 1");
    EXPECT_EQ(refusal([] { U::bitPosition(16, 8); }), "mask < 16");
}

TEST(GW2DBCUtils, BitFieldsAndByteOrder) {
    Bytes b(8, 0);
    b[1] = 0xFF;
    U::writeBits(b, {10, 3}, 5);  // bits 5 to 3 of byte 1 become 101, the others stay
    EXPECT_EQ(b[1], 0xEF);
    EXPECT_EQ(U::readBits(b, {10, 3}), 5u);
    // Position 14 is bit 6 of byte 1 counted from the left, and 6 + 3 is 9, so the field would
    // cross into the next byte.
    EXPECT_EQ(refusal([&] { U::writeBits(b, {14, 3}, 1); }), "offsetFromLeft + range.nBits_ <= 8");
    U::writeShort(b, 8, 0x1234);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[2], 0x12);
    EXPECT_EQ(refusal([&] { U::writeShort(b, 4, 1); }), "( bitPosition % 8 ) == 0");
    // 1.0f has the bit pattern 0x3F800000, and its high byte comes first, the reverse of the order
    // used for shorts and ints.
    U::writeFloat(b, 32, 1.0f);
    EXPECT_EQ((Bytes{b[4], b[5], b[6], b[7]}), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(U::readFloat(b, 32), 1.0f);
    U::writeShort(b, 32, uint16_t(-1));
    EXPECT_EQ(U::readShort(b, 32), 65535);
    U::writeInt(b, 0, 0x01020304);
    EXPECT_EQ((Bytes{b[0], b[1], b[2], b[3]}), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(U::readInt(b, 0), 0x01020304);
    // No field is read or written outside the bytes given.
    const Bytes three = {1, 2, 3};
    EXPECT_EQ(refusal([&] { U::readShort(three, 16); }), "bitPosition / 8 + n <= buffer.size()");
    EXPECT_EQ(refusal([&] { U::readFloat(three, 0); }), "bitPosition / 8 + n <= buffer.size()");
    EXPECT_EQ(refusal([&] { U::readBits(three, {24, 4}); }), "bitPosition / 8 < buffer.size()");
    EXPECT_EQ(U::hexByte(0xA5), "a5");
    EXPECT_EQ(U::hexByte(0x0F), "0f");
}

// Components are freed by dropping their tokens: reserve hands out one token for each set bit, and
// a component counts as used while its token lives.
TEST(GW2DBCRegisterUsage, TokensKeepComponentsTaken) {
    GW2DBCRegisterUsage usage;
    EXPECT_EQ(usage.mask(), 0u);
    {
        auto tokens = usage.reserve(12);
        EXPECT_EQ(tokens.size(), 2u);
        EXPECT_EQ(usage.mask(), 12u);
        EXPECT_EQ(usage.nMaxAdjacentFreeComponents(), 2);
        EXPECT_EQ(usage.adjacentFreeComponentMask(2), 3u);
    }
    EXPECT_EQ(usage.mask(), 0u);
    auto held = usage.reserve(4);
    EXPECT_EQ(refusal([&] { usage.reserve(4); }), "!p");
    EXPECT_EQ(refusal([&] { usage.reserve(16); }), "int( mask ) < maxMaskValue");
    // A refusal half-way frees what the call had taken: x is made, then y refuses.
    EXPECT_EQ(refusal([&] { usage.reserve(12); }), "!p");
    EXPECT_EQ(usage.mask(), 4u);
    // A copy watches the same tokens without owning them. Clearing held, the one owner of y's
    // token, therefore empties the copy's mask too.
    GW2DBCRegisterUsage copy = usage;
    EXPECT_EQ(copy.mask(), 4u);
    held.clear();
    EXPECT_EQ(copy.mask(), 0u);
}

// Builds a value without a register file. The constructor demands as many tokens as the mask has
// bits, so that many empty ones are passed, and nothing is reserved.
GW2DBCValue vec(RegisterType t, int r, unsigned mask) {
    return GW2DBCValue(t, r, mask, std::vector<GW2DBCValue::ComponentPtr>(std::size_t(U::nBitsSet(mask))));
}

TEST(GW2DBCValue, ConstructionChecks) {
    EXPECT_EQ(refusal([] { vec(REGISTER_FLOAT, 0x8000, 8); }),
              "( registerIndex & GW2DBCConstants::registerTypeMask_ ) == 0");
    EXPECT_EQ(refusal([] { GW2DBCValue(RegisterType(2), 0, 8, {nullptr}); }),
              "type == REGISTER_FLOAT || type == REGISTER_INT");
    EXPECT_EQ(refusal([] { GW2DBCValue(REGISTER_FLOAT, 0, 12, {nullptr}); }),
              "GW2DBCUtils::nBitsSet( mask ) == int( components.size() )");
    EXPECT_EQ(refusal([] { GW2DBCValue(0, 5, {}); }), "2 <= matrixSize && matrixSize <= 4");
    // A matrix is accepted with no tokens, unlike a vector, whose token count must match its mask.
    const GW2DBCValue m(4, 3, {});
    EXPECT_EQ(refusal([&] { m.mask(); }), "!isMatrix()");
    EXPECT_EQ(refusal([&] { vec(REGISTER_FLOAT, 1, 8).matrixSize(); }), "isMatrix()");
    EXPECT_EQ(m.nComponents(), 9);
    // Swizzle indices number the components within the mask, not within the register: for mask 13,
    // w is index 2 although it is the register's fourth component.
    EXPECT_EQ(vec(REGISTER_INT, 1, 13).swizzleIndices(), (std::vector<int32_t>{0, 1, 2}));
}

TEST(GW2DBCValue, PartsAndTheirTokens) {
    GW2DBCRegisterFile file(REGISTER_FLOAT);
    // Column 1 of a 2x2 matrix: tokens 2 and 3, mask zw.
    const GW2DBCValue m2 = file.reserveMatrix(2);
    const GW2DBCValue c1 = m2[1];
    EXPECT_EQ(c1.mask(), 3u);
    // A part shares the token pointers of the whole instead of reserving afresh, so its components
    // stay taken for as long as the part lives.
    EXPECT_EQ(c1.components()[0], m2.components()[2]);
    EXPECT_EQ(c1.components()[1], m2.components()[3]);
    // getScalar(3) of a 3x3 matrix: the next register, x.
    const GW2DBCValue m3 = file.reserveMatrix(3);
    const GW2DBCValue s3 = m3.getScalar(3);
    EXPECT_EQ(s3.registerIndex(), m3.registerIndex() + 1);
    EXPECT_EQ(s3.mask(), 8u);
    EXPECT_EQ(s3.components()[0], m3.components()[3]);
    EXPECT_EQ(m3[1].registerIndex(), m3.registerIndex() + 1);
    EXPECT_EQ(m3[1].mask(), 14u);
    EXPECT_EQ(refusal([&] { m3[3]; }), "index < matrixSize_");
    EXPECT_EQ(refusal([&] { m3.getScalar(9); }), "index < nComponents()");
    // Swizzle (2, 0, 0) of x, y, z: mask xz, swizzle (1, 0, 0).
    GW2DBCRegisterFile ints(REGISTER_INT);
    GW2DBCValue v = ints.reserveVector(3);
    // The mask can't express order or repetition, so the swizzle carries both. In mask xz, x is
    // entry 0 and z is entry 1, which turns the requested 2 into 1.
    const GW2DBCValue sw = v.applySwizzle({2, 0, 0});
    EXPECT_EQ(sw.mask(), 10u);
    EXPECT_EQ(sw.swizzleIndices(), (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(sw.repeat(3).swizzleIndices(), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(sw.repeat(3).mask(), 2u);  // the first logical component is z
    EXPECT_EQ(sw[0].mask(), 2u);
    EXPECT_EQ(refusal([&] { sw[3]; }), "index < nComponents()");
    EXPECT_EQ(refusal([&] { sw.applySwizzle({3}); }), "e < nComponents()");
    EXPECT_EQ(refusal([&] { m3.applySwizzle({0}); }), "! isMatrix()");
    // Offsets here count tokens in register order, not swizzled components. The view has three
    // logical components but two tokens, so 1 + 2 is refused, and (1, 1) gives z although the
    // second logical component is x.
    EXPECT_EQ(refusal([&] { sw.subset(1, 2); }), "offset + n <= components_.size()");
    EXPECT_EQ(sw.subset(1, 1).mask(), 2u);
    // Array elements: element 4 is the second register, x.
    const GW2DBCValue a = file.reserveArray(5);
    EXPECT_EQ(a[4].registerIndex(), a.registerIndex() + 1);
    EXPECT_EQ(a[4].mask(), 8u);
    EXPECT_EQ(refusal([&] { a[5]; }), "index < arraySize_");
}

// The token has to be found through the swizzle. If the view's first token were taken instead, x
// would stay used and the mask would be 8, with z free to be handed out again.
TEST(GW2DBCValue, ZComponentOfASwizzledViewStaysTaken) {
    GW2DBCRegisterFile ints(REGISTER_INT);
    GW2DBCValue z;
    {
        const GW2DBCValue v = ints.reserveVector(3);
        z = v.applySwizzle({2, 0, 0})[0];
    }
    EXPECT_EQ(ints.usedMask(0), 2u);
}

TEST(GW2DBCValue, Comparisons) {
    // Equality looks at the register components covered, not at their swizzle, so xy and yx of one
    // register are equal.
    EXPECT_TRUE(vec(REGISTER_FLOAT, 1, 12) == vec(REGISTER_FLOAT, 1, 12).applySwizzle({1, 0}));
    EXPECT_FALSE(vec(REGISTER_FLOAT, 1, 12) == vec(REGISTER_INT, 1, 12));
    EXPECT_FALSE(vec(REGISTER_FLOAT, 1, 12) == vec(REGISTER_FLOAT, 1, 8));
    EXPECT_TRUE(GW2DBCValue(2, 3, {}) == GW2DBCValue(2, 3, {}));
    EXPECT_FALSE(GW2DBCValue(2, 3, {}) == GW2DBCValue(2, 4, {}));
    EXPECT_FALSE(GW2DBCValue(2, 3, {}) == vec(REGISTER_FLOAT, 2, 14));
    EXPECT_TRUE(GW2DBCValue(2, 3, {}) != vec(REGISTER_FLOAT, 2, 14));
    // Order: type, index, matrices (by size) before vectors (by mask).
    EXPECT_TRUE(vec(REGISTER_FLOAT, 9, 8) < vec(REGISTER_INT, 0, 8));
    EXPECT_TRUE(vec(REGISTER_FLOAT, 1, 15) < vec(REGISTER_FLOAT, 2, 1));
    EXPECT_TRUE(GW2DBCValue(2, 4, {}) < vec(REGISTER_FLOAT, 2, 1));
    // Checked in both directions, because sorted containers need an order in which two values
    // can't each come before the other.
    EXPECT_FALSE(vec(REGISTER_FLOAT, 2, 1) < GW2DBCValue(2, 4, {}));
    EXPECT_TRUE(GW2DBCValue(2, 3, {}) < GW2DBCValue(2, 4, {}));
    EXPECT_TRUE(vec(REGISTER_FLOAT, 2, 1) < vec(REGISTER_FLOAT, 2, 8));
}

TEST(GW2DBCRegisterFile, Placement) {
    {
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        // A request goes to the first register with a wide enough free run: the scalar fills the w
        // that the first vector left in register 0, and the two pairs share register 1.
        const auto a = f.reserveVector(3), b = f.reserveScalar(), c = f.reserveVector(2), d = f.reserveVector(2);
        EXPECT_EQ(std::make_pair(a.registerIndex(), a.mask()), std::make_pair(0, 14u));
        EXPECT_EQ(std::make_pair(b.registerIndex(), b.mask()), std::make_pair(0, 1u));
        EXPECT_EQ(std::make_pair(c.registerIndex(), c.mask()), std::make_pair(1, 12u));
        EXPECT_EQ(std::make_pair(d.registerIndex(), d.mask()), std::make_pair(1, 3u));
    }
    {
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        const auto m = f.reserveMatrix(3);
        EXPECT_EQ(m.registerIndex(), 0);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(f.usedMask(r), 14u);
        const auto s = f.reserveScalar();
        EXPECT_EQ(std::make_pair(s.registerIndex(), s.mask()), std::make_pair(0, 1u));
        // The matrix left w free in its registers, which is enough for a scalar but not for a
        // pair, so the pair opens register 3.
        const auto v = f.reserveVector(2);
        EXPECT_EQ(std::make_pair(v.registerIndex(), v.mask()), std::make_pair(3, 12u));
    }
    {
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        const auto m2 = f.reserveMatrix(2);
        EXPECT_EQ(m2.registerIndex(), 0);
        EXPECT_EQ(f.usedMask(0), 15u);
        const auto m4 = f.reserveMatrix(4);
        EXPECT_EQ(m4.registerIndex(), 1);
        EXPECT_EQ(f.nRegisters(), 5u);
    }
    {
        // w used in registers 0 and 1, register 2 empty: x, y, z free in all three.
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        const auto w0 = f.reserve(0, 1), w1 = f.reserve(1, 1);
        { const auto grow = f.reserve(2, 8); }
        // The register stays in the count after its token is gone, so nRegisters tells how far the
        // file has grown, not how much is in use.
        EXPECT_EQ(f.nRegisters(), 3u);
        EXPECT_EQ(f.usedMask(2), 0u);
        EXPECT_EQ(f.reserveMatrix(3).registerIndex(), 0);
    }
    {
        // y used in the only register: the matrix starts on a new one.
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        const auto y = f.reserve(0, 4);
        EXPECT_EQ(f.reserveMatrix(3).registerIndex(), 1);
    }
    {
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        { const auto t = f.reserveVector(2); }
        const auto again = f.reserveVector(2);
        EXPECT_EQ(std::make_pair(again.registerIndex(), again.mask()), std::make_pair(0, 12u));
        EXPECT_EQ(refusal([&] { f.reserveVector(5); }), "nComponents <= 4");
        EXPECT_EQ(f.usedMask(0), 12u);
    }
    {
        GW2DBCRegisterFile f(REGISTER_INT);
        // Reserving register 3 in an empty file also creates registers 0 to 2. They stay free,
        // which is why the next scalar lands in register 0.
        const auto r3 = f.reserve(3, 15);
        EXPECT_EQ(f.nRegisters(), 4u);
        EXPECT_EQ(r3.type(), REGISTER_INT);
        const auto s = f.reserveVector(1);
        EXPECT_EQ(std::make_pair(s.registerIndex(), s.mask()), std::make_pair(0, 8u));
        EXPECT_EQ(refusal([&] { f.reserve(3, 8); }), "!p");
    }
    {
        GW2DBCRegisterFile f(REGISTER_FLOAT);
        const auto a = f.reserveVector(4), b = f.reserveVector(4);
        // Five scalars need two registers, and the array takes both whole: register 3 is fully
        // used although the last element is just its x.
        const auto arr = f.reserveArray(5);
        EXPECT_EQ(arr.registerIndex(), 2);
        EXPECT_EQ(f.nRegisters(), 4u);
        EXPECT_EQ(f.usedMask(3), 15u);
        EXPECT_EQ(arr[4].registerIndex(), 3);
        // Like-shaped reservations.
        EXPECT_EQ(f.reserve(GW2DBCValue(0, 3, {})).matrixSize(), 3);
        // The repeated value covers one register component but has three logical ones, and the
        // reservation follows the logical count.
        EXPECT_EQ(f.reserve(a.repeat(3)).nComponents(), 3);
    }
}

TEST(GW2DBCRegisterFile, RegisterIndicesStayEncodable) {
    GW2DBCRegisterFile f(REGISTER_FLOAT);
    // The highest index that leaves the register type bits clear; the next one, 0x8000, runs into
    // them.
    const auto last = f.reserve(0x7FFF, 8);
    EXPECT_EQ(last.registerIndex(), 0x7FFF);
    EXPECT_EQ(refusal([&] { f.reserve(0x8000, 8); }), "( registerIndex & GW2DBCConstants::registerTypeMask_ ) == 0");
}

TEST(GW2DBCTables, MnemonicsAndNames) {
    const auto mnemonic = [](int code) {
        std::ostringstream os;
        os << GW2DBCOpcode(code);
        return os.str();
    };
    const std::vector<std::pair<int, std::string>> rows = {
        {1, "add"},   {5, "idiv"},   {23, "reciprocal sqrt"}, {29, "copy"}, {33, "vector matrix multiply"},
        {43, "lteq"}, {48, "sampleNearest"}, {50, "load constant"}, {52, "if"}, {58, "bool to int"}, {62, "all"}};
    for (const auto& [code, text] : rows) EXPECT_EQ(mnemonic(code), text) << code;
    // The codes have gaps, such as 51 between "load constant" and "if". Printing one of these is
    // refused, so a bad code can't pass as an empty name.
    for (int code : {0, 51, 59, 60, 63, 255}) EXPECT_EQ(refusal([&] { mnemonic(code); }), "false") << code;
    const auto typeName = [](int code) {
        std::ostringstream os;
        os << GW2DBCConstants::TypeName{code};
        return os.str();
    };
    const char* const names[] = {"float", "float2", "float3", "float4", "float2x2", "float3x3", "float4x4", "int",
                                 "int2",  "int3",   "int4",   "string", "bool",     "bool2",    "bool3",    "bool4"};
    for (int code = 1; code <= 16; ++code) EXPECT_EQ(typeName(code), names[code - 1]);
    EXPECT_EQ(refusal([&] { typeName(0); }), "false");
    EXPECT_EQ(refusal([&] { typeName(17); }), "false");
    std::ostringstream os;
    os << GW2DBCConstants::QualifierName{1} << " " << GW2DBCConstants::QualifierName{2};
    EXPECT_EQ(os.str(), "in out");
    // The codes are not combined as bits: 3 is refused and not printed as both qualifiers.
    EXPECT_EQ(refusal([] {
                  std::ostringstream s;
                  s << GW2DBCConstants::QualifierName{3};
              }),
              "false");
}

}  // namespace
}  // namespace Qor::Kernforge
