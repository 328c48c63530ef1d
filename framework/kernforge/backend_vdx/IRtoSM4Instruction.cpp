// The translator's registers, operands, emitters, module set-up and program assembly. The
// per-opcode translation lies in IRtoSM4Translate.cpp.
#include "framework/kernforge/backend_vdx/IRtoSM4Instruction.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "framework/kernforge/backend_vdx/VdxAssert.h"
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/Instruction.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/Type.h"
#include "framework/kernforge/type/VectorType.h"

namespace Qor::Kernforge {

using namespace WGFShaderCompiler;

// Turns an opcode name into its position in OpcodeNames, the number an instruction record is built
// with. The index is built once, on the first call, and its keys are views into the OpcodeNames
// strings rather than copies. An unknown name asserts, and gives -1 where the assertion does not
// stop the program.
int32_t vdxOpcode(const char* name) {
    // The translation asks for opcodes by name at every operation: the names are indexed once
    // (the first opcode of a name wins).
    static const std::unordered_map<std::string_view, int32_t> byName = [] {
        std::unordered_map<std::string_view, int32_t> names;
        // Table slots without a name are skipped, because a string_view cannot be made from a null
        // pointer. emplace leaves an existing entry alone, so a repeated name keeps its lower
        // number.
        for (int32_t i = 0; i < 240; ++i)
            if (OpcodeNames[i]) names.emplace(OpcodeNames[i], i);
        return names;
    }();
    const auto found = byName.find(name);
    if (found != byName.end()) return found->second;
    VDX_ASSERT(false && "unknown JIT opcode");
    return -1;
}

// ---- RegInfo and operands -------------------------------------------------------------------

RegInfo::RegInfo(int32_t regType, int32_t startOffset, int32_t numReg, const TType& type, int32_t secondIndex,
                 bool writable)
    : mRegType(regType), mType(type), mStartOffset(startOffset), mNumReg(numReg), mSecondIndex(secondIndex),
      mWritable(writable) {
    // Outside arrays a value spans at most four registers, which is a matrix with one register per
    // column. Only an array type may carry a longer run.
    VDX_ASSERT((mNumReg <= 4) || type.isArray());
}

// A new operand lists all four components in order. The factories below that set only the raw
// record fields rely on this default, because put() derives the final mask or swizzle from the
// component list when the operand is placed in a record.
ShaderOperand::ShaderOperand() {
    GetSwizzleIndices() = SwizzleIndices();
    SetComponents(0, 1, 2, 3);
}

// Replaces the whole list instead of adding to it. Order and repeats are kept, since alignTo()
// builds lists such as 0,0,0,1 in which the position says which destination component is served.
void ShaderOperand::SetComponentList(const std::vector<int32_t>& list) {
    SwizzleIndices& s = GetSwizzleIndices();
    s = SwizzleIndices();
    for (int32_t c : list) s.Append(c);
}
void ShaderOperand::SetComponents(int32_t a) { SetComponentList({a}); }
void ShaderOperand::SetComponents(int32_t a, int32_t b) { SetComponentList({a, b}); }
void ShaderOperand::SetComponents(int32_t a, int32_t b, int32_t c) { SetComponentList({a, b, c}); }
void ShaderOperand::SetComponents(int32_t a, int32_t b, int32_t c, int32_t d) { SetComponentList({a, b, c, d}); }
// Lists the first n components and stops at four: 3 gives 0,1,2, and 6 gives 0,1,2,3. Zero or a
// negative count leaves the list empty.
void ShaderOperand::SetComponentRange(int32_t n) {
    std::vector<int32_t> list;
    for (int32_t i = 0; i < n && i < 4; ++i) list.push_back(i);
    SetComponentList(list);
}
std::vector<int32_t> ShaderOperand::Components() const {
    std::vector<int32_t> list;
    for (uint64_t i = 0; i < GetSwizzleIndices().Count(); ++i) list.push_back(GetSwizzleIndices().Get(i));
    return list;
}
bool ShaderOperand::IsNotInOrder() const { return GetSwizzleIndices().IsNotIdentity(); }
bool ShaderOperand::IsNotPermutation() const { return GetSwizzleIndices().IsNotPermutation(); }

namespace {
// Common base of the register operands. Both indices are stored whatever dims says, and dims tells
// how many of them count, so one-index callers pass 0 for the second. The mask flag picks the form
// of the operand: a write mask over all components for a destination, or the identity swizzle for
// a source.
ShaderOperand registerOperand(int32_t type, int32_t dims, int32_t index0, int32_t index1, bool mask) {
    ShaderOperand o;
    auto& r = o.GetOperand();
    r.type = type;
    r.componentCount = 2;
    r.indexDimension = static_cast<uint32_t>(dims);
    r.index[0].immediate = index0;
    r.index[1].immediate = index1;
    if (type == OPERAND_TYPE_CONSTANT_BUFFER || type == OPERAND_TYPE_SAMPLER || type == OPERAND_TYPE_RESOURCE)
        r.index[0].bracketMarker = 1;
    if (mask) {
        r.selectionMode = SELECTION_MODE_MASK;
        r.mask = kMaskAll;
    } else {
        r.selectionMode = SELECTION_MODE_SWIZZLE;
        for (uint8_t k = 0; k < 4; ++k) r.swizzle[k] = k;
    }
    return o;
}
}  // namespace

// A scalar immediate holds its value in the first slot only, so its component list is cut down to
// component 0. That single entry is also what lets it pass the one-component check in emitIf() and
// emitSwitch().
ShaderOperand ShaderOperand::makeImmediateInt(int32_t v) {
    ShaderOperand o;
    auto& r = o.GetOperand();
    r.type = OPERAND_TYPE_IMMEDIATE32;
    r.componentCount = 1;
    r.imm32[0] = static_cast<uint32_t>(v);
    o.SetComponents(0);
    return o;
}
// The float travels as its bit pattern in the integer slot, without conversion: 1.0f is stored as
// 0x3F800000. memcpy copies the bits without breaking the aliasing rules.
ShaderOperand ShaderOperand::makeImmediateFloat(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return makeImmediateInt(static_cast<int32_t>(bits));
}
// Four values with an identity swizzle. If a caller later changes the component list, put()
// reorders the values themselves, because the swizzle of an immediate does not reach the JIT.
ShaderOperand ShaderOperand::makeImmediateInt4(int32_t a, int32_t b, int32_t c, int32_t d) {
    ShaderOperand o;
    auto& r = o.GetOperand();
    r.type = OPERAND_TYPE_IMMEDIATE32;
    r.componentCount = 2;
    r.selectionMode = SELECTION_MODE_SWIZZLE;
    for (uint8_t k = 0; k < 4; ++k) r.swizzle[k] = k;
    const int32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) r.imm32[k] = static_cast<uint32_t>(v[k]);
    return o;
}
// Reinterprets the four floats as integers bit by bit and reuses the integer form, so no value is
// rounded on the way.
ShaderOperand ShaderOperand::makeImmediateFloat4(float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    int32_t bits[4];
    std::memcpy(bits, v, 16);
    return makeImmediateInt4(bits[0], bits[1], bits[2], bits[3]);
}
ShaderOperand ShaderOperand::makeSourceOperand(int32_t type, int32_t index) {
    return registerOperand(type, 1, index, 0, false);
}
ShaderOperand ShaderOperand::makeDestinationOperand(int32_t type, int32_t index) {
    return registerOperand(type, 1, index, 0, true);
}
ShaderOperand ShaderOperand::makeTwoIndexOperand(int32_t type, int32_t index0, int32_t index1) {
    return registerOperand(type, 2, index0, index1, false);
}
// Builds an operand whose second index is a constant offset plus a register component read at run
// time. With index0 2, offset 3 and a temp r5 whose component 0 holds 4, the element addressed is
// 2[3 + 4], that is 2[7]. The first index stays a plain immediate.
ShaderOperand ShaderOperand::makeRelativeOperand(int32_t type, int32_t index0, int32_t offset, int32_t relType,
                                                 int32_t relIndex, int32_t relSecondIndex, int32_t relComponent) {
    ShaderOperand o = registerOperand(type, 2, index0, offset, false);
    auto& r = o.GetOperand();
    r.indexRepresentation[1] = INDEX_IMMEDIATE32_PLUS_RELATIVE;
    r.index[1].relativeType = relType;
    r.index[1].relativeRegister = relIndex;
    r.index[1].relativeComponent = relComponent;
    // The register that supplies the index may itself need two indices, as indexable temps and
    // constant buffers do. For every other kind the second index is forced to 0, so a value the
    // caller passes there is dropped.
    const bool twoIndices = relType == OPERAND_TYPE_INDEXABLE_TEMP || relType == OPERAND_TYPE_CONSTANT_BUFFER;
    r.index[1].relativeDimension = relType == OPERAND_TYPE_INDEXABLE_TEMP ? 2 : 1;
    if (relType == OPERAND_TYPE_CONSTANT_BUFFER) r.index[1].relativeDimension = 2;
    r.index[1].relativeSecondIndex = twoIndices ? relSecondIndex : 0;
    return o;
}
// Names the first register of a value. Constant buffers and indexable temps need the buffer number
// and the register within it: a RegInfo with start offset 4 and second index 2 becomes 4[2]. For
// other kinds the second index is left out.
ShaderOperand ShaderOperand::fromRegInfo(const RegInfo& info) {
    if (info.mRegType == OPERAND_TYPE_CONSTANT_BUFFER || info.mRegType == OPERAND_TYPE_INDEXABLE_TEMP)
        return makeTwoIndexOperand(info.mRegType, info.mStartOffset, info.mSecondIndex);
    return makeSourceOperand(info.mRegType, info.mStartOffset);
}

// ---- construction and reset -----------------------------------------------------------------

IRtoSM4Instruction::IRtoSM4Instruction(std::shared_ptr<ir::Module> module) : m_pModule(std::move(module)) {
    // The partial reset is enough here, since the containers it leaves alone are empty in a new
    // object.
    reset(false);
}

IRtoSM4Instruction::~IRtoSM4Instruction() = default;

// Sets the counters and per-program state back to their start. Only a full reset also drops the
// emitted records, the declarations and the register maps. Setting up module registers again needs
// the full form, because setUpModuleRegisters() asserts that no parameter map is held yet.
void IRtoSM4Instruction::reset(bool full) {
    if (full) {
        for (auto& s : m_streams) s.clear();
        m_declarations.clear();
        m_pParamRegMap.reset();
        registerMap.clear();
        m_outputCopyMap.clear();
    }
    m_dynamicallyIndexedBuffers.clear();
    m_numOfSM4Instr = 0;
    m_vectorWidth = 1;
    m_numLabels = 0;
    m_curStream = 0;
    labelMap.clear();
    m_simdBufferVariant = false;
    m_outCoordReady = false;
    m_outCoordTemp = -1;
    m_numConstantBuffers = 0;
    m_constantBufferSizes.clear();
    m_numTemps = m_numInputs = m_numArrayRegisters = m_numImages = m_numOutputs = 0;
    for (auto& list : m_freeTemps) list.clear();
    m_scratchTemps.clear();
    m_reservedResults.clear();
    m_nextResultReusesTemps = false;
    m_sourceLine = 0;
    // Fresh lists are made instead of clearing the old ones, so anyone who shares the earlier
    // pointers keeps the sizes of the earlier program.
    m_pIndexableTempSizes = std::make_shared<SizeList>();
    m_pUAVSizes = std::make_shared<SizeList>();
    m_contextStack.assign(1, 0);
    m_loopDepth = 0;
    // This map has to go together with the temp counter: its entries name temps by number, and
    // after the reset those numbers are handed out again for other values.
    m_loopParameterTemps.clear();
}

// ---- allocation -----------------------------------------------------------------------------

std::string IRtoSM4Instruction::limitText(const char* text, int32_t limit, int32_t line) {
    if (line <= 0) return text;
    return std::string(text) + " (" + std::to_string(limit) + ") at line " + std::to_string(line);
}

// Hands out n consecutive temps and returns the first one. The counter only grows until the next
// reset, and its final value is what declareTemps() announces. Asking for 0 returns the current
// counter and takes nothing, which is what happens for a void return value.
uint32_t IRtoSM4Instruction::allocateTemps(uint32_t n) {
    const int32_t first = m_numTemps;
    m_numTemps += static_cast<int32_t>(n);
    VDX_CHECK(first < kMaxTemps, tempLimitText(m_sourceLine));
    return static_cast<uint32_t>(first);
}
// Takes a returned block before growing the counter. The free lists are kept by exact size, so a
// request for 2 never splits a block of 3, and blocks above 4 registers are not reused. Reuse
// starts only once kFreshTemps temps exist; below that each request gets new registers. The block
// given back last is taken first.
uint32_t IRtoSM4Instruction::reusedOrFreshTemps(uint32_t n) {
    if (m_tempReuse && m_numTemps >= kFreshTemps && n >= 1 && n <= 4 && !m_freeTemps[n].empty()) {
        const uint32_t first = m_freeTemps[n].back();
        m_freeTemps[n].pop_back();
        return first;
    }
    return allocateTemps(n);
}

// The caller must be done with all n registers, because the next request of this size may receive
// them and overwrite their contents. Sizes outside 1 to 4 are ignored, as there is no list for
// them.
void IRtoSM4Instruction::giveBackTemps(uint32_t first, uint32_t n) {
    if (m_tempReuse && n >= 1 && n <= 4) m_freeTemps[n].push_back(first);
}

// Scratch temps come from the same pool as results. Each block is noted with its size while reuse
// is on, since giving it back needs both the first register and the count.
uint32_t IRtoSM4Instruction::allocateScratchTemps(uint32_t n) {
    const uint32_t first = reusedOrFreshTemps(n);
    if (m_tempReuse) m_scratchTemps.emplace_back(first, n);
    return first;
}

// Ends the life of a value's registers. The lookup uses the full name only, the key
// addResultOperand() stores under. Values that are not held in temps, such as parameters in
// constant buffers, are left alone, as their registers do not belong to the temp pool.
void IRtoSM4Instruction::releaseResult(const std::shared_ptr<ir::Value>& value) {
    const auto it = registerMap.find(std::string(value->id().fullName()));
    if (it == registerMap.end() || it->second.mRegType != OPERAND_TYPE_TEMP) return;
    // The program's outCoord register (the first outCoord's temp) lives to the program's end.
    if (!m_outCoordReady || m_outCoordTemp != it->second.mStartOffset)
        giveBackTemps(static_cast<uint32_t>(it->second.mStartOffset), static_cast<uint32_t>(it->second.mNumReg));
    registerMap.erase(it);  // a later read of the value would find another value's temp
}

uint32_t IRtoSM4Instruction::allocateInputs(uint32_t n) {
    const int32_t first = m_numInputs;
    m_numInputs += static_cast<int32_t>(n);
    VDX_CHECK(first < 32, limitText("Kernel exceeded VORDA_GS_INPUT_REGISTER_VERTICES_POWER_OF_TWO input registers", 32));
    return static_cast<uint32_t>(first);
}
uint32_t IRtoSM4Instruction::allocateOutputs(uint32_t n) {
    const int32_t first = m_numOutputs;
    m_numOutputs += static_cast<int32_t>(n);
    VDX_CHECK(first < 0x7ffffff, "Kernel exceeded 0x7ffffff output registers");
    return static_cast<uint32_t>(first);
}
// Appends one buffer of n registers and returns its number. The number equals the position in the
// size list, which declareConstantBuffers() depends on when it declares buffer i with the i-th
// size, so the two must grow together.
uint32_t IRtoSM4Instruction::allocateConstantBuffer(uint32_t n) {
    m_constantBufferSizes.push_back(static_cast<int32_t>(n));
    const int32_t number = m_numConstantBuffers;
    m_numConstantBuffers += 1;
    VDX_CHECK(number < 128,
              limitText("Kernel exceeded D3D10_SB_COMMONSHADER_CONSTANT_BUFFER_SLOT_COUNT constant buffer slots", 128));
    return static_cast<uint32_t>(number);
}
// Each indexable array gets its own number, while its registers count towards a total shared with
// the plain temps. The check is on that sum: 4000 temps and 96 array registers make 4096 and still
// fit, one more register does not.
uint32_t IRtoSM4Instruction::allocateIndexableTemp(uint32_t n) {
    m_pIndexableTempSizes->push_back(n);
    const uint32_t number = static_cast<uint32_t>(m_pIndexableTempSizes->size() - 1);
    m_numArrayRegisters += static_cast<int32_t>(n);
    VDX_CHECK(int64_t(m_numTemps) + m_numArrayRegisters - 1 < 4096,
              limitText("Array caused kernel to exceed VORDA_COMMONSHADER_TEMP_REGISTER_COUNT temp registers", 4096));
    return number;
}
// The number returned is the position of the size in the list, so the first buffer is 0. Unlike
// the other allocators it checks no limit.
uint32_t IRtoSM4Instruction::allocateUAV(uint32_t n) {
    m_pUAVSizes->push_back(n);
    return static_cast<uint32_t>(m_pUAVSizes->size() - 1);
}

// ---- type functions -------------------------------------------------------------------------

namespace {
// Covers the types that fit one register, plus void, which needs none. Arrays and matrices must be
// dealt with by registerCount() before this point.
int32_t simpleRegisterCount(const std::shared_ptr<Type>& t) {
    VDX_ASSERT(!t->isArray());
    VDX_ASSERT(!t->isMatrix());
    if (t->isVoid()) return 0;
    if (t->isAtomic() || t->isVector() || t->isRegion() || t->isImageRef()) return 1;
    VDX_ASSERT(false && "invalid type");
    return 0;
}
}  // namespace

// Counts registers, not components. A matrix takes one per column and an array multiplies its
// element count, through nested arrays as well: an array of 3 matrices with 4 columns takes 12. An
// image counts as one, the slot it is bound to.
int32_t IRtoSM4Instruction::registerCount(const std::shared_ptr<Type>& type) {
    VDX_ASSERT(type);
    if (type->isMatrix()) return static_cast<int32_t>(static_cast<const MatrixType&>(*type).columnDim());
    if (type->isArray()) {
        const auto& a = static_cast<const ArrayType&>(*type);
        return static_cast<int32_t>(a.arrayDim()) * registerCount(a.elementType());
    }
    if (type->isImage() || type->isImageRef()) return 1;
    return simpleRegisterCount(type);
}
int32_t IRtoSM4Instruction::registerCount(const std::shared_ptr<ir::Value>& value) {
    return registerCount(value->type());
}
// Counts the components in use within one register, so a float3 gives 3 here but 1 in
// registerCount(). For a matrix both functions return the column count. Arrays must be unwrapped
// first, as makeTType() does.
int32_t IRtoSM4Instruction::componentCount(const std::shared_ptr<Type>& type) {
    VDX_ASSERT(!type->isArray());
    if (type->isMatrix()) return static_cast<int32_t>(static_cast<const MatrixType&>(*type).columnDim());
    if (type->isVector()) return static_cast<int32_t>(static_cast<const VectorType&>(*type).vectorDim());
    if (type->isImage()) return static_cast<int32_t>(static_cast<const ImageType&>(*type).channelCount());
    if (type->isAtomic() || type->isImageRef()) return 1;
    if (type->isRegion()) return 4;
    VDX_ASSERT(false);
    return 0;
}
// Strips arrays and vectors down to the scalar kind, so a float3 array and a plain float both give
// EbtFloat. Matrices are taken as float without a look at their elements. The array test comes
// first, so that an array of matrices or images resolves through its element.
TBasicType IRtoSM4Instruction::frontEndBasicType(const std::shared_ptr<Type>& type) {
    if (type->isArray()) return frontEndBasicType(static_cast<const ArrayType&>(*type).elementType());
    if (type->isMatrix()) return EbtFloat;
    if (type->isVector()) return frontEndBasicType(static_cast<const VectorType&>(*type).elementType());
    if (type->isVoid()) return EbtVoid;
    if (type->isImage() || type->isImageRef()) return EbtImageRef;
    if (type->isAtomicFloat()) return EbtFloat;
    if (type->isAtomicInt()) return EbtInt;
    if (type->isAtomicBool()) return EbtBool;
    if (type->isRegion()) return EbtRegion;
    VDX_ASSERT(false);
    return EbtVoid;
}
// This test and the two below look at the scalar kind only: an int vector or an array of ints also
// counts as int.
bool IRtoSM4Instruction::isIntType(const std::shared_ptr<Type>& t) { return makeTType(t, EvqLocal).getBasicType() == EbtInt; }
bool IRtoSM4Instruction::isFloatType(const std::shared_ptr<Type>& t) {
    return makeTType(t, EvqLocal).getBasicType() == EbtFloat;
}
bool IRtoSM4Instruction::isBoolType(const std::shared_ptr<Type>& t) {
    return makeTType(t, EvqLocal).getBasicType() == EbtBool;
}
// Describes a type in the front end's terms: scalar kind, component count of one element, and
// array length. An array of five float3 becomes EbtFloat with size 3 and array size 5. Only one
// array level is unwrapped, so an array of arrays fails the assertion in componentCount(). Void
// gets size 1, as it has no components to count.
TType IRtoSM4Instruction::makeTType(const std::shared_ptr<Type>& type, TypeQualifier qualifier) {
    std::shared_ptr<Type> element = type;
    int32_t arraySize = 0;
    if (type->isArray()) {
        const auto& a = static_cast<const ArrayType&>(*type);
        element = a.elementType();
        arraySize = static_cast<int32_t>(a.arrayDim());
    }
    TType t(frontEndBasicType(type), qualifier, element->isVoid() ? 1 : componentCount(element), type->isMatrix(),
            false);
    if (type->isArray()) t.setArraySize(arraySize);
    // The constructor was told whether the outer type is a matrix, which is false for an array of
    // matrices. The type is therefore set again here with the matrix and array flags both on.
    if (element->isMatrix() && !type->isMatrix()) t.setType(t.getBasicType(), t.getNominalSize(), true, true, arraySize);
    return t;
}
// Gives the type code of one element and ignores any array length, which glintworkType() adds.
// Size 1 yields the scalar code and sizes from 2 up the vector code. A region returns at once
// because it has no vector form, and matrices are accepted for float only.
int32_t IRtoSM4Instruction::glintworkBasicType(const TType& t) {
    VDX_ASSERT(!t.isSampler());
    const TBasicType bt = t.getBasicType();
    if (!t.isMatrix()) {
        GlintworkType::BasicType code;
        switch (bt) {
            case EbtFloat: code = GlintworkType::Float; break;
            case EbtInt: code = GlintworkType::Int; break;
            case EbtBool: code = GlintworkType::Bool; break;
            case EbtRegion: return GlintworkType::Region;
            default: VDX_ASSERT(false); return 0;
        }
        return t.getNominalSize() >= 2 ? GlintworkType::getVectorType(code, t.getNominalSize()) : code;
    }
    VDX_ASSERT(bt == Qor::Kernforge::EbtFloat);
    return GlintworkType::getMatrixType(GlintworkType::Float, t.getNominalSize());
}
GlintworkType IRtoSM4Instruction::glintworkType(const TType& t) {
    const auto code = static_cast<GlintworkType::BasicType>(glintworkBasicType(t));
    return t.isArray() ? GlintworkType(code, t.getArraySize()) : GlintworkType(code);
}

bool IRtoSM4Instruction::isKernelFunctionName(const std::string& name) {
    return name == "evaluatePixel" || name == "evaluateDependents" || name == "generated" || name == "needed" ||
           name == "changed";
}

// Tries the scoped name first, then the bare one. Both are needed because results and function
// arguments are stored under the full name, while variables, globals and entry arguments are
// stored under the short name. With the order reversed, a global could hide a local value of the
// same short name.
RegisterMap::iterator IRtoSM4Instruction::findRegister(RegisterMap& map, const ir::Identifier& id) {
    auto it = map.find(std::string(id.fullName()));
    if (it != map.end()) return it;
    return map.find(std::string(id.name()));
}

// ---- values to registers --------------------------------------------------------------------

void IRtoSM4Instruction::declareVariable(const std::shared_ptr<ir::Value>& value) {
    // The key is the short name, so findRegister() reaches the variable through its second lookup.
    // Declaring the same name again changes nothing and keeps the registers already given.
    const std::string key(value->id().name());
    if (registerMap.count(key)) return;
    const int32_t n = registerCount(value);
    const uint32_t first = allocateTemps(static_cast<uint32_t>(n));
    registerMap[key] = RegInfo(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n, makeTType(value->type(), EvqLocal), 0,
                               false);
}

// Gives a value its temps at its definition and appends a destination operand for the first of
// them. It returns false and appends nothing for a value without registers, such as void. The
// operand is built in source form; put() turns its component list into a write mask when it is
// emitted as a destination.
bool IRtoSM4Instruction::addResultOperand(std::vector<ShaderOperand>& operands, const std::shared_ptr<ir::Value>& value) {
    const bool reuse = m_nextResultReusesTemps;
    // The request for reuse holds for one result only. It is cleared before the early return, so
    // that a void result cannot pass it on to the next value.
    m_nextResultReusesTemps = false;
    const std::string key(value->id().fullName());
    const int32_t n = registerCount(value);
    if (n == 0) return false;
    auto mapI = registerMap.find(key);
    // Two cases pass: the value is new, or its registers were reserved beforehand. Erasing the key
    // uses up the reservation, so a second definition of the same value finds it mapped but not
    // reserved and fails the assertion below.
    if (mapI == registerMap.end() || m_reservedResults.erase(key) == 0) {
        VDX_ASSERT(mapI == registerMap.end());
        const uint32_t first =
            reuse ? reusedOrFreshTemps(static_cast<uint32_t>(n)) : allocateTemps(static_cast<uint32_t>(n));
        registerMap[key] = RegInfo(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n,
                                   makeTType(value->type(), EvqLocal), 0, false);
    }
    mapI = registerMap.find(key);
    VDX_ASSERT(mapI != registerMap.end());
    ShaderOperand dst = ShaderOperand::makeSourceOperand(mapI->second.mRegType, mapI->second.mStartOffset);
    // The write is narrowed to the components the type has: a float3 writes 0,1,2 and leaves the
    // fourth component as it was.
    dst.SetComponentRange(std::min(mapI->second.mType.getNominalSize(), 4));
    operands.push_back(dst);
    return true;
}

// Fixes the registers of a value before its definition is translated, so that code emitted earlier
// can already name them. The key is remembered, which lets addResultOperand() accept the existing
// entry later. A value that is already mapped keeps its registers and is not marked.
void IRtoSM4Instruction::reserveResult(const std::shared_ptr<ir::Value>& value) {
    const std::string key(value->id().fullName());
    const int32_t n = registerCount(value);
    if (n == 0 || registerMap.count(key)) return;
    const uint32_t first = allocateTemps(static_cast<uint32_t>(n));
    registerMap[key] = RegInfo(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n, makeTType(value->type(), EvqLocal), 0,
                               false);
    m_reservedResults.insert(key);
}

// Only allocates the registers of a phi. The operand is thrown away, because at this point no
// instruction writes to it.
void IRtoSM4Instruction::addResultOperand(const std::shared_ptr<ir::Value>& phi) {
    VDX_CHECK(std::dynamic_pointer_cast<ir::PhiFunction>(phi) != nullptr, "pVal");
    std::vector<ShaderOperand> discard;
    addResultOperand(discard, phi);
}

// An entry argument is read from a constant buffer of its own, sized to its register count. insert
// keeps an entry already stored under the name. The parameter map is filled only if one has been
// set, and then gets the same information.
void IRtoSM4Instruction::declareEntryArgument(const std::shared_ptr<ir::Argument>& argument) {
    const std::string key(argument->id().name());
    const int32_t n = registerCount(argument->type());
    VDX_CHECK(n != 0, "numRegs");
    const uint32_t cb = allocateConstantBuffer(static_cast<uint32_t>(n));
    const RegInfo info(OPERAND_TYPE_CONSTANT_BUFFER, static_cast<int32_t>(cb), n,
                       makeTType(argument->type(), EvqFunctionParameterIn), 0, false);
    registerMap.insert({key, info});
    if (m_pParamRegMap) m_pParamRegMap->insert({key, info});
}

// Arguments of called functions live in temps, unlike entry arguments. Each one is added to its
// function's signature, in the order of the calls to this method, so the arguments have to be
// declared in parameter order.
void IRtoSM4Instruction::declareFunctionArgument(const std::shared_ptr<ir::Argument>& argument) {
    VDX_CHECK(argument != nullptr, "pVal");
    const std::string key(argument->id().fullName());
    if (registerMap.count(key)) return;
    const int32_t n = registerCount(argument->type());
    const uint32_t first = allocateTemps(static_cast<uint32_t>(n));
    const RegInfo info(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n, makeTType(argument->type(), EvqLocal), 0,
                       ir::Utils::isArgumentWritable(argument));
    registerMap[key] = info;
    // The scope name of the argument is the name of its function. declareFunction() must have run
    // for it, since the label found here is the index into the signature list.
    auto labelI = labelMap.find(std::string(argument->id().scopeName()));
    VDX_ASSERT(labelI != labelMap.end());
    m_functionSignatures[static_cast<size_t>(labelI->second)].push_back({key, info});
}

// The result register is stored under the function name plus "_RET_VAL" and joins the same
// signature as the arguments, at the place given by the order of the calls. A void function also
// gets an entry, with a count of 0.
void IRtoSM4Instruction::declareReturnValue(const std::string& functionName, const std::shared_ptr<Type>& returnType) {
    const int32_t n = registerCount(returnType);
    const uint32_t first = allocateTemps(static_cast<uint32_t>(n));
    const std::string key = functionName + "_RET_VAL";
    const RegInfo info(OPERAND_TYPE_TEMP, static_cast<int32_t>(first), n, makeTType(returnType, EvqLocal), 0, false);
    registerMap[key] = info;
    auto labelI = labelMap.find(functionName);
    VDX_ASSERT(labelI != labelMap.end());
    m_functionSignatures[static_cast<size_t>(labelI->second)].push_back({key, info});
}

// ---- module set-up, labels, assembly --------------------------------------------------------

RegInfo IRtoSM4Instruction::addReserved(const std::string& name, const RegInfo& info) {
    // Writes the same entry into the translator's own map and the shared parameter map, replacing
    // any earlier one. The parameter map must already be set, as it is used without a test.
    registerMap[name] = info;
    (*m_pParamRegMap)[name] = info;
    return info;
}

// Assigns registers to every global and records where each one lies. Images are numbered first,
// because the size of the per-image maps depends on their count. The maps come next, before other
// globals take buffers, so right after a reset the pixel size, delta and offset maps are buffers
// 0, 1 and 2. With a domain map in region mode it is number 3.
void IRtoSM4Instruction::setUpModuleRegisters(std::shared_ptr<RegisterMap> paramRegMap,
                                              std::shared_ptr<ImageNameToIndexMap> pImageNameToIndexMap,
                                              bool regionMode, const std::string& principalFunction) {
    VDX_ASSERT(!m_pParamRegMap && paramRegMap);
    m_pParamRegMap = std::move(paramRegMap);
    const auto& globals = m_pModule->globals();
    for (const auto& g : globals)
        if (g->type()->isImage()) (*pImageNameToIndexMap)[std::string(g->id().name())] = m_numImages++;
    m_pImageNameToIndexMap = pImageNameToIndexMap;

    const int32_t images = m_numImages;
    // Each map is one constant buffer with a register per image. It is allocated even when there
    // are no images, which keeps the numbers of the buffers that follow the same in either case.
    auto imageMap = [&](const std::string& name, int32_t size) {
        TType t(EbtInt, EvqGlobalParameter, size);
        t.setArraySize(images);
        const uint32_t cb = allocateConstantBuffer(static_cast<uint32_t>(images));
        return addReserved(name, RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, static_cast<int32_t>(cb), images, t, 0, false));
    };
    const RegInfo pixelSizeMap = imageMap(vdxPixelSizeImageRefMapName(), 2);
    const RegInfo deltaMap = imageMap(vdxDeltaImageRefMapName(), 2);
    const RegInfo offsetMap = imageMap(vdxOffsetImageRefMapName(), 2);
    RegInfo dodMap;
    const bool withDOD = regionMode && images > 0;
    if (withDOD) {
        TType t(EbtFloat, EvqGlobalParameter, 4);
        t.setArraySize(images);
        const uint32_t cb = allocateConstantBuffer(static_cast<uint32_t>(images));
        dodMap = addReserved(vdxDODImageRefMapName(),
                             RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, static_cast<int32_t>(cb), images, t, 0, false));
    }

    for (const auto& g : globals) {
        const int32_t n = registerCount(g->type());
        if (n == 0) continue;
        const std::string name(g->id().name());
        if (g->type()->isImage()) {
            auto indexI = pImageNameToIndexMap->find(name);
            VDX_ASSERT(indexI != pImageNameToIndexMap->end());
            // One index serves the image everywhere: as its resource slot and as its row in each
            // map. For image 2 the offset is read from register 2 of the offset buffer, which is
            // why the index is passed as the second index of each entry below.
            const int32_t index = indexI->second;
            addReserved(name, RegInfo(OPERAND_TYPE_RESOURCE, index, 1, makeTType(g->type(), EvqGlobalParameter), 0, false));
            // All images share sampler 0, so it is declared once, together with the first image. A
            // module without images declares no sampler.
            if (index == 0) declareSampler(0);
            declareResource(index, 5);
            const TType f2(EbtFloat, EvqGlobalParameter, 2);
            addReserved(vdxOffsetName(name), RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, offsetMap.mStartOffset, 1, f2, index, false));
            addReserved(vdxDeltaName(name), RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, deltaMap.mStartOffset, 1, f2, index, false));
            addReserved(vdxPixelSizeName(name),
                        RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, pixelSizeMap.mStartOffset, 1, f2, index, false));
            if (withDOD && name.rfind("_img", 0) != 0)
                addReserved(vdxDODName(name), RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, dodMap.mStartOffset, 1,
                                                      TType(EbtFloat, EvqGlobalParameter, 4), index, false));
            continue;
        }
        // In region mode an array global goes to an unordered access view whatever its mutability.
        // The test has to stand before the switch, which would otherwise put a read-only array in
        // a constant buffer and stop at the assertion for a written one.
        if (regionMode && g->type()->isArray()) {
            VDX_CHECK(g->type()->isArray(), "pArr");
            const uint32_t uav = allocateUAV(static_cast<uint32_t>(n));
            addReserved(name, RegInfo(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, static_cast<int32_t>(uav), n,
                                      makeTType(g->type(), EvqGlobalParameter), 0, false));
            declareUAV(static_cast<int32_t>(uav));
            continue;
        }
        switch (g->mutability()) {
            case ir::VariableValue::Read: {
                const uint32_t cb = allocateConstantBuffer(static_cast<uint32_t>(n));
                addReserved(name, RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, static_cast<int32_t>(cb), n,
                                          makeTType(g->type(), EvqGlobalParameter), 0, false));
                break;
            }
            case ir::VariableValue::ReadWrite: {
                // Such a global needs storage that can be written and addressed by a computed
                // index, so it gets an indexable temp and is declared at once with its register
                // count.
                const uint32_t it = allocateIndexableTemp(static_cast<uint32_t>(n));
                addReserved(name, RegInfo(OPERAND_TYPE_INDEXABLE_TEMP, static_cast<int32_t>(it), n,
                                          makeTType(g->type(), EvqLocal), 0, false));
                declareIndexableTemp(static_cast<int32_t>(it), n);
                break;
            }
            case ir::VariableValue::Write: {
                VDX_ASSERT(!g->type()->isArray());
                // Here the previous contents of an output are wanted as well, so it also receives
                // a constant buffer under a separate name. This comes before the check on the name
                // prefix, so a variable that gets no output register can still have its input
                // form.
                if (regionMode && principalFunction != "evaluateDependents" && !g->loadedNameOfMutableVariable().empty()) {
                    const uint32_t cb = allocateConstantBuffer(static_cast<uint32_t>(n));
                    addReserved(vdxAsInputName(name), RegInfo(OPERAND_TYPE_CONSTANT_BUFFER, static_cast<int32_t>(cb), n,
                                                              makeTType(g->type(), EvqGlobalParameter), 0, false));
                }
                if (name.rfind("_concatenateVar", 0) == 0) break;
                // Overwritten by each output in turn, so with several outputs the name of the last
                // one in global order remains.
                m_outputName = name;
                const uint32_t out = allocateOutputs(static_cast<uint32_t>(n));
                const RegInfo outInfo(OPERAND_TYPE_OUTPUT, static_cast<int32_t>(out), n,
                                      makeTType(g->type(), EvqFunctionParameterOut), 0, false);
                // An output has two homes. The parameter map and the copy map name the real output
                // register, while registerMap names a temp, so translated code that looks the name
                // up reads and writes the temp. The final value must then be moved from the temp
                // to the output register.
                m_outputCopyMap[name] = outInfo;
                (*m_pParamRegMap)[name] = outInfo;
                const uint32_t temp = allocateTemps(static_cast<uint32_t>(n));
                registerMap[name] = RegInfo(OPERAND_TYPE_TEMP, static_cast<int32_t>(temp), n,
                                            makeTType(g->type(), EvqLocal), 0, false);
                break;
            }
        }
    }
    // Outside region mode the position arrives as a two-component input register, the only input
    // taken here. In region mode no such name is entered, so a lookup of it finds nothing.
    if (!regionMode) {
        const uint32_t in = allocateInputs(1);
        addReserved("_inTexCoord",
                    RegInfo(OPERAND_TYPE_INPUT, static_cast<int32_t>(in), 1, TType(EbtFloat, EvqGlobalParameter, 2), 0, false));
    }
}

// Labels count up from 0 and double as indices into the signature list. Functions must be declared
// before their arguments and return value, which look the label up. The slot is cleared because
// reset() leaves the signature list alone, and it may still hold entries from an earlier program.
void IRtoSM4Instruction::declareFunction(const std::string& name) {
    const int32_t label = m_numLabels++;
    labelMap.insert({name, label});
    m_functionSignatures.resize(static_cast<size_t>(m_numLabels));
    m_functionSignatures[static_cast<size_t>(label)].clear();
}

// Puts the program together once translation is complete. The counts of temps, outputs, inputs and
// buffers are declared here because they are final only now; a temp allocated afterwards would be
// missing from the declaration. Each call adds these declarations again, so it belongs once at the
// end of a program.
std::shared_ptr<InstructionVector> IRtoSM4Instruction::buildInstructionList(bool regionMode) {
    declareRegisters(m_numOutputs, false);
    declareConstantBuffers();
    declareIndexRange(OPERAND_TYPE_OUTPUT, m_numOutputs);
    if (!regionMode) {
        declareRegisters(m_numInputs, true);
        declareIndexRange(OPERAND_TYPE_INPUT, m_numInputs);
    }
    declareTemps(m_numTemps);
    m_numOfSM4Instr = static_cast<int32_t>(m_declarations.size());
    // The total takes in every stream, while the merge below copies only streams 4, 0 and 1. The
    // assertion at the end therefore also checks that nothing was written to the remaining ones.
    for (const auto& s : m_streams) m_numOfSM4Instr += static_cast<int32_t>(s.size());
    auto list = std::make_shared<InstructionVector>();
    list->reserve(static_cast<size_t>(m_numOfSM4Instr));
    // The order decides what runs first: declarations, then the start code of stream 4, then the
    // entry function in stream 0, then the other functions in stream 1. Loop parameter temps are
    // filled in stream 4, so it has to come ahead of all code that reads them.
    for (const auto* part : {&m_declarations, &m_streams[4], &m_streams[0], &m_streams[1]})
        for (const auto& r : *part) list->push_back(r);  // the record's copy duplicates attached data
    const int32_t mergedInsts = static_cast<int32_t>(list->size());
    VDX_ASSERT((int)mergedInsts == m_numOfSM4Instr);
    return list;
}

// ---- emitters -------------------------------------------------------------------------------

void IRtoSM4Instruction::append(const DovrShaderInstruction& record) {
    // Every executable record passes through here, while declarations go straight to their own
    // list. The record is stored first and adjusted in place. That may in turn append a fill to
    // stream 4, and excluding stream 4 below both ends this recursion and keeps the reference to
    // the stored record valid, since its own stream does not grow meanwhile.
    m_streams[m_curStream].push_back(record);
    m_streams[m_curStream].back().sourceTag = static_cast<uint32_t>(m_sourceLine > 0 ? m_sourceLine : 0);
    // The program's start (stream 4) is where the temps are filled; it holds no loop.
    if (m_loopDepth > 0 && m_curStream != 4 && m_vectorWidth >= 4)
        readLoopParametersFromTemps(m_streams[m_curStream].back());
}

namespace {

// Operations that compute each written component from the same component of the swizzle of
// each source (the JIT reads source component swizzle[k] for written component k).
bool readsComponentwise(int32_t opcode) {
    // An operation not listed here keeps its constant buffer operands. That is the cautious
    // default: for a dot product, say, the components read do not follow from the write mask, so
    // the calculation in readLoopParametersFromTemps() would leave some of them unfilled.
    switch (opcode) {
    case 0:   // add
    case 1:   // and
    case 14:  // div
    case 24:  // eq
    case 27:  // ftoi
    case 28:  // ftou
    case 29:  // ge
    case 30:  // iadd
    case 32:  // ieq
    case 33:  // ige
    case 34:  // ilt
    case 36:  // imax
    case 37:  // imin
    case 39:  // ine
    case 43:  // itof
    case 49:  // lt
    case 50:  // mad
    case 51:  // min
    case 52:  // max
    case 54:  // mov
    case 55:  // movc
    case 56:  // mul
    case 57:  // ne
    case 60:  // or
    case 81:  // ult
    case 82:  // uge
    case 85:  // umax
    case 86:  // umin
    case 88:  // utof
    case 89:  // xor
        return true;
    default: return false;
    }
}

}  // namespace

// Replaces constant buffer sources inside loops with temps that are filled once at the program's
// start, so the loop body reads a register instead of the buffer. Only componentwise operations
// with a masked temp as destination qualify, because the components needed are worked out from the
// destination's write mask.
void IRtoSM4Instruction::readLoopParametersFromTemps(DovrShaderInstruction& r) {
    if (!readsComponentwise(r.opcode) || r.operandCount < 2) return;
    const WGFShaderCompiler::ShaderOperand& dst = r.operands[0];
    if (dst.type != OPERAND_TYPE_TEMP || dst.selectionMode != SELECTION_MODE_MASK) return;
    // The write mask sits in bits 4 to 7 of the field. A mask of 0x30 becomes 3, which means
    // components 0 and 1 are written.
    const uint32_t written = (dst.mask >> 4) & 15;
    for (uint32_t i = 1; i < r.operandCount; ++i) {
        WGFShaderCompiler::ShaderOperand& o = r.operands[i];
        // Both indices have to be constants. An element chosen by a run-time index can differ in
        // each pass and cannot be fetched ahead of the loop.
        if (o.type != OPERAND_TYPE_CONSTANT_BUFFER || o.indexDimension != 2 ||
            o.indexRepresentation[0] != INDEX_IMMEDIATE32 || o.indexRepresentation[1] != INDEX_IMMEDIATE32)
            continue;
        const uint32_t modifier = o.modifierKind != 0 ? o.modifier : MODIFIER_NONE;
        // A modified parameter only as an addend: elsewhere the JIT may fold the modifier into
        // the operation (a double negation, a product's sign), which a temp would not let it do.
        const bool addend = r.opcode == 0 || (r.opcode == 50 && i == 3);
        if (modifier != MODIFIER_NONE && !addend) continue;
        uint32_t read = 0;
        if (o.selectionMode == SELECTION_MODE_SWIZZLE) {
            // Collects the source components that are really used. With components 0 and 1 written
            // and the swizzle 2,3,2,3, the bits for 2 and 3 are set and read is 12. Swizzle
            // entries for unwritten components do not count.
            for (uint32_t k = 0; k < 4; ++k)
                if ((written >> k) & 1) read |= 1u << (o.swizzle[k] & 3);
        } else if (o.selectionMode == SELECTION_MODE_SELECT_ONE) {
            read = 1u << (o.selectedComponent & 3);
        } else {
            continue;
        }
        if (read == 0) continue;
        // One temp serves each combination of buffer, register and modifier, so a negated
        // parameter and the plain one are kept apart. The pair holds the temp number and the bits
        // of the components already filled; a new entry starts with 0 bits, which marks that it
        // has no temp yet.
        auto& entry = m_loopParameterTemps[{o.index[0].immediate, o.index[1].immediate, modifier}];
        // The temp is always a new one and is not given back. A reused register could be
        // overwritten by another value between the fill at the program's start and a later read in
        // the loop.
        if (entry.second == 0) entry.first = static_cast<int32_t>(allocateTemps(1));
        // Only components not yet present are fetched. If the entry holds 3 and this read needs 6,
        // missing is 4, and one move fills component 2 alone.
        if (const uint32_t missing = read & ~entry.second; missing != 0) {
            // mov t.<missing>, <modifier>cb[a][b]: component c of the temp from component c.
            DovrShaderInstruction fill(OPCODE_MOV);
            WGFShaderCompiler::ShaderOperand to = ShaderOperand::makeDestinationOperand(OPERAND_TYPE_TEMP, entry.first).GetOperand();
            to.mask = missing << 4;
            // Copying the operand takes its modifier along, so the temp holds the value with the
            // modifier applied. The replacement operand made further down carries none, otherwise
            // it would be applied twice.
            WGFShaderCompiler::ShaderOperand from = o;
            from.selectionMode = SELECTION_MODE_SWIZZLE;
            for (uint8_t k = 0; k < 4; ++k) from.swizzle[k] = k;
            fill.operands[0] = to;
            fill.operands[1] = from;
            fill.operandCount = 2;
            const int32_t saved = m_curStream;
            // The stream is switched only for the fill and put back at once, since the operation
            // being adjusted belongs to the function in progress.
            m_curStream = 4;
            append(fill);
            m_curStream = saved;
            entry.second |= missing;
        }
        // Components keep their places in the temp, so the operand's own swizzle or single
        // selected component still fits and is carried over unchanged.
        WGFShaderCompiler::ShaderOperand t = ShaderOperand::makeSourceOperand(OPERAND_TYPE_TEMP, entry.first).GetOperand();
        t.selectionMode = o.selectionMode;
        for (int k = 0; k < 4; ++k) t.swizzle[k] = o.swizzle[k];
        t.selectedComponent = o.selectedComponent;
        o = t;
    }
}

namespace {
DovrShaderInstruction record(int32_t op) { return DovrShaderInstruction(op); }
// Adds an operand at the next free position of a record, so the order of the calls is the operand
// order. The operand is taken by value, and the changes made here do not reach the caller's copy.
void put(DovrShaderInstruction& r, ShaderOperand op, bool destination) {
    auto& o = op.GetOperand();
    if (!destination && o.type == OPERAND_TYPE_IMMEDIATE32 && o.componentCount == 2) {
        // An immediate carries no swizzle into the JIT: its values are placed in the order
        // the component list asks for.
        const auto list = op.Components();
        // With values 10,20,30,40 and the list 2,0 the slots become 30,10,30,40. Slots beyond the
        // list keep their old value. The list is then set to the identity, so that the reordering
        // is not applied a second time.
        uint32_t values[4] = {o.imm32[0], o.imm32[1], o.imm32[2], o.imm32[3]};
        for (size_t k = 0; k < list.size() && k < 4; ++k)
            values[k] = o.imm32[static_cast<size_t>(list[k]) & 3];
        for (int k = 0; k < 4; ++k) o.imm32[k] = values[k];
        op.SetComponentRange(4);
    }
    if (destination) op.SetMaskFromComponents();
    else op.SetSwizzleFromComponents();
    r.operands[r.operandCount++] = op.GetOperand();
}
// The JIT takes source component k of a swizzle for destination component k. A source that lists
// one component per written destination component is placed under the components written:
// writing .zw from a value's .xy reads it as .xyxy.
void alignTo(const ShaderOperand& dst, ShaderOperand& src) {
    // Sources are left alone if they list one component or a different number than the
    // destination, as with a dot product that reads three and writes one.
    const auto d = dst.Components(), c = src.Components();
    if (c.size() < 2 || c.size() != d.size()) return;
    bool prefix = true;
    for (size_t k = 0; k < d.size(); ++k) prefix = prefix && d[k] == static_cast<int32_t>(k);
    // A destination that writes 0,1,.. from the start already matches the source position by
    // position.
    if (prefix) return;
    // Positions that are not written are filled with the first source component as padding.
    // Writing components 2 and 3 from 0 and 1 gives the list 0,0,0,1, of which only the last two
    // entries matter.
    std::vector<int32_t> placed(4, c[0]);
    for (size_t k = 0; k < d.size(); ++k) placed[static_cast<size_t>(d[k]) & 3] = c[k];
    src.SetComponentList(placed);
}
}  // namespace

// Directs the following records to stream 0 for the entry function or stream 1 for any other. Free
// temps are forgotten at this border, so a function never takes over a block that was released in
// another one. Non-entry functions open with their label, which requires declareFunction() to have
// run before.
void IRtoSM4Instruction::beginFunction(const std::string& name, bool isEntry, bool simdVariant) {
    m_curFunctionName = name;
    m_isEntryFunction = isEntry;
    m_simdBufferVariant = simdVariant;
    m_curStream = isEntry ? 0 : 1;
    m_loopDepth = 0;
    for (auto& list : m_freeTemps) list.clear();
    if (!isEntry) emitLabel();
}

void IRtoSM4Instruction::emitLabel() {
    auto it = labelMap.find(m_curFunctionName);
    VDX_CHECK(it != labelMap.end(), "false");
    auto r = record(OPCODE_LABEL);
    ShaderOperand l = ShaderOperand::makeSourceOperand(OPERAND_TYPE_LABEL, it->second);
    l.GetOperand().componentCount = 1;
    r.operands[0] = l.GetOperand();
    r.operandCount = 1;
    append(r);
}

void IRtoSM4Instruction::emitRet() { append(record(OPCODE_RET)); }
void IRtoSM4Instruction::emitLoop() {
    append(record(OPCODE_LOOP));
    // The depth is raised after the loop record is stored and lowered again before the end record,
    // so it is above 0 for the records of the loop body.
    ++m_loopDepth;
}
void IRtoSM4Instruction::emitEndLoop() {
    if (m_loopDepth > 0) --m_loopDepth;
    append(record(OPCODE_ENDLOOP));
}
void IRtoSM4Instruction::emitBreak() { append(record(OPCODE_BREAK)); }
void IRtoSM4Instruction::emitContinue() { append(record(OPCODE_CONTINUE)); }
void IRtoSM4Instruction::emitElse() { append(record(OPCODE_ELSE)); }
void IRtoSM4Instruction::emitEndIf() { append(record(OPCODE_ENDIF)); }
void IRtoSM4Instruction::emitEndSwitch() { append(record(OPCODE_ENDSWITCH)); }

void IRtoSM4Instruction::emitIf(ShaderOperand operand) {
    // A condition is a single component. Callers have to narrow the operand first, as a fresh one
    // lists four.
    VDX_CHECK(operand.GetSwizzleIndices().Count() == 1, "operand.GetSwizzleIndices().size() == 1");
    auto r = record(OPCODE_IF);
    // The kind of test travels with the operand and is moved to the record here, whereas
    // emitBreakc() takes it as a separate argument.
    r.declWord0 = static_cast<uint32_t>(operand.test);
    put(r, operand, false);
    append(r);
}

void IRtoSM4Instruction::emitBreakc(int32_t test, ShaderOperand src) {
    VDX_ASSERT((src.OperandType() == OPERAND_TYPE_TEMP) || (src.OperandType() == OPERAND_TYPE_INPUT) ||
               (src.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER));
    // The condition is always read from the first component, whatever the caller had listed, so
    // the flag has to be stored there.
    src.SetComponents(0);
    auto r = record(OPCODE_BREAKC);
    r.declWord0 = static_cast<uint32_t>(test);
    put(r, src, false);
    append(r);
}

void IRtoSM4Instruction::emitSwitch(ShaderOperand srcOpIn) {
    VDX_CHECK(srcOpIn.GetSwizzleIndices().Count() == 1, "(srcOpIn.GetSwizzleIndices().size() == 1)");
    auto r = record(OPCODE_SWITCH);
    put(r, srcOpIn, false);
    append(r);
}

void IRtoSM4Instruction::emitCase(int32_t value) {
    auto r = record(OPCODE_CASE);
    put(r, ShaderOperand::makeImmediateInt(value), false);
    append(r);
}

void IRtoSM4Instruction::emitExceptc(ShaderOperand a, ShaderOperand b) {
    auto r = record(OPCODE_EXCEPTC);
    r.declWord0 = 1;
    put(r, a, false);
    put(r, b, false);
    append(r);
}

void IRtoSM4Instruction::emitUnary(int32_t op, ShaderOperand dst, ShaderOperand src, bool saturate) {
    VDX_ASSERT((dst.OperandType() == OPERAND_TYPE_TEMP) || (dst.OperandType() == OPERAND_TYPE_INPUT) ||
               (dst.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER));
    VDX_ASSERT((src.OperandType() == OPERAND_TYPE_TEMP) || (src.OperandType() == OPERAND_TYPE_INPUT) ||
               (src.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    // The operands are passed by value, so this placement changes a local copy and the caller can
    // use the same source for another destination. The other emitters below work the same way.
    alignTo(dst, src);
    auto r = record(op);
    r.saturate = saturate ? 1 : 0;
    put(r, dst, true);
    put(r, src, false);
    append(r);
}

void IRtoSM4Instruction::emitBinary(int32_t op, ShaderOperand dst, ShaderOperand src1, ShaderOperand src2,
                                    bool saturate) {
    VDX_ASSERT((dst.OperandType() == OPERAND_TYPE_TEMP) || (dst.OperandType() == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) ||
               (dst.OperandType() == OPERAND_TYPE_NULL));
    VDX_ASSERT((src1.OperandType() == OPERAND_TYPE_TEMP) || (src1.OperandType() == OPERAND_TYPE_INPUT) ||
               (src1.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src1.OperandType() == OPERAND_TYPE_NULL) ||
               (src1.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    VDX_ASSERT((src2.OperandType() == OPERAND_TYPE_TEMP) || (src2.OperandType() == OPERAND_TYPE_INPUT) ||
               (src2.OperandType() == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) ||
               (src2.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src2.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    // For sincos the second operand is not a source but a second destination. It must keep its own
    // component list, and put() is told below to give it a write mask rather than a swizzle.
    if (op != OPCODE_SINCOS) alignTo(dst, src1);
    alignTo(dst, src2);
    auto r = record(op);
    r.saturate = saturate ? 1 : 0;
    put(r, dst, true);
    put(r, src1, op == OPCODE_SINCOS);
    put(r, src2, false);
    append(r);
}

void IRtoSM4Instruction::emitTernary(int32_t op, ShaderOperand dst, ShaderOperand src1, ShaderOperand src2,
                                     ShaderOperand src3) {
    VDX_ASSERT(dst.OperandType() == OPERAND_TYPE_TEMP);
    VDX_ASSERT((src1.OperandType() == OPERAND_TYPE_TEMP) || (src1.OperandType() == OPERAND_TYPE_INPUT) ||
               (src1.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src1.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    VDX_ASSERT((src2.OperandType() == OPERAND_TYPE_TEMP) || (src2.OperandType() == OPERAND_TYPE_INPUT) ||
               (src2.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src2.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    VDX_ASSERT((src3.OperandType() == OPERAND_TYPE_TEMP) || (src3.OperandType() == OPERAND_TYPE_INPUT) ||
               (src3.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src3.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    alignTo(dst, src1);
    alignTo(dst, src2);
    alignTo(dst, src3);
    auto r = record(op);
    put(r, dst, true);
    put(r, src1, false);
    put(r, src2, false);
    put(r, src3, false);
    append(r);
}

void IRtoSM4Instruction::emitTwoResults(int32_t op, ShaderOperand dstHI, ShaderOperand dstLO, ShaderOperand src1,
                                        ShaderOperand src2) {
    VDX_ASSERT((dstHI.OperandType() == OPERAND_TYPE_TEMP) || (dstHI.OperandType() == OPERAND_TYPE_NULL));
    VDX_ASSERT((dstLO.OperandType() == OPERAND_TYPE_TEMP) || (dstLO.OperandType() == OPERAND_TYPE_NULL));
    VDX_ASSERT((src1.OperandType() == OPERAND_TYPE_TEMP) || (src1.OperandType() == OPERAND_TYPE_INPUT) ||
               (src1.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER) || (src1.OperandType() == OPERAND_TYPE_IMMEDIATE32));
    // Either destination may be the null register when that half of the result is not wanted. The
    // sources are then placed by the one that is really written; with both present the high half
    // decides, so both should list the same components.
    const ShaderOperand& written = dstHI.OperandType() == OPERAND_TYPE_NULL ? dstLO : dstHI;
    alignTo(written, src1);
    alignTo(written, src2);
    auto r = record(op);
    put(r, dstHI, true);
    put(r, dstLO, true);
    put(r, src1, false);
    put(r, src2, false);
    append(r);
}

void IRtoSM4Instruction::emitMov(ShaderOperand dst, ShaderOperand src) {
    VDX_ASSERT((dst.OperandType() == OPERAND_TYPE_TEMP) || (dst.OperandType() == OPERAND_TYPE_OUTPUT) ||
               (dst.OperandType() == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) ||
               (dst.OperandType() == OPERAND_TYPE_INDEXABLE_TEMP));
    VDX_ASSERT((src.OperandType() == OPERAND_TYPE_TEMP) || (src.OperandType() == OPERAND_TYPE_INPUT) ||
               (src.OperandType() == OPERAND_TYPE_IMMEDIATE32) ||
               (src.OperandType() == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) ||
               (src.OperandType() == OPERAND_TYPE_INDEXABLE_TEMP) ||
               (src.OperandType() == OPERAND_TYPE_CONSTANT_BUFFER));
    // This also holds for immediates: put() then stores each value under the component it is meant
    // for.
    alignTo(dst, src);
    auto r = record(OPCODE_MOV);
    put(r, dst, true);
    put(r, src, false);
    append(r);
}

// ---- declarations ---------------------------------------------------------------------------

void IRtoSM4Instruction::declareTemps(int32_t n) {
    auto r = record(OPCODE_DCL_TEMPS);
    r.declWord0 = static_cast<uint32_t>(n);
    m_declarations.push_back(r);
}
// The declaration gives the array number and its length in registers. The last word is a mask with
// the bits of all four components set.
void IRtoSM4Instruction::declareIndexableTemp(int32_t index, int32_t count) {
    auto r = record(OPCODE_DCL_INDEXABLE_TEMP);
    r.declWord0 = static_cast<uint32_t>(index);
    r.declWord1 = static_cast<uint32_t>(count);
    r.declWord2 = 0xF0;
    m_declarations.push_back(r);
}
void IRtoSM4Instruction::declareUAV(int32_t index) {
    auto r = record(OPCODE_DCL_UAV_RAW);
    ShaderOperand o = ShaderOperand::makeDestinationOperand(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, index);
    r.operands[0] = o.GetOperand();
    r.operandCount = 1;
    m_declarations.push_back(r);
}
void IRtoSM4Instruction::declareRegisters(int32_t count, bool isInput) {
    for (int32_t i = 0; i < count; ++i) {
        // Opcodes without a constant in this file are looked up by name. Registers are declared
        // one at a time from 0, and a count of 0 adds nothing.
        auto r = record(vdxOpcode(isInput ? "dcl_input" : "dcl_output"));
        r.operands[0] = ShaderOperand::makeDestinationOperand(isInput ? OPERAND_TYPE_INPUT : OPERAND_TYPE_OUTPUT, i).GetOperand();
        r.operandCount = 1;
        m_declarations.push_back(r);
    }
}
// A single record covers the whole range: the operand names register 0 and the first data word
// holds the count.
void IRtoSM4Instruction::declareIndexRange(int32_t kind, int32_t count) {
    auto r = record(vdxOpcode("dcl_indexRange"));
    r.operands[0] = ShaderOperand::makeDestinationOperand(kind, 0).GetOperand();
    r.operandCount = 1;
    r.declWord0 = static_cast<uint32_t>(count);
    m_declarations.push_back(r);
}
void IRtoSM4Instruction::declareConstantBuffers() {
    int32_t i = 0;
    for (int32_t size : m_constantBufferSizes) {
        auto r = record(OPCODE_DCL_CONSTANT_BUFFER);
        // In a declaration the second index holds the size of the buffer and not a register within
        // it. Sizes 2 and 5 are declared as 0[2] and 1[5].
        r.operands[0] = ShaderOperand::makeTwoIndexOperand(OPERAND_TYPE_CONSTANT_BUFFER, i, size).GetOperand();
        r.operandCount = 1;
        // A parameter array read at a computed index is declared dynamically indexed.
        r.declWord0 = m_dynamicallyIndexedBuffers.count(i) ? 1 : 0;
        m_declarations.push_back(r);
        ++i;
    }
}
void IRtoSM4Instruction::declareSampler(int32_t index) {
    auto r = record(vdxOpcode("dcl_sampler"));
    r.operands[0] = ShaderOperand::makeSourceOperand(OPERAND_TYPE_SAMPLER, index).GetOperand();
    r.operandCount = 1;
    m_declarations.push_back(r);
}
void IRtoSM4Instruction::declareResource(int32_t index, int32_t returnType) {
    auto r = record(OPCODE_DCL_RESOURCE);
    r.operands[0] = ShaderOperand::makeSourceOperand(OPERAND_TYPE_RESOURCE, index).GetOperand();
    r.operandCount = 1;
    r.declWord0 = 3;
    // The return type is repeated for each of the four components, four bits apiece: 5 becomes
    // 0x5555. It must therefore fit in four bits, or it would spill into its neighbour.
    r.declWord1 = static_cast<uint32_t>(returnType) | (static_cast<uint32_t>(returnType) << 4) |
                  (static_cast<uint32_t>(returnType) << 8) | (static_cast<uint32_t>(returnType) << 12);
    r.declWord2 = 1;
    m_declarations.push_back(r);
}

}  // namespace Qor::Kernforge
