#include "framework/loomrun/filters/FastBilateralShaders.h"

#include <string>

namespace Qor::FastBilateralShaders {

namespace {

// The range axis spans the values from rangeAxis.x to rangeAxis.x + rangeAxis.y (0 to 1, or the
// image's own range of values when they reach beyond, as on the CPU grid); `rangeOnGrid` is a
// value's place on it, never outside the grid, where the border is black.
#define QOR_GRID_DECLARATIONS                          \
    "uniform vec3 sigmaValues;\n"                      \
    "uniform vec3 gridSizes;\n"                        \
    "uniform vec2 rangeAxis;\n"                        \
    "const vec2 halfdxdy = vec2(0.5, 0.5);\n"          \
    "const vec2 paddingXY = vec2(4.0, 4.0);\n"         \
    "const float paddingZ = 4.0;\n"                    \
    "float rangeOnGrid(float v) { return clamp(v - rangeAxis.x, 0.0, rangeAxis.y); }\n"

#define QOR_LUMINANCE "float luminance(vec3 c) { return dot(c, vec3(0.39, 0.50, 0.11)); }\n"

#define QOR_RGB_TO_LAB                                                                              \
    "vec3 rgbToLab(vec3 rgb)\n"                                                                     \
    "{\n"                                                                                           \
    "   vec3 lo = rgb / 12.92;\n"                                                                   \
    "   vec3 hi = sign(rgb) * pow((abs(rgb) + 0.055) / 1.055, vec3(2.4));\n"                        \
    "   vec3 lin = mix(hi, lo, vec3(lessThanEqual(rgb, vec3(0.04045))));\n"                         \
    "   vec3 xyz = vec3(dot(lin, vec3(0.4124, 0.3576, 0.1805)),\n"                                  \
    "                   dot(lin, vec3(0.2126, 0.7152, 0.0722)),\n"                                  \
    "                   dot(lin, vec3(0.0193, 0.1192, 0.9505)));\n"                                 \
    "   xyz /= vec3(0.95047, 1.0, 1.08883);\n"                                                      \
    "   vec3 f = mix(pow(abs(xyz), vec3(1.0 / 3.0)), 7.787 * xyz + 16.0 / 116.0,\n"                 \
    "                vec3(lessThanEqual(xyz, vec3(216.0 / 24389.0))));\n"                           \
    "   return vec3(1.16 * f.y - 0.16, 5.0 * (f.x - f.y), 2.0 * (f.y - f.z));\n"                    \
    "}\n"

#define QOR_LAB_TO_RGB                                                                              \
    "vec3 labToRgb(vec3 lab)\n"                                                                     \
    "{\n"                                                                                           \
    "   float fy = (lab.x + 0.16) / 1.16;\n"                                                        \
    "   vec3 f = vec3(lab.y / 5.0 + fy, fy, fy - 0.5 * lab.z);\n"                                   \
    "   vec3 c = f * f * f;\n"                                                                      \
    "   c = mix((f - 0.1379) / 7.787, c, vec3(greaterThanEqual(c, vec3(0.008856))));\n"             \
    "   c *= vec3(0.95047, 1.0, 1.08883);\n"                                                        \
    "   vec3 rgb = vec3(dot(c, vec3(3.2406, -1.5372, -0.4986)),\n"                                  \
    "                   dot(c, vec3(-0.9689, 1.8758, 0.0415)),\n"                                   \
    "                   dot(c, vec3(0.0557, -0.2040, 1.0570)));\n"                                  \
    "   vec3 hi = sign(rgb) * (1.055 * pow(abs(rgb), vec3(1.0 / 2.4)) - 0.055);\n"                  \
    "   return mix(hi, 12.92 * rgb, vec3(lessThanEqual(rgb, vec3(0.0031308))));\n"                  \
    "}\n"

#define QOR_SEVEN_TAPS                                                                              \
    "uniform sampler2D input_texture;\n"                                                            \
    "uniform vec2 delta;\n"                                                                         \
    "uniform vec2 twoDelta;\n"                                                                      \
    "vec4 sevenTaps()\n"                                                                            \
    "{\n"                                                                                           \
    "   vec2 xy = gl_TexCoord[0].st;\n"                                                             \
    "   return 0.0111 * (texture2D(input_texture, xy - 3.0 * delta) + texture2D(input_texture, xy + 3.0 * delta))\n" \
    "        + 0.13533528323661 * (texture2D(input_texture, xy - twoDelta) + texture2D(input_texture, xy + twoDelta))\n" \
    "        + 0.60653065971263 * (texture2D(input_texture, xy - delta) + texture2D(input_texture, xy + delta))\n" \
    "        + texture2D(input_texture, xy);\n"                                                     \
    "}\n"

#define QOR_SLICE_DECLARATIONS                                                                      \
    QOR_GRID_DECLARATIONS                                                                           \
    "uniform sampler2D input_texture;\n"                                                            \
    "uniform sampler2D quotient_grid_texture;\n"                                                    \
    "uniform vec2 inputOffset;\n"                                                                   \
    "uniform vec2 inputSize;\n"

#define QOR_READ_HARDWARE                                                                           \
    "vec4 readGrid(vec2 p)\n"                                                                       \
    "{\n"                                                                                           \
    "   return texture2D(quotient_grid_texture, vec2(p.x / (gridSizes.x * gridSizes.z), p.y / gridSizes.y));\n" \
    "}\n"

#define QOR_READ_MIXED                                                                              \
    "vec4 readGrid(vec2 p)\n"                                                                       \
    "{\n"                                                                                           \
    "   vec2 size = vec2(gridSizes.x * gridSizes.z, gridSizes.y);\n"                                \
    "   vec2 q = p - vec2(0.5, 0.5);\n"                                                             \
    "   vec2 f = fract(q);\n"                                                                       \
    "   vec2 b = floor(q);\n"                                                                       \
    "   vec4 t00 = texture2D(quotient_grid_texture, (b + vec2(0.5, 0.5)) / size);\n"                \
    "   vec4 t10 = texture2D(quotient_grid_texture, (b + vec2(1.5, 0.5)) / size);\n"                \
    "   vec4 t01 = texture2D(quotient_grid_texture, (b + vec2(0.5, 1.5)) / size);\n"                \
    "   vec4 t11 = texture2D(quotient_grid_texture, (b + vec2(1.5, 1.5)) / size);\n"                \
    "   return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);\n"                                 \
    "}\n"

#define QOR_SLICE_MAIN(rangeValue, output)                                                          \
    "void main()\n"                                                                                 \
    "{\n"                                                                                           \
    "   vec2 xy = gl_TexCoord[0].st;\n"                                                             \
    "   vec4 rgba = texture2D(input_texture, xy);\n"                                                \
    "   xy = (xy - inputOffset) * inputSize;\n"                                                     \
    "   float r = rangeOnGrid(" rangeValue ");\n"                                                                \
    "   vec3 g = vec3(floor(xy) * sigmaValues.xy + paddingXY, r * sigmaValues.z + paddingZ);\n"     \
    "   float z0 = floor(g.z);\n"                                                                   \
    "   float alpha = fract(g.z);\n"                                                                \
    "   vec2 p0 = g.xy + vec2(gridSizes.x * z0, 0.0) + halfdxdy;\n"                                 \
    "   vec2 p1 = p0 + vec2(gridSizes.x, 0.0);\n"                                                   \
    "   vec4 result = mix(readGrid(p0), readGrid(p1), alpha);\n"                                    \
    "   " output "\n"                                                                               \
    "}\n"

// Results are written within [0, 1], as the CPU grid writes them.
#define QOR_LUMINANCE_OUTPUT "gl_FragColor = clamp(vec4(result.x, result.x, result.x, rgba.a), 0.0, 1.0);"
#define QOR_LAB_OUTPUT                                                                              \
    "gl_FragColor = clamp(vec4(labToRgb(vec3(result.x, result.y * 2.0 - 1.0, result.z * 2.0 - 1.0)), rgba.a), " \
    "0.0, 1.0);"

const char* const kLuminanceSliceHardware = QOR_SLICE_DECLARATIONS QOR_LUMINANCE QOR_READ_HARDWARE
    QOR_SLICE_MAIN("luminance(rgba.rgb)", QOR_LUMINANCE_OUTPUT);
const char* const kLuminanceSliceMixed = QOR_SLICE_DECLARATIONS QOR_LUMINANCE QOR_READ_MIXED
    QOR_SLICE_MAIN("luminance(rgba.rgb)", QOR_LUMINANCE_OUTPUT);
const char* const kLabSliceHardware = QOR_SLICE_DECLARATIONS QOR_RGB_TO_LAB QOR_LAB_TO_RGB QOR_READ_HARDWARE
    QOR_SLICE_MAIN("rgbToLab(rgba.rgb).x", QOR_LAB_OUTPUT);
const char* const kLabSliceMixed = QOR_SLICE_DECLARATIONS QOR_RGB_TO_LAB QOR_LAB_TO_RGB QOR_READ_MIXED
    QOR_SLICE_MAIN("rgbToLab(rgba.rgb).x", QOR_LAB_OUTPUT);

}  // namespace

const char* const kPassThroughVertex =
    "void main()\n"
    "{\n"
    "   gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "   gl_Position = ftransform();\n"
    "}\n";

const char* const kLuminanceScatterVertex = QOR_GRID_DECLARATIONS QOR_LUMINANCE
    "void main()\n"
    "{\n"
    "   float v = luminance(gl_Color.rgb);\n"
    "   vec2 gridXY = floor(gl_Vertex.xy * sigmaValues.xy + 0.5) + paddingXY;\n"
    "   float gridZ = floor(rangeOnGrid(v) * sigmaValues.z + 0.5) + paddingZ;\n"
    "   vec2 xy = gridXY + vec2(gridSizes.x * gridZ, 0.0) + halfdxdy;\n"
    "   gl_Position = gl_ModelViewProjectionMatrix * vec4(xy, 0.5, 1.0);\n"
    "   gl_TexCoord[0] = vec4(v, v, v, v);\n"
    "}\n";

const char* const kLabScatterVertex = QOR_GRID_DECLARATIONS QOR_RGB_TO_LAB
    "void main()\n"
    "{\n"
    "   vec3 lab = rgbToLab(gl_Color.rgb);\n"
    "   vec2 gridXY = floor(gl_Vertex.xy * sigmaValues.xy + 0.5) + paddingXY;\n"
    "   float gridZ = floor(rangeOnGrid(lab.x) * sigmaValues.z + 0.5) + paddingZ;\n"
    "   vec2 xy = gridXY + vec2(gridSizes.x * gridZ, 0.0) + halfdxdy;\n"
    "   gl_Position = gl_ModelViewProjectionMatrix * vec4(xy, 0.5, 1.0);\n"
    "   gl_TexCoord[0] = vec4(lab.x, (lab.y + 1.0) * 0.5, (lab.z + 1.0) * 0.5, 0.0);\n"
    "}\n";

// The bounds pass: every pixel drawn as one point onto the single texel of a float target with
// the blend equation GL_MAX, as (value, -value): the texel ends as (largest, -smallest).
#define QOR_BOUNDS_MAIN(rangeValue)                                                                 \
    "void main()\n"                                                                                 \
    "{\n"                                                                                           \
    "   float v = " rangeValue ";\n"                                                                \
    "   gl_Position = gl_ModelViewProjectionMatrix * vec4(0.5, 0.5, 0.5, 1.0);\n"                   \
    "   gl_TexCoord[0] = vec4(v, -v, 0.0, 0.0);\n"                                                  \
    "}\n"

const char* const kLuminanceBoundsVertex = QOR_LUMINANCE QOR_BOUNDS_MAIN("luminance(gl_Color.rgb)");
const char* const kLabBoundsVertex = QOR_RGB_TO_LAB QOR_BOUNDS_MAIN("rgbToLab(gl_Color.rgb).x");

const char* const kBoundsFragment =
    "void main()\n"
    "{\n"
    "   gl_FragColor = gl_TexCoord[0];\n"
    "}\n";

const char* const kScatterAccumulateFragment =
    "void main()\n"
    "{\n"
    "   vec4 texCoord = gl_TexCoord[0];\n"
    "   gl_FragColor = vec4(texCoord.x / 1000.0, texCoord.y / 1000.0, texCoord.z / 1000.0, 0.001);\n"
    "}\n";

const char* const kSpatialBlurFragment = QOR_SEVEN_TAPS
    "void main()\n"
    "{\n"
    "   gl_FragColor = sevenTaps();\n"
    "}\n";

const char* const kRangeBlurFragment = QOR_SEVEN_TAPS
    "void main()\n"
    "{\n"
    "   vec4 c = sevenTaps();\n"
    "   vec3 quotient = c.w == 0.0 ? vec3(0.0) : (c.xyz * 1000.0) / (c.w * 1000.0);\n"
    "   gl_FragColor = vec4(quotient, 0.0);\n"
    "}\n";

const char* sliceFragment(bool lab, bool hardwareFilter) {
    if (lab) return hardwareFilter ? kLabSliceHardware : kLabSliceMixed;
    return hardwareFilter ? kLuminanceSliceHardware : kLuminanceSliceMixed;
}

}  // namespace Qor::FastBilateralShaders
