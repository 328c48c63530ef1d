#include "framework/kernforge/jit/encoder/CodeWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "framework/kernforge/jit/encoder/EncoderRequest.h"
#include "framework/kernforge/jit/encoder/JitProfiler.h"
#include "framework/kernforge/jit/runtime/CodeBlock.h"

namespace WGFShaderCompilerEncoder {

namespace {

bool FitsRel32(int64_t d) {
    return d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max();
}

void Store32(uint8_t* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

const char* CodeKindName(uint32_t codeKind) {
    static const char* const kNames[17] = {
        "UnknownJIT",         "InputMapper",      "OutputMapper",        "SOAUnpacker",
        "SOAUnpackerSinglePrim", "PrimScatter",   "PrimBroadcastSoA",    "StreamOutputMapper",
        "ResourceView",       "VertexShaderCode", "GeometryShaderCode",  "PixelShaderCode",
        "HullShaderCode",     "DomainShaderCode", "SamplerShaderCode",   "ComputeShaderCode",
        "Dovr Custom Shader"};
    return codeKind < 17 ? kNames[codeKind] : "RunTimeCode";
}

CCodeWriter::CCodeWriter() : lastChunk_(&firstChunk_) {
    std::memset(firstChunk_.entries, 0, sizeof firstChunk_.entries);
    firstChunk_.used = 0;
    firstChunk_.next = nullptr;
}

CCodeWriter::~CCodeWriter() {
    TrimConstantPool();
    FreeConstantBuffer();
}

void CCodeWriter::TrimConstantPool() {
    ConstantPoolChunk* chunk = firstChunk_.next;
    while (chunk) {
        ConstantPoolChunk* next = chunk->next;
        delete chunk;
        chunk = next;
    }
    firstChunk_.next = nullptr;
    firstChunk_.used = 0;
    lastChunk_ = &firstChunk_;
}

void CCodeWriter::FreeConstantBuffer() {
    std::free(constantAllocation_);
    constantAllocation_ = nullptr;
    constantAligned_ = nullptr;
    constantUnits_ = 0;
}

void CCodeWriter::Reset(uint32_t codeKind) {
    codeKind_ = codeKind;
    codeStart_ = execStart_ = nullptr;
    used_ = 0;
    block_ = nullptr;
    capacity_ = 0;
    nextLabel_ = 1;
    fixups_.clear();
    labels_.clear();
    // A copy not handed over (the previous compile failed before the hand-over) is freed here
    // rather than lost.
    FreeConstantBuffer();
    TrimConstantPool();
}

void CCodeWriter::SetImmediateConstantBuffer(const uint32_t* data, uint32_t byteLength,
                                             uint32_t laneCount) {
    if (!data || byteLength < 4) return;
    FreeConstantBuffer();
    const uint64_t bytes = (static_cast<uint64_t>(byteLength) * laneCount + 32) & ~uint64_t{3};
    void* allocation = std::malloc(bytes);
    if (!allocation) throw BadAllocation();
    uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(allocation) + 31) & ~uintptr_t{31});
    const uint32_t vectors = byteLength / 16;
    if (laneCount == 1) {
        std::memcpy(aligned, data, byteLength);
    } else {
        uint32_t* out = reinterpret_cast<uint32_t*>(aligned);
        for (uint32_t i = 0; i < vectors; ++i)
            for (uint32_t c = 0; c < 4; ++c)
                for (uint32_t lane = 0; lane < laneCount; ++lane)
                    out[static_cast<size_t>(4) * laneCount * i + static_cast<size_t>(laneCount) * c + lane] =
                        data[4 * i + c];
    }
    constantAllocation_ = allocation;
    constantAligned_ = aligned;
    constantUnits_ = laneCount * vectors;
}

StatusCode CCodeWriter::OpenBuffer(WGFShaderCompiler::CodeBlock* block, int32_t instructionNodeCount) {
    uint32_t granted = 0;
    const uint32_t wanted = static_cast<uint32_t>(instructionNodeCount > 0 ? instructionNodeCount : 0) * 5;
    uint8_t* code = block ? block->AllocateCode(wanted, &granted) : nullptr;
    if (!code) {
        capacity_ = 0;
        return kStatusOutOfMemory;
    }
    execStart_ = code;
    codeStart_ = block->GetWritableCode();
    used_ = 0;
    block_ = block;
    capacity_ = granted;
    return kStatusOk;
}

void CCodeWriter::PlaceLabel(uint32_t label) { labels_[label] = used_; }

void CCodeWriter::AddFixup(FixupKind kind, uint64_t patchOffset, uint64_t target, uint32_t isLabel) {
    fixups_.push_back(CodeFixup{patchOffset, target, isLabel, nullptr, nullptr, kind, used_, 0, 0});
}

void CCodeWriter::AddJumpFixup(uint32_t label) { AddFixup(FixupKind::JumpToLabel, used_ + 1, label, 1); }
void CCodeWriter::AddBranchFixup(uint32_t label) { AddFixup(FixupKind::BranchToLabel, used_ + 2, label, 1); }
void CCodeWriter::AddCallFixup(uint32_t label) { AddFixup(FixupKind::CallToLabel, used_ + 1, label, 1); }
void CCodeWriter::AddAddressCallFixup(uint64_t address) {
    AddFixup(FixupKind::CallToAddress, used_ + 1, address, 0);
}

void CCodeWriter::AddConstantFixup(const uint8_t* value, uint32_t encodedLength,
                                   const CInstructionNode* node, const InstructionInfo* row) {
    const uint8_t* entry = nullptr;
    for (ConstantPoolChunk* c = &firstChunk_; c && !entry; c = c->next)
        for (uint32_t i = 0; i < c->used; ++i)
            if (std::memcmp(c->entries[i], value, 16) == 0) {
                entry = c->entries[i];
                break;
            }
    if (!entry) {
        if (lastChunk_->used == ConstantPoolChunk::kEntries) {
            auto* chunk = new (std::nothrow) ConstantPoolChunk();
            if (!chunk) throw BadAllocation();
            std::memset(chunk, 0, sizeof *chunk);
            lastChunk_->next = chunk;
            lastChunk_ = chunk;
        }
        std::memcpy(lastChunk_->entries[lastChunk_->used], value, 16);
        entry = lastChunk_->entries[lastChunk_->used++];
    }
    AddFixup(FixupKind::ConstantReference, used_, reinterpret_cast<uint64_t>(entry), 0);
    fixups_.back().node = node;
    fixups_.back().row = row;
    fixups_.back().encodedLength = encodedLength;
}

void CCodeWriter::GrowBuffer() {
    uint32_t granted = 0;
    uint8_t* code = block_ ? block_->ReallocateCode(capacity_ * 2, static_cast<uint32_t>(used_), &granted)
                           : nullptr;
    if (!code) throw kStatusOutOfMemory;
    execStart_ = code;
    codeStart_ = block_->GetWritableCode();
    capacity_ = granted;
}

void CCodeWriter::Append(const uint8_t* bytes, uint32_t length) {
    if (used_ + length >= capacity_) GrowBuffer();
    std::memcpy(codeStart_ + used_, bytes, length);
    used_ += length;
}

CodeFixup& CCodeWriter::FixupAt(uint32_t index) {
    if (index >= fixups_.size()) throw EListOutOfRange();
    return fixups_[fixups_.size() - 1 - index];
}

const CodeFixup& CCodeWriter::GetFixup(uint32_t index) const {
    return const_cast<CCodeWriter*>(this)->FixupAt(index);
}

int64_t CCodeWriter::GetLabelOffset(uint32_t label) const {
    auto it = labels_.find(label);
    return it == labels_.end() ? -1 : static_cast<int64_t>(it->second);
}

uint32_t CCodeWriter::GetConstantPoolSize() const {
    uint32_t n = 0;
    for (const ConstantPoolChunk* c = &firstChunk_; c; c = c->next) n += c->used;
    return n;
}

uint32_t CCodeWriter::GetConstantChunkCount() const {
    uint32_t n = 0;
    for (const ConstantPoolChunk* c = &firstChunk_; c; c = c->next) ++n;
    return n;
}

void CCodeWriter::RemoveRanges(std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    if (ranges.empty()) return;
    std::sort(ranges.begin(), ranges.end());
    // removedBefore[k]: bytes taken out by ranges 0 .. k-1; an offset at or past the end of
    // range k - 1 and before range k moves back by it.
    std::vector<uint64_t> removedBefore(ranges.size() + 1, 0);
    for (size_t k = 0; k < ranges.size(); ++k)
        removedBefore[k + 1] = removedBefore[k] + (ranges[k].second - ranges[k].first);
    const auto inside = [&](uint64_t offset) {
        auto k = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(offset, ~uint64_t{0}));
        return k != ranges.begin() && offset < std::prev(k)->second;
    };
    const auto moved = [&](uint64_t offset) {
        const auto k = std::upper_bound(ranges.begin(), ranges.end(), offset,
                                        [](uint64_t o, const std::pair<uint64_t, uint64_t>& r) { return o < r.second; });
        return offset - removedBefore[static_cast<size_t>(k - ranges.begin())];
    };
    std::vector<CodeFixup> kept;
    kept.reserve(fixups_.size());
    for (CodeFixup& f : fixups_) {
        if (inside(f.patchOffset)) continue;
        const uint64_t shift = f.patchOffset - moved(f.patchOffset);
        f.patchOffset -= shift;
        f.instructionOffset -= shift;
        kept.push_back(f);
    }
    fixups_ = std::move(kept);
    for (auto& [label, offset] : labels_) offset = moved(offset);
    uint64_t write = ranges.front().first;
    for (size_t k = 0; k < ranges.size(); ++k) {
        const uint64_t begin = ranges[k].second;
        const uint64_t end = k + 1 < ranges.size() ? ranges[k + 1].first : used_;
        std::memmove(codeStart_ + write, codeStart_ + begin, end - begin);
        write += end - begin;
    }
    used_ = write;
}

void CCodeWriter::FormatProfilerName(char* buffer, size_t bufferSize, uint32_t serialNumber) const {
    if (!buffer || bufferSize == 0) return;
    std::snprintf(buffer, bufferSize, "%s%d", CodeKindName(codeKind_), static_cast<int>(serialNumber));
}

StatusCode CCodeWriter::FinishCode(WGFShaderCompiler::CodeBlock* block) {
    const uint32_t n = GetFixupCount();
    // 1. Room for alignment and one 32-byte slot per fix-up behind the code.
    while (static_cast<uint64_t>(capacity_) <= used_ + 32ull * n + 32) GrowBuffer();

    // 2-3. Pooled constants: each distinct value once, twice in its 32-byte slot so that a
    // 256-bit load reads it in both halves.
    uint64_t slot = (used_ + 31) & ~uint64_t{31};
    std::unordered_map<uint64_t, uint64_t> pairs;
    pairs.reserve(n);
    auto findPair = [&pairs](uint64_t source) -> const uint64_t* {
        const auto p = pairs.find(source);
        return p != pairs.end() ? &p->second : nullptr;
    };
    for (uint32_t i = 0; i < n; ++i) {
        CodeFixup& f = FixupAt(i);
        if (f.kind != FixupKind::ConstantReference) continue;
        if (const uint64_t* copy = findPair(f.target)) {
            f.target = *copy;
            continue;
        }
        const uint8_t* value = reinterpret_cast<const uint8_t*>(f.target);
        std::memcpy(codeStart_ + slot, value, 16);
        std::memcpy(codeStart_ + slot + 16, value, 16);
        const uint64_t copy = reinterpret_cast<uint64_t>(execStart_ + slot);
        pairs.emplace(f.target, copy);
        f.target = copy;
        slot += 32;
    }

    // 4. Trampolines for routines out of rel32 reach: JMP [rip+2], two spare bytes, the address.
    pairs.clear();
    for (uint32_t i = 0; i < n; ++i) {
        CodeFixup& f = FixupAt(i);
        if (f.kind != FixupKind::CallToAddress) continue;
        const int64_t from = static_cast<int64_t>(reinterpret_cast<uint64_t>(execStart_) + f.patchOffset + 4);
        if (FitsRel32(static_cast<int64_t>(f.target) - from)) continue;
        if (const uint64_t* tramp = findPair(f.target)) {
            f.target = *tramp;
            continue;
        }
        static const uint8_t kJmpIndirect[6] = {0xFF, 0x25, 0x02, 0x00, 0x00, 0x00};
        std::memcpy(codeStart_ + slot, kJmpIndirect, sizeof kJmpIndirect);
        std::memcpy(codeStart_ + slot + 8, &f.target, 8);
        const uint64_t tramp = reinterpret_cast<uint64_t>(execStart_ + slot);
        pairs.emplace(f.target, tramp);
        f.target = tramp;
        slot += 32;
    }
    pairs.clear();

    // 6. Labels, with jumps shortened and jumps to the next instruction dropped. Every sweep
    // makes each change the layout at its start allows, then takes out the bytes they free in
    // one move; a removal only brings jumps nearer their labels, so a change stays right and
    // the sweeps end in the layout that changing one jump at a time would reach. The last
    // sweep changes nothing; then every displacement is written for the final layout.
    std::vector<std::pair<uint64_t, uint64_t>> freed;
    const auto labelOffset = [&](const CodeFixup& f) {
        const auto label = labels_.find(static_cast<uint32_t>(f.target));
        if (label == labels_.end()) throw kStatusFail;  // a jump or call to a label never placed
        return static_cast<int64_t>(label->second);
    };
    do {
        freed.clear();
        for (uint32_t i = 0; i < GetFixupCount(); ++i) {
            CodeFixup& f = FixupAt(i);
            if (!f.isLabel) continue;
            const int64_t L = labelOffset(f);
            const int64_t d = L - static_cast<int64_t>(f.patchOffset) - 1;
            const uint64_t o = f.instructionOffset;
            if (drop_ && d == 0) {
                freed.emplace_back(o, o + 2);
                continue;
            }
            if (shorten_ && !f.isShort && d >= -128 && d <= 127 && !(d == 0 && drop_)) {
                if (f.kind == FixupKind::BranchToLabel) {
                    const uint8_t cc = codeStart_[o + 1] & 0x0F;
                    codeStart_[o] = static_cast<uint8_t>(0x70 | cc);
                    f.patchOffset -= 1;
                    f.isShort = 1;
                    freed.emplace_back(o + 2, o + 6);
                } else if (f.kind == FixupKind::JumpToLabel) {
                    codeStart_[o] = 0xEB;
                    f.isShort = 1;
                    freed.emplace_back(o + 2, o + 5);
                }
            }
        }
        RemoveRanges(freed);
    } while (!freed.empty());
    for (uint32_t i = 0; i < GetFixupCount(); ++i) {
        CodeFixup& f = FixupAt(i);
        if (!f.isLabel) continue;
        const int64_t L = labelOffset(f);
        if (f.isShort)
            codeStart_[f.patchOffset] = static_cast<uint8_t>(L - static_cast<int64_t>(f.patchOffset) - 1);
        else
            Store32(codeStart_ + f.patchOffset, static_cast<int32_t>(L - static_cast<int64_t>(f.patchOffset + 4)));
    }

    // 7. Constant references are encoded again with their final displacement; calls to
    // routines get theirs.
    for (uint32_t i = 0; i < GetFixupCount(); ++i) {
        CodeFixup& f = FixupAt(i);
        if (f.isLabel) continue;
        if (f.kind == FixupKind::ConstantReference) {
            const int64_t end = static_cast<int64_t>(reinterpret_cast<uint64_t>(execStart_) + f.instructionOffset +
                                                     f.encodedLength);
            const int64_t disp = static_cast<int64_t>(f.target) - end;
            if (!FitsRel32(disp)) throw kStatusFail;
            uint8_t scratch[ZYDIS_MAX_INSTRUCTION_LENGTH];
            const uint32_t length = ReencodeInstruction(f.node, f.row, scratch, static_cast<int32_t>(disp));
            // The displacement is always 32 bits wide, so the length cannot change; a change
            // would corrupt the code, so it is refused.
            if (length != f.encodedLength) throw kStatusFail;
            std::memcpy(codeStart_ + f.patchOffset, scratch, length);
        } else if (f.kind == FixupKind::CallToAddress) {
            const int64_t from = static_cast<int64_t>(reinterpret_cast<uint64_t>(execStart_) + f.patchOffset + 4);
            const int64_t disp = static_cast<int64_t>(f.target) - from;
            if (!FitsRel32(disp)) throw kStatusFail;
            Store32(codeStart_ + f.patchOffset, static_cast<int32_t>(disp));
        }
    }

    // 8. Announce the code to the profiler.
    if (profiling_) {
        try {
            if (JitProfilerIsActive() == 1) {
                const uint32_t id = JitProfilerNewMethodId();
                char name[100];
                FormatProfilerName(name, sizeof name, block ? block->GetSerialNumber() : 0);
                JitProfilerNotifyMethodLoad(id, name, execStart_, static_cast<uint32_t>(used_));
            }
        } catch (StatusCode) {
            throw;
        } catch (...) {
        }
    }

    // 9. The code size excludes constants and trampolines.
    if (block) block->SetCodeSize(used_);
    codeStart_ = execStart_ = nullptr;
    block_ = nullptr;
    used_ = 0;
    return kStatusOk;
}

void CCodeWriter::GiveConstantBuffer(WGFShaderCompiler::CodeBlock* block) {
    if (block) {
        block->SetImmediateConstantBuffer(constantAligned_);
        block->SetImmediateConstantBufferAllocation(constantAllocation_);
        block->SetImmediateConstantBufferSize(constantUnits_ * 16);
        constantAligned_ = nullptr;
        constantAllocation_ = nullptr;
        constantUnits_ = 0;
    }
    TrimConstantPool();
}

}  // namespace WGFShaderCompilerEncoder
