/*
 * Converts data-flow parameters to 16-byte registers in constant buffers, and registers back to
 * parameters or debug text. Writing determines the type, reserves the buffer, and then goes
 * through registerAt, which checks the range before handing out a pointer. Reading uses the same
 * layout in reverse and copies the values into a new parameter. Buffers live in m_pStore, which
 * this class owns. Reserve a buffer at its full size before filling it, because growing it drops
 * what was written.
 */
#include "framework/kernforge/backend_vdx/VdxRuntimeConstantsBase.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "framework/kernforge/glintwork/GlintworkParameter.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

using BT = GlintworkType::BasicType;
using Tidewire::Parameter;
using Tidewire::ParameterBase;

// Asks the parameter for exactly type T, so the type code that selected the case must match the
// value the parameter holds.
template <typename T>
const T& valueOf(const std::shared_ptr<const ParameterBase>& p) {
    return p->typedValue<T>();
}

// Words not given are written as 0. This matters because a reserved buffer is not cleared and
// would otherwise keep stale words beside a scalar.
void put(uint32_t* reg, uint32_t x, uint32_t y = 0, uint32_t z = 0, uint32_t w = 0) {
    reg[0] = x;
    reg[1] = y;
    reg[2] = z;
    reg[3] = w;
}
// Copies the bit pattern without converting the number: 1.0f becomes 0x3F800000. Copying with
// memcpy avoids the undefined behaviour of reading a float through an integer pointer.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// True is stored as 1, though reading back accepts any nonzero word as true.
uint32_t boolWord(bool b) { return b ? 1u : 0u; }

// The register is cleared first, then N words are overwritten, so a float2 (a, b) ends up as a, b,
// 0, 0.
template <int N>
void putVector(uint32_t* reg, const Vector<float, N>& v) {
    put(reg, 0);
    for (int i = 0; i < N; ++i) reg[i] = bitsOf(v[i]);
}
template <int N>
void putVector(uint32_t* reg, const Vector<int32_t, N>& v) {
    put(reg, 0);
    for (int i = 0; i < N; ++i) reg[i] = static_cast<uint32_t>(v[i]);
}
template <int N>
void putVector(uint32_t* reg, const Vector<bool, N>& v) {
    put(reg, 0);
    for (int i = 0; i < N; ++i) reg[i] = boolWord(v[i]);
}
// Register k holds column k: word j is the element of row j, column k.
template <int N>
void putMatrix(uint32_t* reg, const Matrix<N>& m) {
    // In a 3x3 matrix, the element of row 2, column 1 goes to word 4 * 1 + 2 = 6, and word 7 stays
    // 0 as padding.
    for (int k = 0; k < N; ++k) {
        put(reg + 4 * k, 0);
        for (int j = 0; j < N; ++j) reg[4 * k + j] = bitsOf(m(j, k));
    }
}

// Gives the number of registers a value occupies. Arrays take one register per element, even for a
// plain float: ten floats need ten registers, not three.
int64_t registerCountOf(BT type, bool isArray, const std::shared_ptr<const ParameterBase>& p) {
    QOR_CHECK(static_cast<int32_t>(type) >= 0 && static_cast<int32_t>(type) <= 14, "false");
    switch (type) {
        case BT::Float:
            if (isArray) {
                const int64_t n = static_cast<int64_t>(valueOf<Tidewire::FloatSequence>(p).size());
                // An empty float array is refused here, whereas an empty float4 array counts as 0
                // registers and then neither reserves nor writes anything.
                QOR_CHECK(n != 0, "numRegs");
                return n;
            }
            return 1;
        case BT::Float4: return isArray ? static_cast<int64_t>(valueOf<Tidewire::Float4Sequence>(p).size()) : 1;
        case BT::Float2x2: return 2;
        case BT::Float3x3: return 3;
        case BT::Float4x4: return 4;
        // The remaining types are scalars and vectors of at most four words, so one register is
        // enough; they have no array form.
        default: QOR_CHECK(!isArray, "!isArray"); return 1;
    }
}

template <typename T>
std::shared_ptr<ParameterBase> zero(const std::string& name) {
    return Parameter<T>::create(T(), QorString(name.c_str()));
}

}  // namespace

// A negative count is treated as 0, giving a store without buffers in which each index is refused.
VdxRuntimeConstantsBase::VdxRuntimeConstantsBase(int32_t n)
    : m_pStore(new WGFShaderCompiler::VdxConstantContext(n < 0 ? 0 : n)) {}

VdxRuntimeConstantsBase::~VdxRuntimeConstantsBase() { delete m_pStore; }

void VdxRuntimeConstantsBase::InitializeConstantBuffer(int32_t index, int32_t registers) {
    QOR_CHECK(index >= 0 && index < m_pStore->SlotCount(), "index < numConstantBuffers");
    // A count of 0 or less leaves the buffer as it is.
    if (registers > 0) m_pStore->ReserveRegisters(index, static_cast<uint64_t>(registers));
}

// The registers row to row + count - 1 of buffer `index`. Writing past what the buffer holds
// would corrupt the heap; such a write is refused instead.
uint32_t* VdxRuntimeConstantsBase::registerAt(int32_t index, int64_t row, int64_t count) const {
    QOR_CHECK(index >= 0 && index < m_pStore->SlotCount(), "index < numConstantBuffers");
    // Capacity is counted in registers. A float4x4 written at row 2 covers rows 2 to 5 and needs a
    // capacity of at least 6.
    QOR_CHECK(row >= 0 && static_cast<uint64_t>(row + count) <= m_pStore->Capacity(index),
              "row + numRegs <= buffer size");
    // The pointer steps in 32-bit words, four to a register, so row 3 starts 12 words or 48 bytes
    // into the buffer.
    return reinterpret_cast<uint32_t*>(m_pStore->AlignedBuffer(index)) + 4 * row;
}

void VdxRuntimeConstantsBase::SetConstantBuffer(int32_t index, const std::shared_ptr<const ParameterBase>& parameter,
                                                int32_t index2D) {
    BT type = BT::Unknown;
    bool isArray = false;
    GlintworkParameter::getTypeCode(parameter, type, isArray);
    const int64_t count = registerCountOf(type, isArray, parameter);
    // Only a write at register 0 reserves, and just for this one value. To place further values at
    // later registers, call InitializeConstantBuffer with the full size first; the reservation
    // here is then no larger and keeps the buffer.
    if (index2D == 0) InitializeConstantBuffer(index, static_cast<int32_t>(count));
    // Arrays may only start at register 0, the one position for which their full length has just
    // been reserved.
    QOR_CHECK(!(isArray && index2D), "!(isArray && index2D)");
    SetConstantBuffer(index, index2D, type, parameter, isArray);
}

// Writes without reserving: registerAt refuses a range the buffer does not hold, before any word
// is changed.
void VdxRuntimeConstantsBase::SetConstantBuffer(int32_t index, int32_t row, BT type,
                                                const std::shared_ptr<const ParameterBase>& p, bool isArray) {
    switch (type) {
        case BT::Bool: put(registerAt(index, row, 1), boolWord(valueOf<bool>(p))); return;
        case BT::Int: put(registerAt(index, row, 1), static_cast<uint32_t>(valueOf<int>(p))); return;
        case BT::Float:
            if (isArray) {
                const auto& v = valueOf<Tidewire::FloatSequence>(p);
                if (v.empty()) return;
                uint32_t* reg = registerAt(index, row, static_cast<int64_t>(v.size()));
                // Each float gets a register of its own, so v[3] lands in word 12 and words 13 to
                // 15 become 0.
                for (size_t k = 0; k < v.size(); ++k) put(reg + 4 * k, bitsOf(v[k]));
                return;
            }
            put(registerAt(index, row, 1), bitsOf(valueOf<float>(p)));
            return;
        case BT::Bool2: putVector(registerAt(index, row, 1), valueOf<bool2>(p)); return;
        case BT::Bool3: putVector(registerAt(index, row, 1), valueOf<bool3>(p)); return;
        case BT::Bool4: putVector(registerAt(index, row, 1), valueOf<bool4>(p)); return;
        case BT::Int2: putVector(registerAt(index, row, 1), valueOf<int2>(p)); return;
        case BT::Int3: putVector(registerAt(index, row, 1), valueOf<int3>(p)); return;
        case BT::Int4: putVector(registerAt(index, row, 1), valueOf<int4>(p)); return;
        case BT::Float2: putVector(registerAt(index, row, 1), valueOf<float2>(p)); return;
        case BT::Float3: putVector(registerAt(index, row, 1), valueOf<float3>(p)); return;
        case BT::Float4:
            if (isArray) {
                const auto& v = valueOf<Tidewire::Float4Sequence>(p);
                if (v.empty()) return;
                // The range is checked once for the whole array, so the loop can write its
                // elements without further checks.
                uint32_t* reg = registerAt(index, row, static_cast<int64_t>(v.size()));
                for (size_t k = 0; k < v.size(); ++k) putVector(reg + 4 * k, v[k]);
                return;
            }
            putVector(registerAt(index, row, 1), valueOf<float4>(p));
            return;
        // The register count passed in equals the number of columns, since each column takes one
        // register.
        case BT::Float2x2: putMatrix(registerAt(index, row, 2), valueOf<float2x2>(p)); return;
        case BT::Float3x3: putMatrix(registerAt(index, row, 3), valueOf<float3x3>(p)); return;
        case BT::Float4x4: putMatrix(registerAt(index, row, 4), valueOf<float4x4>(p)); return;
        default: QOR_THROW("false");
    }
}

std::shared_ptr<ParameterBase> VdxRuntimeConstantsBase::ConstructConstantParameterFromReg(RegisterEntry entry,
                                                                                          bool withValue) {
    QOR_CHECK(entry->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER,
              "regI->second.mRegType == WGFShaderCompiler::OPERAND_TYPE_CONSTANT_BUFFER");
    // For a constant-buffer register, mStartOffset is the buffer's index and mNumReg its size. If
    // this call has to grow the buffer, its old content is lost, so fill it at that size before
    // asking for a value.
    InitializeConstantBuffer(entry->second.mStartOffset, entry->second.mNumReg);
    const void* data = nullptr;
    if (withValue) {
        data = reinterpret_cast<const void*>(m_pStore->AlignedBuffer(entry->second.mStartOffset));
        QOR_CHECK(data != nullptr, "OutputRegister");
    }
    // Without a value, data is null and the parameter comes out zero.
    return makeParameterFromRegisterData(entry->first, IRtoSM4Instruction::glintworkType(entry->second.mType), data,
                                         withValue);
}

// Writes nothing when the buffer has no storage.
std::ostream& VdxRuntimeConstantsBase::GetCBDebugString(std::ostream& os, BT type, const char* name, int32_t index,
                                                        int64_t count, const char* text, int32_t row) {
    const uint32_t* data = reinterpret_cast<const uint32_t*>(m_pStore->AlignedBuffer(index));
    if (data == nullptr) return os;
    // The pointer is already advanced to the row, so row is passed on for the label only. Widening
    // to 64 bits keeps 4 * row from overflowing.
    return writeRegisterDebugLines(os, type, name, index, row, data + 4 * int64_t{row}, count, text);
}

// The caller must supply enough registers at data for the type, as no length is passed: a float
// array of 8 elements reads up to word 28. The result does not refer to data afterwards.
std::shared_ptr<ParameterBase> makeParameterFromRegisterData(const std::string& name, const GlintworkType& type,
                                                             const void* data, bool withValue) {
    const BT bt = type.basicType();
    QOR_CHECK(!type.isArray() || bt == BT::Float || bt == BT::Float4 || bt == BT::Region,
              "!type.isArray() || type.basicType() == Kernforge::GlintworkType::FLOAT || type.basicType() == "
              "Kernforge::GlintworkType::FLOAT4 || type.basicType() == Kernforge::GlintworkType::REGION");
    const uint32_t* w = static_cast<const uint32_t*>(data);
    // Null data counts as having no value, even when withValue is set.
    const bool read = withValue && w != nullptr;
    const QorString qname(name.c_str());
    // Builds a parameter from a zero-valued vector and, when reading, fills its kSize components
    // from consecutive words of one register.
    auto vec = [&](auto v) {
        using V = decltype(v);
        if (read)
            for (int i = 0; i < V::kSize; ++i) {
                using E = std::remove_reference_t<decltype(v[0])>;
                // The element type decides how a word is read: 0x40000000 is true as a bool, 2.0
                // as a float and 1073741824 as an int.
                if constexpr (std::is_same_v<E, bool>) v[i] = w[i] != 0;
                else if constexpr (std::is_same_v<E, float>) v[i] = floatOf(w[i]);
                else v[i] = static_cast<int32_t>(w[i]);
            }
        return std::shared_ptr<ParameterBase>(Parameter<V>::create(v, qname));
    };
    // The inverse of putMatrix: k selects the register and column, j the word and row, so word 6
    // goes to row 2, column 1.
    auto mat = [&](auto m) {
        using M = decltype(m);
        if (read)
            for (int k = 0; k < M::kSize; ++k)
                for (int j = 0; j < M::kSize; ++j) m(j, k) = floatOf(w[4 * k + j]);
        return std::shared_ptr<ParameterBase>(Parameter<M>::create(m, qname));
    };
    switch (bt) {
        case BT::Bool: return Parameter<bool>::create(read && w[0] != 0, qname);
        case BT::Int: return Parameter<int>::create(read ? static_cast<int>(w[0]) : 0, qname);
        case BT::Float:
            if (type.isArray()) {
                // A negative array size would turn into a huge unsigned length, so it is raised to
                // 0 and gives an empty array.
                Tidewire::FloatSequence v(static_cast<size_t>(std::max(type.arraySize(), 0)), 0.0f);
                // Only the first word of each register is read, matching the
                // one-float-per-register layout used for writing.
                if (read)
                    for (size_t k = 0; k < v.size(); ++k) v[k] = floatOf(w[4 * k]);
                return Parameter<Tidewire::FloatSequence>::create(v, qname);
            }
            return Parameter<float>::create(read ? floatOf(w[0]) : 0.0f, qname);
        case BT::Bool2: return vec(bool2());
        case BT::Bool3: return vec(bool3());
        case BT::Bool4: return vec(bool4());
        case BT::Int2: return vec(int2());
        case BT::Int3: return vec(int3());
        case BT::Int4: return vec(int4());
        case BT::Float2: return vec(float2());
        case BT::Float3: return vec(float3());
        case BT::Float4:
            if (type.isArray()) {
                Tidewire::Float4Sequence v(static_cast<size_t>(std::max(type.arraySize(), 0)));
                if (read)
                    for (size_t k = 0; k < v.size(); ++k)
                        for (int j = 0; j < 4; ++j) v[k][j] = floatOf(w[4 * k + j]);
                return Parameter<Tidewire::Float4Sequence>::create(v, qname);
            }
            return vec(float4());
        case BT::Float2x2: return mat(float2x2());
        case BT::Float3x3: return mat(float3x3());
        case BT::Float4x4: return mat(float4x4());
        // A region is carried as a plain float4. Arrays of regions pass the check at the top but
        // are refused here.
        case BT::Region:
            QOR_CHECK(!type.isArray(), "!type.isArray()");
            return vec(float4());
        default: QOR_THROW("false");
    }
}

std::ostream& writeRegisterDebugLines(std::ostream& os, BT type, const char* name, int32_t index, int32_t row,
                                      const void* data, int64_t count, const char* text) {
    // snprintf cuts a line that would exceed this buffer, so a long name or text shortens the
    // output instead of overrunning it.
    char line[256];
    const auto* w = static_cast<const uint32_t*>(data);
    // Gives the printed address of register r counted from data; each register adds 16 bytes, so r
    // = 2 prints the start plus 32.
    auto address = [&](int64_t r) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(w + 4 * r)); };
    auto f = [&](int64_t r, int j) { return static_cast<double>(floatOf(w[4 * r + j])); };
    auto i = [&](int64_t r, int j) { return static_cast<int>(w[4 * r + j]); };
    const int t = static_cast<int>(type);
    // An unsupported type gets a single line whatever the count, and no register is read for it.
    if (t < 0 || t > 14) {
        std::snprintf(line, sizeof line, "%s[%d]  @0x%.16llx = Unsupported format??? (%s)\n", name, index, address(0), text);
        return os << line;
    }
    // Chooses how matrix columns are labelled. With index 3, column 1 of "cb" prints as cb3[1], a
    // row within a buffer, while column 1 of "o" prints as o[4], a register of its own.
    const bool columnName = name[0] == 'c';
    switch (type) {
        case BT::Int: case BT::Int2: case BT::Int3: case BT::Int4:
        case BT::Bool: case BT::Bool2: case BT::Bool3: case BT::Bool4:
            // All four words are printed whatever the vector's size, so an int2 also shows its two
            // padding words.
            for (int64_t r = 0; r < count; ++r) {
                std::snprintf(line, sizeof line, "%s%d[%d] @0x%.16llx = %d %d %d %d (%s)\n", name, index, int(r),
                              address(r), i(r, 0), i(r, 1), i(r, 2), i(r, 3), text);
                os << line;
            }
            return os;
        case BT::Float: case BT::Float2: case BT::Float3: case BT::Float4:
            // For a nonzero row, count is ignored and one register is printed. Index 1 and row 3
            // of "cb" give the label cb1[3], while the values come from offset 0 because data
            // already points at that row.
            if (row != 0) {
                std::snprintf(line, sizeof line, "%s%d[%d] @0x%.16llx = %.2f %.2f %.2f %.2f (%s)\n", name, index, row,
                              address(0), f(0, 0), f(0, 1), f(0, 2), f(0, 3), text);
                return os << line;
            }
            for (int64_t r = 0; r < count; ++r) {
                std::snprintf(line, sizeof line, "%s%d[%d] @0x%.16llx = %.2f %.2f %.2f %.2f (%s)\n", name, index, int(r),
                              address(r), f(r, 0), f(r, 1), f(r, 2), f(r, 3), text);
                os << line;
            }
            return os;
        case BT::Float2x2:
            // Matrices ignore count and print one line per column, so data must cover two
            // registers here, three for 3x3 and four for 4x4.
            for (int c = 0; c < 2; ++c) {
                if (columnName)
                    std::snprintf(line, sizeof line, "%s%d[%d]  @0x%.16llx = %.2f %.2f (%s col %d)\n", name, index, c,
                                  address(c), f(c, 0), f(c, 1), text, c);
                else
                    std::snprintf(line, sizeof line, "%s[%d]  @0x%.16llx = %.2f %.2f (%s col %d)\n", name, index + c,
                                  address(c), f(c, 0), f(c, 1), text, c);
                os << line;
            }
            return os;
        case BT::Float3x3:
            for (int c = 0; c < 3; ++c) {
                if (columnName)
                    std::snprintf(line, sizeof line, "%s%d[%d]  @0x%.16llx = %.2f %.2f %.2f (%s col %d)\n", name, index, c,
                                  address(c), f(c, 0), f(c, 1), f(c, 2), text, c);
                else
                    std::snprintf(line, sizeof line, "%s[%d]  @0x%.16llx = %.2f %.2f %.2f (%s col %d)\n", name, index + c,
                                  address(c), f(c, 0), f(c, 1), f(c, 2), text, c);
                os << line;
            }
            return os;
        default:  // float4x4
            for (int c = 0; c < 4; ++c) {
                if (columnName)
                    std::snprintf(line, sizeof line, "%s%d[%d] @0x%.16llx = %.3f %.3f %.3f %.3f (%s col %d)\n", name, index,
                                  c, address(c), f(c, 0), f(c, 1), f(c, 2), f(c, 3), text, c);
                else
                    std::snprintf(line, sizeof line, "%s[%d] @0x%.16llx = %.3f %.3f %.3f %.3f (%s col %d)\n", name,
                                  index + c, address(c), f(c, 0), f(c, 1), f(c, 2), f(c, 3), text, c);
                os << line;
            }
            return os;
    }
}

}  // namespace Qor::Kernforge
