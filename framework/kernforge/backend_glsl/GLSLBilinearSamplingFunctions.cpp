/*
 * Composes GLSL source text for linear sampling in the shader. The definition takes its name,
 * result type and swizzle from the three small functions, so a caller using the same functions and
 * channel count gets matching text.
 */
#include "framework/kernforge/backend_glsl/GLSLBilinearSamplingFunctions.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::string sampleLinearSwizzle(int32_t channels) {
    switch (channels) {
    case 1: return ".r";
    case 2: return ".rg";
    case 3: return ".rgb";
    case 4: return "";
    default: QOR_THROW("false");
    }
}

std::string sampleLinearFunctionName(int32_t channels) { return "_Qor_SampleLinear" + std::to_string(channels); }

std::string sampleLinearTypeName(int32_t channels) {
    return channels == 1 ? std::string("float") : "vec" + std::to_string(channels);
}

std::string sampleLinearFunction(int32_t channels) {
    const std::string t = sampleLinearTypeName(channels);
    // The only step here that refuses a channel count outside 1 to 4; the name and type functions
    // accept any number.
    const std::string s = sampleLinearSwizzle(channels);
    const std::string in = "    ";
    std::string text;
    text += t + " " + sampleLinearFunctionName(channels) + "( " +
            "sampler2D s_sampler, vec2 s_offset, vec2 s_delta, vec2 s_pixelExtent, vec2 coordsInWorldSpace )\n";
    text += "{\n";
    // Taken before the next line shifts the position by half a pixel. With extent 1 and position
    // (2.7, 3.2), the shifted floor is (2, 2), c1 holds the texel centres 2.5 and 3.5 on both
    // axes, and mixValues is (0.2, 0.7).
    text += in + "vec2 coordsInPixelSpace = coordsInWorldSpace / s_pixelExtent;\n";
    text += in + "coordsInWorldSpace -= s_pixelExtent / 2.0;\n";
    text += in + "vec2 floorCWS = floor(coordsInWorldSpace/s_pixelExtent);\n";
    text += in + "vec4 c1 = floorCWS.rgrg;\n";
    text += in + "c1 += vec4( 0.5, 0.5, 1.5, 1.5 );\n";
    text += in + "c1 *= s_pixelExtent.rgrg;\n";
    text += in + "vec2 mixValues = fract( coordsInPixelSpace - vec2( 0.5, 0.5 ) );\n";
    // r0 to r3 are the lower left, lower right, upper left and upper right texels, so mixValues[0]
    // blends along x and mixValues[1] along y.
    text += in + t + " r0 = texture2D( s_sampler, ( c1.rg - s_offset ) * s_delta )" + s + ";\n";
    text += in + t + " r1 = texture2D( s_sampler, ( c1.bg - s_offset ) * s_delta )" + s + ";\n";
    text += in + t + " r2 = texture2D( s_sampler, ( c1.ra - s_offset ) * s_delta )" + s + ";\n";
    text += in + t + " r3 = texture2D( s_sampler, ( c1.ba - s_offset ) * s_delta )" + s + ";\n";
    text += in + t + " result = mix( mix( r0, r1, mixValues[0]), mix( r2, r3, mixValues[0] ), mixValues[1] );\n";
    text += in + "return result;\n";
    text += "}\n";
    return text;
}

}  // namespace Qor::Kernforge
