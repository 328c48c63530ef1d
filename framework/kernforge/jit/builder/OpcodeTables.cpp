/*
 * Answers per-opcode questions by lookup: two byte arrays indexed by opcode hold the packed data
 * classes and the node kind, while a switch gives the atomic operation code. Both arrays are
 * filled once from compact lists during static initialisation and stay constant afterwards, so the
 * lookup functions share no changing state and can be called in any order. An opcode that appears
 * in no list reads as 0, because the arrays start zeroed.
 */
#include "framework/kernforge/jit/builder/OpcodeTables.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace WGFShaderCompiler {

namespace {

// Opcodes 0-238 have a slot. No list below names 238, so its entry stays 0 in both tables.
constexpr int32_t kTableSize = 239;

struct Range {
    int32_t first;
    int32_t last;
};

// Destination and source class of every opcode, packed as destination * 4 + source.
std::array<uint8_t, kTableSize> MakeDataClasses() {
    std::array<uint8_t, kTableSize> t{};
    // Both classes must stay within 0-3 for the packing to be reversible: {27, 28} with
    // destination 2 and source 1 stores 2 * 4 + 1 = 9, which unpacks as 9 / 4 = 2 and 9 % 4 = 1.
    // If two calls covered the same opcode, the later one would win.
    auto set = [&t](std::initializer_list<Range> ranges, int dst, int src) {
        for (const Range& r : ranges)
            for (int32_t op = r.first; op <= r.last; ++op) t[op] = static_cast<uint8_t>(dst * 4 + src);
    };
    set({{0, 0}, {11, 12}, {14, 17}, {24, 26}, {29, 29}, {47, 47}, {49, 52}, {54, 54},
         {56, 57}, {64, 68}, {77, 77}, {79, 79}, {124, 124}, {126, 126}, {131, 133},
         {210, 216}},
        1, 1);
    set({{1, 1}, {3, 3}, {6, 6}, {8, 8}, {10, 10}, {23, 23}, {30, 42}, {45, 46}, {55, 55},
         {59, 60}, {69, 73}, {75, 76}, {78, 78}, {80, 87}, {89, 89}, {111, 111},
         {128, 130}, {134, 139}, {143, 143}, {165, 191}, {209, 209}},
        2, 2);
    set({{193, 196}, {201, 202}, {219, 236}}, 3, 3);
    set({{27, 28}}, 2, 1);
    set({{43, 43}, {61, 61}, {88, 88}, {218, 218}}, 1, 2);
    set({{197, 200}, {203, 203}}, 1, 3);
    set({{204, 204}}, 3, 1);
    set({{237, 237}}, 3, 2);
    set({{5, 5}, {13, 13}, {63, 63}, {217, 217}}, 0, 2);
    return t;
}

std::array<uint8_t, kTableSize> MakeOperations() {
    std::array<uint8_t, kTableSize> t{};
    // Opcode first, node kind second. Opcodes may share a kind, as 35 and 84 both give 79. A kind
    // must fit in a byte; the highest here is 188.
    static constexpr std::pair<int32_t, int32_t> kPairs[] = {
        {0, 41},    {1, 59},    {3, 119},   {5, 119},   {6, 120},   {8, 119},   {11, 57},
        {13, 119},  {14, 42},   {15, 37},   {16, 38},   {17, 39},   {24, 109},  {25, 48},
        {26, 56},   {27, 103},  {28, 105},  {29, 111},  {30, 82},   {31, 119},  {32, 113},
        {33, 115},  {34, 116},  {35, 79},   {36, 96},   {37, 95},   {39, 114},  {40, 99},
        {41, 65},   {42, 66},   {43, 104},  {47, 49},   {49, 112},  {51, 54},   {52, 55},
        {55, 80},   {56, 40},   {57, 110},  {59, 68},   {60, 69},   {63, 119},  {64, 47},
        {65, 46},   {66, 44},   {67, 45},   {68, 51},   {77, 43},   {81, 118},  {82, 117},
        {84, 79},   {85, 98},   {86, 97},   {87, 67},   {88, 106},  {89, 70},   {112, 157},
        {113, 157}, {124, 57},  {132, 108}, {133, 107}, {136, 60},  {137, 62},  {138, 61},
        {139, 63},  {143, 64},  {193, 159}, {194, 165}, {195, 164}, {196, 157}, {197, 160},
        {198, 163}, {199, 162}, {200, 161}, {202, 172}, {203, 170}, {204, 171}, {210, 50},
        {211, 128}, {212, 129}, {213, 130}, {214, 131}, {215, 132}, {216, 133}, {217, 119},
        {219, 158}, {220, 166}, {221, 178}, {222, 177}, {223, 176}, {224, 174}, {225, 175},
        {226, 173}, {228, 179}, {229, 180}, {230, 181}, {232, 184}, {233, 185}, {234, 187},
        {235, 186}, {236, 188},
    };
    for (const auto& [op, kind] : kPairs) t[op] = static_cast<uint8_t>(kind);
    return t;
}

const std::array<uint8_t, kTableSize> kDataClasses = MakeDataClasses();
const std::array<uint8_t, kTableSize> kOperations = MakeOperations();

}  // namespace

int32_t GetOpcodeDataType(int32_t opcode, bool isSource) {
    if (opcode < 0 || opcode >= kTableSize) return DATA_NONE;
    const uint8_t packed = kDataClasses[opcode];
    return isSource ? packed % 4 : packed / 4;
}

int32_t OperationForOpcode(int32_t opcode) {
    // 236 is the last opcode paired with a kind, so adding a pair above it also means raising this
    // limit.
    if (opcode < 0 || opcode > 236) return 0;
    return kOperations[opcode];
}

int32_t GetAtomicOperation(int32_t opcode) {
    // Two labels on a case are the two forms of one operation, such as 171 and 183 for 1.
    // Operations 9, 11 and 12 have a single opcode each.
    switch (opcode) {
        case 171: case 183: return 1;
        case 175: case 182: return 2;
        case 176: case 188: return 3;
        case 177: case 189: return 4;
        case 172: case 184: return 5;
        case 178: case 190: return 6;
        case 179: case 191: return 7;
        case 173: case 185: return 8;
        case 186: return 9;
        case 174: case 187: return 10;
        case 180: return 11;
        case 181: return 12;
        default: return 0;
    }
}

}  // namespace WGFShaderCompiler
