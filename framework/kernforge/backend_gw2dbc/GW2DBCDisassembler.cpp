/*
 * Turns a byte-code program into a listing, one text per record, in a single pass run by the
 * constructor. The first byte of a record, and for ordinary instructions two bit fields as well,
 * picks a handler, which formats the record and saves a command; the end offset of that command
 * tells the loop where the next record starts. Parameter and texture records also fill two name
 * maps, so operands get their names only in records that come after the declaration. The if, else
 * and endif records move a nesting depth that is stored with each command.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCDisassembler.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "framework/kernforge/backend_gw2dbc/GW2DBCConstants.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCInstructionSet.h"
#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace U = GW2DBCUtils;

namespace {

// Bytes per instruction. A selection takes twice as many because it carries two alternatives
// besides the destination and the condition.
constexpr int kInstructionLength = 8;
constexpr int kSelectionLength = 16;
// Indexed by component number. In a mask the order runs from the high bit down: x is 8, y is 4, z
// is 2 and w is 1.
const char kLetters[] = "xyzw";

RegisterType typeOfWord(uint16_t word) {
    return (word & GW2DBCConstants::registerTypeMask_) ? REGISTER_INT : REGISTER_FLOAT;
}

// Drops the bank bit and keeps the number: the word 0x8003 is int register 3 and prints as i3,
// while 0x0003 prints as f3.
int indexOfWord(uint16_t word) { return word & ~GW2DBCConstants::registerTypeMask_ & 0xFFFF; }

std::string prefixOf(uint16_t word) {
    return (typeOfWord(word) == REGISTER_INT ? "i" : "f") + std::to_string(indexOfWord(word));
}

// A key of the register-name map: tokens are never taken from it.
GW2DBCValue vectorKey(uint16_t word, unsigned mask) {
    // The list gets one empty pointer per set bit, so mask 12 gives two entries; a key matches the
    // shape of a value without holding any register.
    return GW2DBCValue(typeOfWord(word), indexOfWord(word), mask,
                       std::vector<GW2DBCValue::ComponentPtr>(std::size_t(U::nBitsSet(mask))));
}

// A matrix is keyed by its register index and size, with no mask and no component pointers.
GW2DBCValue matrixKey(uint16_t word, int size) { return GW2DBCValue(indexOfWord(word), size, {}); }

std::string mnemonic(int opcode) {
    std::ostringstream os;
    os << GW2DBCOpcode(opcode);
    return os.str();
}

}  // namespace

// Fixes how floats look in a listing. Six significant digits are enough to read but need not give
// back the exact stored value.
std::string gw2dbcFloatText(float value) {
    // Zero would otherwise come out as 0.00000. Negative zero compares equal too, so it loses its
    // sign here.
    if (value == 0.0f) return "0.0";
    char buffer[64];
    // The # flag keeps the point and the trailing zeros: 1 prints as 1.00000, which sets it apart
    // from the int constant 1.
    std::snprintf(buffer, sizeof buffer, "%#.6g", double(value));
    return buffer;
}

GW2DBCDisassembler::GW2DBCDisassembler(const std::vector<unsigned char>& program) : program_(program) {
    // Offsets are ints throughout the class, so a longer program has to be refused before the
    // casts in the loop.
    QOR_CHECK(program_.size() <= std::size_t(INT_MAX), "program.size() <= INT_MAX");
    int offset = 0;
    while (offset < int(program_.size())) {
        switch (instructionFormat(offset)) {
            case VECTOR: disassembleVector(offset); break;
            case MATRIX: disassembleMatrix(offset); break;
            case MATRIX_WITH_DEST_MASK: disassembleMatrixWithDestMask(offset); break;
            case LOAD_FROM_TEXTURE: disassembleLoadFromTexture(offset); break;
            case LOAD_CONSTANT: disassembleLoadConstant(offset); break;
            case SELECTION: disassembleSelection(offset); break;
            case COMMENT: disassembleComment(offset); break;
            case VERSION: disassembleVersion(offset); break;
            case PARAMETER: disassembleParameter(offset); break;
            case KERNEL_METADATA:
            case PARAMETER_METADATA: disassembleMetadata(offset); break;
            case TEXTURE: disassembleTexture(offset); break;
            case SOURCE_ONLY: disassembleSourceOnly(offset); break;
            case INSTRUCTION_ONLY: disassembleInstructionOnly(offset); break;
        }
        // Relies on each handler having saved a command for its record. One that returned without
        // saving would leave the previous end in place, and the loop would read the same record
        // again without advancing.
        offset = commands_.back().endByte;
    }
}

std::span<const unsigned char> GW2DBCDisassembler::bytesAt(int offset, int n) const {
    // Program bytes are read through this check. The length is compared with what is left instead
    // of testing offset + n, which could overflow an int. With 10 bytes, offset 8 and n 8 fail
    // because only 2 remain; n 0 at the very end passes and gives an empty span.
    QOR_CHECK(offset >= 0 && n >= 0 && std::size_t(offset) <= program_.size() &&
                  std::size_t(n) <= program_.size() - std::size_t(offset),
              "record cut short by the end of the program");
    return std::span<const unsigned char>(program_).subspan(std::size_t(offset), std::size_t(n));
}

GW2DBCDisassembler::InstructionFormat GW2DBCDisassembler::instructionFormat(int offset) const {
    // One byte is asked for at first, since a record such as the version takes five bytes and may
    // be the last of the program.
    const int first = bytesAt(offset, 1)[0];
    switch (first) {
        case GW2DBC_SAMPLE_NEAREST:
        case GW2DBC_SAMPLE_LINEAR: return LOAD_FROM_TEXTURE;
        case GW2DBC_LOAD_CONSTANT: return LOAD_CONSTANT;
        case GW2DBC_SELECT: return SELECTION;
        case GW2DBC_IF: return SOURCE_ONLY;
        case GW2DBC_ELSE:
        case GW2DBC_ENDIF: return INSTRUCTION_ONLY;
        case GW2DBCConstants::kernelMetadataRecord_: return KERNEL_METADATA;
        case GW2DBCConstants::parameterMetadataRecord_: return PARAMETER_METADATA;
        case GW2DBCConstants::parameterRecord_: return PARAMETER;
        case GW2DBCConstants::textureRecord_: return TEXTURE;
        case GW2DBCConstants::commentRecord_: return COMMENT;
        case GW2DBCConstants::versionRecord_: return VERSION;
        default: break;
    }
    // The records of other lengths are dealt with above, so a full instruction can be demanded. An
    // opcode not listed in the switch also ends up here and is told apart by its fields alone.
    const auto record = bytesAt(offset, kInstructionLength);
    // The field holds the matrix size less one, so 0 means that no matrix takes part and 2 means
    // 3x3.
    if (U::readBits(record, U::matrixSizeRange) == 0) return VECTOR;
    // A matrix destination has no mask. A mask next to a matrix size therefore marks a product of
    // a vector and a matrix, whose result is a vector.
    return U::readBits(record, U::destMaskRange) != 0 ? MATRIX_WITH_DEST_MASK : MATRIX;
}

// ---------------------------------------------------------------------------------------------
// Reading values.

std::string GW2DBCDisassembler::readString(int& offset) const {
    // An offset equal to the program size passes here, leaves nothing to search and is then
    // refused for its missing NUL.
    QOR_CHECK(offset >= 0 && offset <= int(program_.size()), "record cut short by the end of the program");
    const auto rest = bytesAt(offset, int(program_.size()) - offset);
    // The search is bounded by the end of the program, so text without a terminator cannot run
    // past it. An empty rest is not handed to memchr, whose pointer must be valid even for length
    // 0.
    const unsigned char* nul =
        rest.empty() ? nullptr : static_cast<const unsigned char*>(std::memchr(rest.data(), 0, rest.size()));
    QOR_CHECK(nul != nullptr, "text without its terminating NUL");
    std::string text(rest.data(), nul);
    // The caller's offset moves past the NUL as well: "ab" advances it by 3.
    offset += int(text.size()) + 1;
    return text;
}

// Reads n 16-bit values and moves the caller's offset by 2 * n bytes. A space follows each value,
// the last one included.
std::string GW2DBCDisassembler::readInts(int& offset, int n) const {
    const auto bytes = bytesAt(offset, 2 * n);
    std::string text;
    // Positions are counted in bits from the start of the span, so value 2 starts at bit 32.
    for (int i = 0; i < n; ++i) text += std::to_string(U::readShort(bytes, 16 * i)) + " ";
    offset += 2 * n;
    return text;
}

// Works as readInts does, with four bytes per value: a float3x3 asks for 9 floats and advances the
// offset by 36. Values are listed in stored order, with no row or column breaks.
std::string GW2DBCDisassembler::readFloats(int& offset, int n) const {
    const auto bytes = bytesAt(offset, 4 * n);
    std::string text;
    for (int i = 0; i < n; ++i) text += gw2dbcFloatText(U::readFloat(bytes, 32 * i)) + " ";
    offset += 4 * n;
    return text;
}

std::string GW2DBCDisassembler::readStrings(int& offset, int n) const {
    std::string text;
    for (int i = 0; i < n; ++i) text += readString(offset) + " ";
    return text;
}

// ---------------------------------------------------------------------------------------------
// Operands.

std::string GW2DBCDisassembler::formatRegisterName(const GW2DBCValue& key) const {
    // A register with no entry yields empty text, so the operand prints bare, as f1.xy; one with
    // an entry gets the name in braces behind it.
    const auto it = registerNames_.find(key);
    return it == registerNames_.end() ? std::string() : "{" + it->second + "}";
}

// Formats a source operand, whose components may be reordered or repeated. The name is looked up
// by the set of components read, so xy and yx lead to the same key.
std::string GW2DBCDisassembler::formatRegister(uint16_t word, unsigned swizzle, int count) const {
    std::string text = prefixOf(word) + ".";
    unsigned named = 0;
    for (int i = 0; i < count; ++i) {
        // The swizzle packs two bits per component with the first in the top bits. For 0x40 and a
        // count of 2, the shifts by 6 and 4 give selectors 1 and 0, printed as yx.
        const unsigned selector = (swizzle >> (6 - 2 * i)) & 3;
        text += kLetters[selector];
        // Turns the selector into its mask bit. In the yx example 4 and 8 join to 12; a repeated
        // component sets its bit once.
        named |= 8u >> selector;
    }
    return text + formatRegisterName(vectorKey(word, named));
}

// Formats a destination, whose components stand in fixed order: mask 10, which is 8 + 2, prints as
// xz.
std::string GW2DBCDisassembler::formatRegister(uint16_t word, unsigned mask) const {
    std::string text = prefixOf(word) + ".";
    for (int c = 0; c < 4; ++c)
        if (mask & (8u >> c)) text += kLetters[c];
    return text + formatRegisterName(vectorKey(word, mask));
}

std::string GW2DBCDisassembler::formatRegisterMatrix(uint16_t word, int size) const {
    return prefixOf(word) + "[" + std::to_string(size) + "x" + std::to_string(size) + "]" +
           formatRegisterName(matrixKey(word, size));
}

std::string GW2DBCDisassembler::dest(int offset) const {
    const auto r = bytesAt(offset, kInstructionLength);
    return formatRegister(U::readShort(r, U::destRegisterPosition), U::readBits(r, U::destMaskRange));
}

std::string GW2DBCDisassembler::src(int offset) const {
    const auto r = bytesAt(offset, kInstructionLength);
    // The count field holds the number of components less one, so a stored 1 means two.
    return formatRegister(U::readShort(r, U::srcRegisterPosition), U::readBits(r, U::srcSwizzleRange),
                          int(U::readBits(r, U::srcCountRange)) + 1);
}

std::string GW2DBCDisassembler::destMatrix(int offset, int size) const {
    return formatRegisterMatrix(U::readShort(bytesAt(offset, kInstructionLength), U::destRegisterPosition), size);
}

std::string GW2DBCDisassembler::srcMatrix(int offset, int size) const {
    return formatRegisterMatrix(U::readShort(bytesAt(offset, kInstructionLength), U::srcRegisterPosition), size);
}

// The comparison's result goes to int register 0, which the record does not mention. Its
// destination field holds the left operand instead, so dest() is printed on the input side here.
std::string GW2DBCDisassembler::disassembleComparisonInstruction(int offset) const {
    const auto r = bytesAt(offset, kInstructionLength);
    const int opcode = r[0];
    const int k = U::nBitsSet(U::readBits(r, U::destMaskRange));
    // EQ and NEQ give one answer however many components they compare. LT and LTEQ are written as
    // operators for a single component and as functions for more.
    const bool scalarForm = opcode == GW2DBC_EQ || opcode == GW2DBC_NEQ || k == 1;
    if (scalarForm) {
        const char* op = opcode == GW2DBC_EQ ? "==" : opcode == GW2DBC_NEQ ? "!=" : opcode == GW2DBC_LT ? "<"
                         : opcode == GW2DBC_LTEQ                                  ? "<="
                                                                                  : nullptr;
        QOR_CHECK(op != nullptr, "false");  // equal and notEqual have no scalar operator
        return "i0.x = ( " + dest(offset) + " " + op + " " + src(offset) + " ) ? 1 : 0";
    }
    const char* function = opcode == GW2DBC_LT ? "lessThan" : opcode == GW2DBC_LTEQ ? "lessThanEqual"
                           : opcode == GW2DBC_VECTOR_EQUAL                          ? "equal"
                                                                                    : "notEqual";
    // The result fills i0 from x onward, by the count of components and not their places: operands
    // with mask 6, y and z, still give i0.xy.
    return "i0." + std::string(kLetters, std::size_t(k)) + " = " + function + "( " + dest(offset) + ", " + src(offset) +
           " )";
}

// ---------------------------------------------------------------------------------------------
// Records.

void GW2DBCDisassembler::saveCommandData(int start, int length, const std::string& text) {
    // The end is exclusive, and the depth is the one in force at this call. Handlers that change
    // the depth depend on doing so before or after saving.
    commands_.push_back(CommandData{start, start + length, text, nestingDepth_});
}

void GW2DBCDisassembler::disassembleVector(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    const int opcode = r[0];
    // In the two-address form D is the result and, for many opcodes, the left operand too, which
    // is why it shows up twice in the texts for pow or min.
    const std::string D = dest(offset), S = src(offset);
    std::string text;
    switch (opcode) {
        case GW2DBC_ADD: text = D + " += " + S; break;
        case GW2DBC_SUB: text = D + " -= " + S; break;
        case GW2DBC_MUL: text = D + " *= " + S; break;
        case GW2DBC_RECIPROCAL: text = D + " = 1.0 / " + S; break;
        case GW2DBC_IDIV: text = D + " /= " + S; break;
        case GW2DBC_ATAN2:
        case GW2DBC_POW:
        case GW2DBC_MOD:
        case GW2DBC_MIN:
        case GW2DBC_MAX:
        case GW2DBC_STEP:
        case GW2DBC_CROSS: text = D + " = " + mnemonic(opcode) + "( " + D + ", " + S + " )"; break;
        case GW2DBC_RSQRT: text = D + " = 1.0 / sqrt( " + S + " )"; break;
        case GW2DBC_COPY: text = D + " = " + S; break;
        // Conversions from float and from bool share one text, so the listing does not tell which
        // of the two opcodes was used.
        case GW2DBC_FLOAT_TO_INT:
        case GW2DBC_BOOL_TO_INT: text = D + " = int( " + S + " )"; break;
        case GW2DBC_INT_TO_FLOAT:
        case GW2DBC_BOOL_TO_FLOAT: text = D + " = float( " + S + " )"; break;
        case GW2DBC_FLOAT_TO_BOOL:
        case GW2DBC_INT_TO_BOOL: text = D + " = bool( " + S + " )"; break;
        case GW2DBC_DISTANCE:
        case GW2DBC_DOT: {
            // Both operands are vectors but the result is a single number, so the target is
            // printed with one component of the mask while D in the argument list keeps its full
            // width. An empty mask has no component to pick and bypasses subset.
            const unsigned mask = U::readBits(r, U::destMaskRange);
            const uint16_t word = U::readShort(r, U::destRegisterPosition);
            const std::string F = formatRegister(word, mask == 0 ? 0 : U::subset(mask, 0, 1));
            text = F + " = " + mnemonic(opcode) + "( " + D + ", " + S + " )";
            break;
        }
        case GW2DBC_EQ:
        case GW2DBC_NEQ:
        case GW2DBC_LT:
        case GW2DBC_LTEQ:
        case GW2DBC_VECTOR_EQUAL:
        case GW2DBC_VECTOR_NOT_EQUAL: text = disassembleComparisonInstruction(offset); break;
        case GW2DBC_NOT: text = D + " = ! " + S; break;
        case GW2DBC_LAND: text = D + " &&= " + S; break;
        case GW2DBC_LOR: text = D + " ||= " + S; break;
        case GW2DBC_LXOR: text = D + " ^^= " + S; break;
        default:
            // The two ranges compare opcode numbers and so depend on the order of the enumeration:
            // an opcode inserted between SIN and SQRT or between ABS and FRACT is printed as a
            // function of one argument as well.
            if ((opcode >= GW2DBC_SIN && opcode <= GW2DBC_SQRT) || (opcode >= GW2DBC_ABS && opcode <= GW2DBC_FRACT) ||
                opcode == GW2DBC_NORMALIZE || opcode == GW2DBC_LENGTH || opcode == GW2DBC_ANY || opcode == GW2DBC_ALL)
                text = D + " = " + mnemonic(opcode) + "( " + S + " )";
            else
                text = mnemonic(opcode) + " " + D + " " + S;
    }
    saveCommandData(offset, kInstructionLength, text);
}

void GW2DBCDisassembler::disassembleMatrix(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    const int opcode = r[0];
    // Undoes the stored size less one: 1 becomes 2x2 and 3 becomes 4x4.
    const int size = int(U::readBits(r, U::matrixSizeRange)) + 1;
    const std::string MD = destMatrix(offset, size), MS = srcMatrix(offset, size);
    std::string text;
    switch (opcode) {
        case GW2DBC_ADD: text = MD + " += " + MS; break;
        case GW2DBC_SUB: text = MD + " -= " + MS; break;
        // Spelled out because the plain *= is kept for the true matrix product below.
        case GW2DBC_MUL: text = MD + " componentwise *= " + MS; break;
        case GW2DBC_RECIPROCAL: text = MD + " = 1.0 / " + MS; break;
        case GW2DBC_COPY: text = MD + " = " + MS; break;
        case GW2DBC_MATRIX_MATRIX_MULTIPLY: text = MD + " *= " + MS; break;
        default: text = mnemonic(opcode) + " " + MD + " " + MS;
    }
    saveCommandData(offset, kInstructionLength, text);
}

void GW2DBCDisassembler::disassembleMatrixWithDestMask(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    const int opcode = r[0];
    const int size = int(U::readBits(r, U::matrixSizeRange)) + 1;
    // The destination is a masked vector and only the source is a matrix, so the two need
    // different formatters.
    const std::string D = dest(offset), MS = srcMatrix(offset, size);
    std::string text;
    switch (opcode) {
        // D is a factor as well as the result. The side it stands on matters, as vector times
        // matrix and matrix times vector differ; the next case therefore writes the product out in
        // full.
        case GW2DBC_VECTOR_MATRIX_MULTIPLY: text = D + " *= " + MS; break;
        case GW2DBC_MATRIX_VECTOR_MULTIPLY: text = D + " = " + MS + " * " + D; break;
        default: text = mnemonic(opcode) + " " + D + " " + MS;
    }
    saveCommandData(offset, kInstructionLength, text);
}

void GW2DBCDisassembler::disassembleLoadFromTexture(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    const auto it = textureNames_.find(int(U::readBits(r, U::textureIndexRange)));
    // An index that no earlier texture record declared leaves the name blank and does not stop the
    // listing.
    const std::string T = it == textureNames_.end() ? std::string() : it->second;
    saveCommandData(offset, kInstructionLength,
                    dest(offset) + " = " + mnemonic(r[0]) + "( " + T + ", " + src(offset) + " )");
}

void GW2DBCDisassembler::disassembleLoadConstant(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    const uint16_t word = U::readShort(r, U::destRegisterPosition);
    // The constant starts where other instructions keep their source register. The bank bit of the
    // destination decides how it is read: 16 bits for an int register, 32 bits for a float one.
    const std::string value = typeOfWord(word) == REGISTER_INT ? std::to_string(U::readShort(r, U::srcRegisterPosition))
                                                               : gw2dbcFloatText(U::readFloat(r, U::srcRegisterPosition));
    saveCommandData(offset, kInstructionLength, dest(offset) + " = " + value);
}

void GW2DBCDisassembler::disassembleSelection(int offset) {
    // Demands all 16 bytes up front. dest() and src() then read the first half, which is laid out
    // like an ordinary instruction.
    const auto r = bytesAt(offset, kSelectionLength);
    const int code = int(U::readBits(r, U::matrixSizeRange));
    const uint16_t a = U::readShort(r, U::alternativeARegisterPosition);
    const uint16_t b = U::readShort(r, U::alternativeBRegisterPosition);
    std::string text;
    // A nonzero size code makes the destination and both alternatives matrices, and code 2 means
    // 3x3. The condition remains a register with a swizzle in either case.
    if (code != 0) {
        const int size = code + 1;
        text = destMatrix(offset, size) + " = " + src(offset) + " ? " + formatRegisterMatrix(a, size) + " : " +
               formatRegisterMatrix(b, size);
    } else {
        text = dest(offset) + " = " + src(offset) + " ? " +
               formatRegister(a, U::readBits(r, U::alternativeASwizzleRange),
                              int(U::readBits(r, U::alternativeACountRange)) + 1) +
               " : " +
               formatRegister(b, U::readBits(r, U::alternativeBSwizzleRange),
                              int(U::readBits(r, U::alternativeBCountRange)) + 1);
    }
    saveCommandData(offset, kSelectionLength, text);
}

void GW2DBCDisassembler::disassembleComment(int offset) {
    // The length sits in the two bytes after the record kind, hence bit 8. The text has no
    // terminator, so this number alone says where the record ends.
    const int n = U::readShort(bytesAt(offset, 3), 8);
    const auto bytes = bytesAt(offset + 3, n);
    std::string text = "Comment length = " + std::to_string(n) + "  ";
    for (unsigned char c : bytes) {
        // Control bytes and those above 0x7F are shown in hexadecimal, so a line break inside a
        // comment cannot split the listing. The unsigned type keeps high bytes from comparing as
        // negative.
        if (c < 0x20 || c > 0x7F)
            text += U::hexByte(c);
        else
            text += char(c);
    }
    saveCommandData(offset, n + 3, text);
}

void GW2DBCDisassembler::disassembleVersion(int offset) {
    saveCommandData(offset, 5, "version " + std::to_string(U::readInt(bytesAt(offset, 5), 8)));
}

// Serves kernel and parameter metadata alike. The record kind does not appear in the text, so both
// print the same way.
void GW2DBCDisassembler::disassembleMetadata(int offset) {
    const auto head = bytesAt(offset, 2);
    const int typeCode = head[1];
    std::ostringstream os;
    os << GW2DBCConstants::TypeName{typeCode};  // refuses a code outside 1 to 16
    // The read helpers advance this by reference, which makes at - offset the record's length once
    // the values are read.
    int at = offset + 2;
    const std::string name = readString(at);
    std::string values;
    using C = GW2DBCConstants;
    // Codes of one family are consecutive, so the distance from the first gives the count: kInt3
    // is 10 and kInt is 8, hence 3 values. Bools are stored as 16-bit values like ints. The last
    // branch is left with kString, as the type name above has refused codes outside the table.
    if (typeCode >= C::kFloat && typeCode <= C::kFloat4)
        values = readFloats(at, typeCode - C::kFloat + 1);
    else if (typeCode == C::kFloat2x2)
        values = readFloats(at, 4);
    else if (typeCode == C::kFloat3x3)
        values = readFloats(at, 9);
    else if (typeCode == C::kFloat4x4)
        values = readFloats(at, 16);
    else if (typeCode >= C::kInt && typeCode <= C::kInt4)
        values = readInts(at, typeCode - C::kInt + 1);
    else if (typeCode >= C::kBool && typeCode <= C::kBool4)
        values = readInts(at, typeCode - C::kBool + 1);
    else
        values = readStrings(at, 1);
    os << " " << name << " : " << values;
    saveCommandData(offset, at - offset, os.str());
}

void GW2DBCDisassembler::disassembleParameter(int offset) {
    // Fixed part of the record: kind, qualifier, type code, two bytes of register word from bit
    // 24, then the mask byte. The name follows with its NUL.
    const auto head = bytesAt(offset, 6);
    const int qualifier = head[1];
    const int typeCode = head[2];
    const uint16_t word = U::readShort(head, 24);
    const unsigned maskByte = head[5];
    int at = offset + 6;
    const std::string name = readString(at);
    std::ostringstream os;
    os << name << " " << GW2DBCConstants::TypeName{typeCode} << " " << GW2DBCConstants::QualifierName{qualifier} << " ";
    // A matrix parameter holds its size in the mask byte: it is listed, and named, as a matrix.
    GW2DBCValue key;
    if (typeCode >= GW2DBCConstants::kFloat2x2 && typeCode <= GW2DBCConstants::kFloat4x4) {
        // The three matrix codes are consecutive as well: kFloat3x3 is 6 and kFloat2x2 is 5, so
        // the size is 3, which the mask byte has to repeat.
        const int size = typeCode - GW2DBCConstants::kFloat2x2 + 2;
        QOR_CHECK(int(maskByte) == size, "false");
        os << formatRegisterMatrix(word, size);
        key = matrixKey(word, size);
    } else {
        // Four components fill the low four bits; a higher bit would have no letter to print.
        QOR_CHECK(maskByte <= 15, "false");
        os << formatRegister(word, maskByte);
        key = vectorKey(word, maskByte);
    }
    saveCommandData(offset, at - offset, os.str());
    // Stored after the text is made, because the line already opens with the name. Later operands
    // that match the key show it in braces, and a second parameter with an equal key replaces the
    // first name.
    registerNames_[key] = name;
}

void GW2DBCDisassembler::disassembleTexture(int offset) {
    const auto head = bytesAt(offset, 3);
    const int index = head[1];
    const int channels = head[2];
    int at = offset + 3;
    const std::string name = readString(at);
    saveCommandData(offset, at - offset, name + " image" + std::to_string(channels) + " " + std::to_string(index));
    // Makes the name available to the sampling instructions that follow; a repeated index takes
    // the newer name.
    textureNames_[index] = name;
}

void GW2DBCDisassembler::disassembleSourceOnly(int offset) {
    const auto r = bytesAt(offset, kInstructionLength);
    saveCommandData(offset, kInstructionLength, mnemonic(r[0]) + " " + src(offset));
    // Raised after saving, so the if stays at the outer depth and its body lies one deeper.
    ++nestingDepth_;
}

void GW2DBCDisassembler::disassembleInstructionOnly(int offset) {
    // Only the opcode is used, yet asking for the full length refuses a record that the end of the
    // program cuts short.
    const auto r = bytesAt(offset, kInstructionLength);
    // Lowered before saving, so else and endif line up with their if. The else then raises the
    // depth again for its own body: if 0, body 1, else 0, body 1, endif 0.
    --nestingDepth_;
    saveCommandData(offset, kInstructionLength, mnemonic(r[0]));
    if (r[0] == GW2DBC_ELSE) ++nestingDepth_;
}

}  // namespace Qor::Kernforge
