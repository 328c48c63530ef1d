// Feeds instruction lists built from arbitrary bytes through a whole compile (declaration scan,
// hull-shader preparation, pass schedule, layout choice, flow graph with the DAG builders and the
// divergence analysis, emission) and the cost model. The compile generates through the recording
// test generator. The input may choose the flag word, so that the rewriting passes run in any
// combination. Whatever the list holds, the compile must end in a result number without reading
// or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/kernforge/jit/core/CLayoutCost.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/tests/RecordingCodeGenerator.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

using namespace WGFShaderCompiler;

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
        return v;
    }
    // Small values most of the time, so that declarations stay near their interesting range.
    uint32_t Value() {
        const uint8_t tag = Byte();
        return (tag & 0x80) != 0 ? Word() : tag;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Options whose flag word the input chooses.
class FuzzOptions : public CompileOptions {
public:
    void SetFlags(uint32_t flags) { values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags); }
};

ShaderOperand ReadOperand(Reader& in) {
    ShaderOperand o;
    o.type = in.Byte() % 40;
    o.componentCount = in.Byte() % 3;
    o.selectionMode = in.Byte() % 4;
    o.mask = in.Value();
    o.selectedComponent = in.Byte() % 5;
    o.indexDimension = in.Byte() % 4;
    for (int k = 0; k < 3; ++k) {
        o.index[k].immediate = static_cast<int32_t>(in.Value());
        o.indexRepresentation[k] = in.Byte() % 5;
    }
    o.imm32[0] = in.Value();
    return o;
}

DovrShaderInstruction ReadInstruction(Reader& in) {
    DovrShaderInstruction ins(in.Byte() % 240);
    ins.operandCount = in.Byte() % 7;
    for (uint32_t k = 0; k < ins.operandCount; ++k) ins.operands[k] = ReadOperand(in);
    ins.declWord0 = in.Value();
    ins.declWord1 = in.Value();
    ins.structWord0 = in.Value();
    ins.structWord1 = in.Value();
    if (DovrShaderInstruction::HasCustomData(ins.opcode)) {
        // The record owns exactly declWord1 bytes of custom data.
        ins.declWord1 %= 64;
        std::vector<uint8_t> bytes(ins.declWord1);
        for (auto& b : bytes) b = in.Byte();
        ins.SetCustomData(bytes.data());
    } else {
        ins.declWord2 = in.Value();
    }
    return ins;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CCompiler* compiler = [] {
        auto* c = static_cast<CCompiler*>(CreateCompiler(nullptr));
        c->Pipeline().SetCodeGeneratorFactory(jittest::RecordingFactory());
        return c;
    }();
    static CCodeContainer* container = CreateCodeContainer();
    Reader in(data, size);
    const int32_t shaderType = in.Byte() % 9;
    FuzzOptions options;
    options.SetVectorWidth(in.Byte() % 10);
    options.SetCpuLevel(in.Byte() % 5);
    // Below 3: a forced code type. Bit 0x80: a flag word of the input's own follows, and bit
    // 0x40 then switches the call-depth analysis and guard on.
    const uint8_t forced = in.Byte();
    if (forced < 3) options.SetCodeType(forced);
    const bool ownFlags = (forced & 0x80) != 0;
    if (ownFlags) options.SetFlags(in.Word());
    compiler->SetCallDepthGuard(ownFlags && (forced & 0x40) != 0);

    std::vector<DovrShaderInstruction> list;
    while (!in.Empty() && list.size() < 512) list.push_back(ReadInstruction(in));

    const int32_t result = compiler->Compile(container, list.data(), static_cast<uint32_t>(list.size()),
                                             shaderType, &options);
    if (result > 0 || result < -6) __builtin_trap();

    CLayoutCost cost;
    cost.Init(list.data(), static_cast<uint32_t>(list.size()), options.GetOptionOrZero(1));
    cost.Evaluate();
    return 0;
}
