/*
 * Each bind method forwards to the wrapped context, then notes the bound address without copying
 * the data. WriteTrace later reads the words through those addresses, so bound memory has to stay
 * alive until the last trace that covers it is written. The maps hold one block per index: binding
 * an index again replaces its block, and a trace lists the blocks in ascending index order.
 */
#include "framework/kernforge/jit/runtime/ProxyShaderContext.h"

#include <atomic>
#include <cstdio>

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// Shared by all recording contexts of the process; the atomic add gives two threads that trace at
// once different numbers.
std::atomic<uint32_t> gTraceNumber{0};

ProxyShaderContext::RecordedBlock Block(const void* words, int32_t byteCount) {
    return {byteCount, static_cast<const uint32_t*>(words)};
}

// One line: the head, then every word followed by a space.
void WriteLine(std::FILE* f, const std::string& head, const ProxyShaderContext::RecordedBlock& b) {
    std::fputs(head.c_str(), f);
    // A null block prints just its head, and a byte count that is no multiple of 4 is rounded
    // down: 10 bytes print 2 words.
    const int32_t words = b.Words ? b.ByteCount / 4 : 0;
    for (int32_t i = 0; i < words; ++i) std::fprintf(f, "%u ", b.Words[i]);
    std::fputc('\n', f);
    std::fflush(f);
}

void WritePlain(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

ProxyShaderContext::ProxyShaderContext(IShaderContext* inner, uint32_t outputRegisters)
    : inner_(inner), outputRegisters_(outputRegisters) {
    // inner_ already holds the null here, but a unique_ptr skips its deleter for null, so the
    // throw does not call Release.
    if (inner == nullptr) throw VordaException(-1, "a recording context needs a context to forward to");
    vectorSize_ = static_cast<int32_t>(inner->GetVectorWidth());
}

ProxyShaderContext::~ProxyShaderContext() = default;

void ProxyShaderContext::RecordInput(int32_t index, const void* words, int32_t byteCount) {
    inputs_[index] = Block(words, byteCount);
}

void ProxyShaderContext::RecordConstant(int32_t index, const void* words, int32_t byteCount) {
    constants_[index] = Block(words, byteCount);
}

void ProxyShaderContext::RecordOutput(int32_t index, const void* words, int32_t byteCount) {
    outputs_[index] = Block(words, byteCount);
}

void ProxyShaderContext::RecordImmediateConstantBuffer(const void* words, uint32_t byteCount) {
    immediateConstantBuffer_ = static_cast<const uint32_t*>(words);
    immediateConstantBufferSize_ = byteCount;
}

int32_t ProxyShaderContext::BindInput(uint32_t index, void* address) {
    // Forwarding comes first, so an exception from the inner context leaves no record. A register
    // takes 16 bytes per lane: at width 4 the block is 64 bytes, traced as 16 words.
    const int32_t result = inner_->BindInput(index, address);
    RecordInput(static_cast<int32_t>(index), address, static_cast<int32_t>(16 * GetVectorWidth()));
    return result;
}

int32_t ProxyShaderContext::BindOutput(uint32_t index, void* address) {
    const int32_t result = inner_->BindOutput(index, address);
    RecordOutput(static_cast<int32_t>(index), address, static_cast<int32_t>(16 * GetVectorWidth()));
    return result;
}

int32_t ProxyShaderContext::BindOutputBuffer(void* address) {
    const int32_t result = inner_->BindOutputBuffer(address);
    const uint32_t registerSize = 16 * GetVectorWidth();
    // Registers lie back to back: at width 4, register 2 is recorded at byte 128. This replaces
    // blocks that BindOutput recorded under the same indices; higher indices keep theirs.
    for (uint32_t r = 0; r < outputRegisters_; ++r)
        RecordOutput(static_cast<int32_t>(r), static_cast<uint8_t*>(address) + size_t{r} * registerSize,
                     static_cast<int32_t>(registerSize));
    return result;
}

int32_t ProxyShaderContext::BindConstantBuffer(uint32_t index, const void* data, uint32_t size) {
    const int32_t result = inner_->BindConstantBuffer(index, data, size);
    RecordConstant(static_cast<int32_t>(index), data, static_cast<int32_t>(size * 16));
    return result;
}

int32_t ProxyShaderContext::BindImmediateConstantBuffer(const void* data) {
    const int32_t result = inner_->BindImmediateConstantBuffer(data);
    // Only the address changes; the size stays as RecordImmediateConstantBuffer last set it, and
    // while that is 0 the trace prints the ICB head without words.
    immediateConstantBuffer_ = static_cast<const uint32_t*>(data);
    return result;
}

void ProxyShaderContext::WriteTrace(const std::string& fileName) {
    const uint32_t number = gTraceNumber.fetch_add(1);
    std::FILE* f = std::fopen(fileName.c_str(), "a");
    if (f == nullptr) return;
    WritePlain(f, "//Begin #" + std::to_string(number));
    for (const auto& [index, block] : inputs_) WriteLine(f, "Input " + std::to_string(index) + ": ", block);
    if (immediateConstantBuffer_ != nullptr)
        WriteLine(f, "ICB 0: ", Block(immediateConstantBuffer_, static_cast<int32_t>(immediateConstantBufferSize_)));
    for (const auto& [index, block] : outputs_) WriteLine(f, "Output " + std::to_string(index) + ": ", block);
    for (const auto& [index, block] : constants_) WriteLine(f, "Constant " + std::to_string(index) + ":", block);
    WritePlain(f, "//End");
    // SetVectorSize changes this line alone, since the block sizes come from GetVectorWidth.
    WritePlain(f, "VectorSize " + std::to_string(vectorSize_));
    WritePlain(f, "Flush");
    std::fclose(f);
}

}  // namespace WGFShaderCompiler
