/*
 * Holds one kernel source as two raw strings that parse only once a function name is joined
 * directly between them.
 */
#include "framework/sievelet/kernels/BlendModeHarness.h"

namespace Qor {

const char* const blendModeHarnessPrefix_ = R"(<languageVersion : 1.0;>
kernel BlendModeHarness
<namespace : "Qor Test"; vendor : "Talvo"; version : 1;>
{
    import LqBlendModes;

    parameter int compositeResult <minValue : 0; maxValue : 2; defaultValue : 2;>;

    input image4 source;
    input image4 backDrop;
    output pixel4 dst;

    void evaluatePixel()
    {
        float4 source_val = sampleNearest(source, outCoord());
        float4 backDrop_val = sampleNearest(backDrop, outCoord());
        float4 r = LqBlendModes::)";

// With compositeResult 0, s2 is r and r2 is the backdrop, giving normal(r, backdrop); with 1 they
// swap. The default 2 skips the step and outputs the blend unchanged.
const char* const blendModeHarnessPostfix_ = R"(( source_val, backDrop_val );
        if (compositeResult != 2) {
            float c = float(compositeResult);
            float4 s2 = c * backDrop_val + (1.0 - c) * r;
            float4 r2 = c * r + (1.0 - c) * backDrop_val;
            r = LqBlendModes::normal(s2, r2);
        }
        dst = r;
    }
}
)";

}  // namespace Qor
