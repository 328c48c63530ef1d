#include "framework/loomrun/filters/FastBilateralShaders.h"

#include <string>

namespace Qor::FastBilateralShaders {

namespace {

// A pixel's value as the grid holds it (range value, then the other channels), and whether it is
// a number: a pixel that is not stays out of the grid, as on the CPU.
#define QOR_FINITE                                                                                  \
    "bool finite(vec4 v) { return all(lessThanEqual(abs(v.xyz), vec3(3.4028234e38))); }\n"

// The range axis spans the values from rangeAxis.x to rangeAxis.x + rangeAxis.y (0 to 1, or the
// image's own range of values when they reach beyond, as on the CPU grid); `rangeOnGrid` is a
// value's place on it, never outside the grid, where the border is black. `placed` says
// whether a pixel's value is on the grid: a number whose range value lies within rangeLimits
// (beyond them a value changes no pixel's result but its own, which is its own value).
// The grid's texture (gridTexture texels): its range slices of gridSizes.xy cells lie side by
// side, slicesPerRow of them in a row of the texture, the rows one above the other; slice z
// begins at texel `sliceOrigin(z)`. A slice before the first or after the last lies beyond the
// texture, where the border is black.
#define QOR_SLICE_LAYOUT                                                                            \
    "uniform vec3 gridSizes;\n"                                                                     \
    "uniform float slicesPerRow;\n"                                                                 \
    "uniform vec2 gridTexture;\n"                                                                   \
    "vec2 sliceOrigin(float z)\n"                                                                   \
    "{\n"                                                                                           \
    "   float row = floor(z / slicesPerRow);\n"                                                     \
    "   return vec2(z - row * slicesPerRow, row) * gridSizes.xy;\n"                                 \
    "}\n"

#define QOR_GRID_DECLARATIONS                                                                       \
    QOR_FINITE                                                                                      \
    QOR_SLICE_LAYOUT                                                                                \
    "uniform vec3 sigmaValues;\n"                                                                   \
    "uniform vec2 rangeAxis;\n"                                                                     \
    "uniform vec2 rangeLimits;\n"                                                                   \
    "const vec2 halfdxdy = vec2(0.5, 0.5);\n"                                                       \
    "const vec2 paddingXY = vec2(4.0, 4.0);\n"                                                      \
    "const float paddingZ = 4.0;\n"                                                                 \
    "float rangeOnGrid(float v) { return clamp(v - rangeAxis.x, 0.0, rangeAxis.y); }\n"             \
    "bool placed(vec4 v) { return finite(v) && v.x >= rangeLimits.x && v.x <= rangeLimits.y; }\n"

#define QOR_LUMINANCE                                                                               \
    "float luminance(vec3 c) { return dot(c, vec3(0.39, 0.50, 0.11)); }\n"                          \
    "vec4 onGrid(vec3 rgb) { return vec4(luminance(rgb)); }\n"

// Both conversions are odd functions, as on the CPU: a negative value converts as its
// magnitude does, with its sign (zero counts as positive).
#define QOR_SIGN_OF "vec3 signOf(vec3 v) { return mix(vec3(1.0), vec3(-1.0), vec3(lessThan(v, vec3(0.0)))); }\n"

#define QOR_RGB_TO_LAB                                                                              \
    QOR_SIGN_OF                                                                                     \
    "vec3 rgbToLab(vec3 rgb)\n"                                                                     \
    "{\n"                                                                                           \
    "   vec3 m = abs(rgb);\n"                                                                       \
    "   vec3 lin = signOf(rgb) * mix(pow((m + 0.055) / 1.055, vec3(2.4)), m / 12.92,\n"              \
    "                                vec3(lessThanEqual(m, vec3(0.04045))));\n"                      \
    "   vec3 xyz = vec3(dot(lin, vec3(0.4124, 0.3576, 0.1805)),\n"                                  \
    "                   dot(lin, vec3(0.2126, 0.7152, 0.0722)),\n"                                  \
    "                   dot(lin, vec3(0.0193, 0.1192, 0.9505)));\n"                                 \
    "   xyz /= vec3(0.95047, 1.0, 1.08883);\n"                                                      \
    "   vec3 t = abs(xyz);\n"                                                                       \
    "   vec3 f = signOf(xyz) * mix(pow(t, vec3(1.0 / 3.0)), 7.787 * t + 16.0 / 116.0,\n"             \
    "                              vec3(lessThanEqual(t, vec3(216.0 / 24389.0))));\n"                \
    "   return vec3(1.16 * f.y + (xyz.y < 0.0 ? 0.16 : -0.16), 5.0 * (f.x - f.y), 2.0 * (f.y - f.z));\n" \
    "}\n"                                                                                           \
    "vec4 onGrid(vec3 rgb)\n"                                                                       \
    "{\n"                                                                                           \
    "   vec3 lab = rgbToLab(rgb);\n"                                                                \
    "   return vec4(lab.x, (lab.y + 1.0) * 0.5, (lab.z + 1.0) * 0.5, 0.0);\n"                       \
    "}\n"

// Used after QOR_RGB_TO_LAB, which declares signOf.
#define QOR_LAB_TO_RGB                                                                              \
    "vec3 labToRgb(vec3 lab)\n"                                                                     \
    "{\n"                                                                                           \
    "   float fy = (lab.x + (lab.x > 0.0 ? 0.16 : -0.16)) / 1.16;\n"                                \
    "   vec3 f = vec3(lab.y / 5.0 + fy, fy, fy - 0.5 * lab.z);\n"                                   \
    "   vec3 m = abs(f);\n"                                                                         \
    "   vec3 c = m * m * m;\n"                                                                      \
    "   c = signOf(f) * mix((m - 0.1379) / 7.787, c, vec3(greaterThan(c, vec3(0.008856))));\n"      \
    "   c *= vec3(0.95047, 1.0, 1.08883);\n"                                                        \
    "   vec3 rgb = vec3(dot(c, vec3(3.2406, -1.5372, -0.4986)),\n"                                  \
    "                   dot(c, vec3(-0.9689, 1.8758, 0.0415)),\n"                                   \
    "                   dot(c, vec3(0.0557, -0.2040, 1.0570)));\n"                                  \
    "   vec3 n = abs(rgb);\n"                                                                       \
    "   return signOf(rgb) * mix(1.055 * pow(n, vec3(1.0 / 2.4)) - 0.055, 12.92 * n,\n"              \
    "                            vec3(lessThanEqual(n, vec3(0.0031308))));\n"                        \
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
    "   return texture2D(quotient_grid_texture, p / gridTexture);\n"                               \
    "}\n"

#define QOR_READ_MIXED                                                                              \
    "vec4 readGrid(vec2 p)\n"                                                                       \
    "{\n"                                                                                           \
    "   vec2 q = p - vec2(0.5, 0.5);\n"                                                             \
    "   vec2 f = fract(q);\n"                                                                       \
    "   vec2 b = floor(q);\n"                                                                       \
    "   vec4 t00 = texture2D(quotient_grid_texture, (b + vec2(0.5, 0.5)) / gridTexture);\n"         \
    "   vec4 t10 = texture2D(quotient_grid_texture, (b + vec2(1.5, 0.5)) / gridTexture);\n"         \
    "   vec4 t01 = texture2D(quotient_grid_texture, (b + vec2(0.5, 1.5)) / gridTexture);\n"         \
    "   vec4 t11 = texture2D(quotient_grid_texture, (b + vec2(1.5, 1.5)) / gridTexture);\n"         \
    "   return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);\n"                                 \
    "}\n"

// A pixel off the grid keeps its own value.
#define QOR_SLICE_MAIN(output)                                                                      \
    "void main()\n"                                                                                 \
    "{\n"                                                                                           \
    "   vec2 xy = gl_TexCoord[0].st;\n"                                                             \
    "   vec4 rgba = texture2D(input_texture, xy);\n"                                                \
    "   xy = (xy - inputOffset) * inputSize;\n"                                                     \
    "   vec4 own = onGrid(rgba.rgb);\n"                                                             \
    "   float r = rangeOnGrid(own.x);\n"                                                            \
    "   vec3 g = vec3(floor(xy) * sigmaValues.xy + paddingXY, r * sigmaValues.z + paddingZ);\n"     \
    "   float z0 = floor(g.z);\n"                                                                   \
    "   float alpha = fract(g.z);\n"                                                                \
    "   vec2 p0 = g.xy + sliceOrigin(z0) + halfdxdy;\n"                                             \
    "   vec2 p1 = g.xy + sliceOrigin(z0 + 1.0) + halfdxdy;\n"                                       \
    "   vec4 result = placed(own) ? mix(readGrid(p0), readGrid(p1), alpha) : own;\n"                \
    "   " output "\n"                                                                               \
    "}\n"

// Results are written within [0, 1], as the CPU grid writes them.
#define QOR_LUMINANCE_OUTPUT "gl_FragColor = clamp(vec4(result.x, result.x, result.x, rgba.a), 0.0, 1.0);"
#define QOR_LAB_OUTPUT                                                                              \
    "gl_FragColor = clamp(vec4(labToRgb(vec3(result.x, result.y * 2.0 - 1.0, result.z * 2.0 - 1.0)), rgba.a), " \
    "0.0, 1.0);"

const char* const kLuminanceSliceHardware =
    QOR_SLICE_DECLARATIONS QOR_LUMINANCE QOR_READ_HARDWARE QOR_SLICE_MAIN(QOR_LUMINANCE_OUTPUT);
const char* const kLuminanceSliceMixed =
    QOR_SLICE_DECLARATIONS QOR_LUMINANCE QOR_READ_MIXED QOR_SLICE_MAIN(QOR_LUMINANCE_OUTPUT);
const char* const kLabSliceHardware =
    QOR_SLICE_DECLARATIONS QOR_RGB_TO_LAB QOR_LAB_TO_RGB QOR_READ_HARDWARE QOR_SLICE_MAIN(QOR_LAB_OUTPUT);
const char* const kLabSliceMixed =
    QOR_SLICE_DECLARATIONS QOR_RGB_TO_LAB QOR_LAB_TO_RGB QOR_READ_MIXED QOR_SLICE_MAIN(QOR_LAB_OUTPUT);

}  // namespace

const char* const kPassThroughVertex =
    "void main()\n"
    "{\n"
    "   gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "   gl_Position = ftransform();\n"
    "}\n";

// A point outside the clip volume, which draws nothing.
#define QOR_NOWHERE "vec4(2.0, 2.0, 2.0, 1.0)"

// Every pixel a point onto the cell of its value; a pixel off the grid draws nothing.
#define QOR_SCATTER_MAIN                                                                            \
    "void main()\n"                                                                                 \
    "{\n"                                                                                           \
    "   vec4 own = onGrid(gl_Color.rgb);\n"                                                         \
    "   vec2 gridXY = floor(gl_Vertex.xy * sigmaValues.xy + 0.5) + paddingXY;\n"                    \
    "   float gridZ = floor(rangeOnGrid(own.x) * sigmaValues.z + 0.5) + paddingZ;\n"                \
    "   vec2 xy = gridXY + sliceOrigin(gridZ) + halfdxdy;\n"                                        \
    "   gl_Position = placed(own) ? gl_ModelViewProjectionMatrix * vec4(xy, 0.5, 1.0) : " QOR_NOWHERE ";\n" \
    "   gl_TexCoord[0] = own;\n"                                                                    \
    "}\n"

const char* const kLuminanceScatterVertex = QOR_GRID_DECLARATIONS QOR_LUMINANCE QOR_SCATTER_MAIN;
const char* const kLabScatterVertex = QOR_GRID_DECLARATIONS QOR_RGB_TO_LAB QOR_SCATTER_MAIN;

// The bounds pass: every pixel drawn as one point onto the single texel of a float target with
// the blend equation GL_MAX, as (value, -value) when its value is a number: the texel ends as
// (largest, -smallest) of the values that are numbers. Its third channel ends as the largest
// index (row times width plus column) of a colour that is a number whose value is not one.
#define QOR_BOUNDS_MAIN                                                                             \
    "uniform float width;\n"                                                                        \
    "void main()\n"                                                                                 \
    "{\n"                                                                                           \
    "   vec4 own = onGrid(gl_Color.rgb);\n"                                                         \
    "   float overflow = finite(vec4(gl_Color.rgb, 0.0)) ? gl_Vertex.y * width + gl_Vertex.x : -1.0;\n" \
    "   gl_Position = gl_ModelViewProjectionMatrix * vec4(0.5, 0.5, 0.5, 1.0);\n"                   \
    "   gl_TexCoord[0] = finite(own) ? vec4(own.x, -own.x, -1.0, 0.0)\n"                             \
    "                                : vec4(-3.4028234e38, -3.4028234e38, overflow, 0.0);\n"         \
    "}\n"

const char* const kLuminanceBoundsVertex = QOR_FINITE QOR_LUMINANCE QOR_BOUNDS_MAIN;
const char* const kLabBoundsVertex = QOR_FINITE QOR_RGB_TO_LAB QOR_BOUNDS_MAIN;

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

// The seven taps along the range axis: the same cell of the slices around the fragment's own.
const char* const kRangeBlurFragment = QOR_SLICE_LAYOUT
    "uniform sampler2D input_texture;\n"
    "vec4 tap(vec2 cell, float z) { return texture2D(input_texture, (sliceOrigin(z) + cell + 0.5) / gridTexture); }\n"
    "void main()\n"
    "{\n"
    "   vec2 texel = floor(gl_TexCoord[0].st * gridTexture);\n"
    "   vec2 slice = floor(texel / gridSizes.xy);\n"
    "   vec2 cell = texel - slice * gridSizes.xy;\n"
    "   float z = slice.y * slicesPerRow + slice.x;\n"
    "   vec4 c = 0.0111 * (tap(cell, z - 3.0) + tap(cell, z + 3.0))\n"
    "        + 0.13533528323661 * (tap(cell, z - 2.0) + tap(cell, z + 2.0))\n"
    "        + 0.60653065971263 * (tap(cell, z - 1.0) + tap(cell, z + 1.0))\n"
    "        + tap(cell, z);\n"
    "   vec3 quotient = c.w == 0.0 ? vec3(0.0) : (c.xyz * 1000.0) / (c.w * 1000.0);\n"
    "   gl_FragColor = vec4(quotient, 0.0);\n"
    "}\n";

const char* sliceFragment(bool lab, bool hardwareFilter) {
    if (lab) return hardwareFilter ? kLabSliceHardware : kLabSliceMixed;
    return hardwareFilter ? kLuminanceSliceHardware : kLuminanceSliceMixed;
}

}  // namespace Qor::FastBilateralShaders
