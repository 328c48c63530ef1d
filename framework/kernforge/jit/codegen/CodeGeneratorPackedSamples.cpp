// CodeGeneratorPacked: the sample-site records of "sample_l". A Packed sample node has one
// coordinate operand (entry 7), a context store of the whole coordinate vector; each of its four
// components is followed back through swizzles (kind 2) and merges (kind 3) to where it comes
// from: a literal or a constant read (descriptor kind 0 with the 32-bit value), an element of a
// constant buffer at a literal index (kind 1 with the buffer's slot and the component's byte
// offset), or anything else (kind 3). Nothing is emitted here.
#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"

#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/dag/NodeKinds.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace WGFShaderCompiler {

template <int Level>
bool CodeGeneratorPacked<Level>::RecordSampleSite(ExpressionQuad* node) {
    const ExpressionQuad* lod = node->operands[3].node;
    if (node->kind != 26 || lod == nullptr || !lod->IsImmediateLoad() || lod->operands[1].value.lanes[0] != 0 ||
        node->operands[2].node != nullptr || !node->operands[2].value.IsValid() || node->operands[1].node != nullptr ||
        !node->operands[1].value.IsValid())
        return false;
    if (this->sampleSiteCount >= CCodeContainer::kSamplerRecordCapacity) return false;
    SamplerParameterRecord* record = this->codeContainer->GetSamplerRecord(this->sampleSiteCount);
    if (record == nullptr) return false;
    record->Words[0] = node->operands[1].value.lanes[0];
    record->Words[1] = node->operands[2].value.lanes[0];
    record->Words[18] = node->operands[4].value.lanes[0];
    ExpressionQuad* coordinates = node->operands[7].node;
    if (coordinates == nullptr) {
        for (int32_t i = 0; i < 4; ++i) record->Words[2 + 4 * i] = 3;
        return false;
    }
    return DescribeSampleSiteParameter(coordinates, &record->Words[2]);
}

// The four descriptors of the components of the value that `producer` (the coordinate store)
// passes on. A component whose walk finds no node to follow is not described (kind 3): the
// sampling runtime reads all four descriptors of a record it is given, and a record keeps the
// words of an earlier compile otherwise.
template <int Level>
bool CodeGeneratorPacked<Level>::DescribeSampleSiteParameter(ExpressionQuad* producer, uint32_t* descriptors) {
    bool any = false;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t* d = descriptors + 4 * i;
        uint32_t a = i;
        const ExpressionQuad* p = producer->operands[1].node;
        // A walk ends within the DAG; the bound only keeps a malformed cycle from hanging.
        for (int32_t step = 0; step < 4096; ++step) {
            if (p == nullptr) {
                d[0] = 3;
                break;
            }
            if (p->kind == 3) {
                const bool first = ((p->operands[3].value.lanes[0] >> a) & 1u) != 0;
                const auto& operand = p->operands[first ? 1 : 2];
                if (operand.node != nullptr) {
                    p = operand.node;
                    continue;
                }
                d[0] = 0;
                d[1] = Base::LiteralWord(operand.value, a);
                any = true;
                break;
            }
            if (p->kind == 2) {
                a = (p->operands[2].value.lanes[0] >> (2 * a)) & 3u;
                p = p->operands[1].node;
                continue;
            }
            if (p->IsImmediateLoad()) {
                d[0] = 0;
                d[1] = Base::LiteralWord(p->operands[1].value, a);
                any = true;
                break;
            }
            uint32_t slot = 0, element = 0;
            if (IsIndexedLoadKind(p->kind) &&
                this->GetConstantBufferRegister(const_cast<ExpressionQuad*>(p), slot, element)) {
                d[0] = 1;
                d[2] = (d[2] & ~0xFFu) | (slot & 0xFFu);
                d[3] = element * 16 + 4 * a;
                any = true;
                break;
            }
            d[0] = 3;
            break;
        }
    }
    return any;
}

#define KF_INSTANTIATE(L)                                                     \
    template bool CodeGeneratorPacked<L>::RecordSampleSite(ExpressionQuad*); \
    template bool CodeGeneratorPacked<L>::DescribeSampleSiteParameter(ExpressionQuad*, uint32_t*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
