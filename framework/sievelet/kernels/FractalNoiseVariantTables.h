// The two sets of interchangeable fractal-noise texts, by index. A fractal-noise filter takes its
// overflow type, noise type and fractal type parameters as indices into its set's three tables
// and compiles, as one function library, the set's B-spline noise text, the overflow text, the
// fractal text and the noise text, in that order, then the set's FractalNoiseRedux kernel against
// that library. Each accessor returns a new vector of the texts, copied in table order.
//
//   set            overflow types (4)      noise types (4)      fractal types (17)     with
//   FractalNoise2D OverflowTypes0..3       NoiseTypes2D0..3     FractalTypes2D0..16    BSplineNoise, FractalNoiseRedux2D
//   PerlinNoise3D  OverflowTypes0..3       NoiseTypes3D0..3     FractalTypes3D0..16    BSplineNoise3D, FractalNoiseRedux3D
//
// (the KernelTexts constants of KernelTexts.h). Both sets share the overflow texts.
#pragma once

#include <string>
#include <vector>

namespace Qor::Sievelet::FractalNoise2D {

std::vector<std::string> staticOverflowTypeStringVector();
std::vector<std::string> staticNoiseTypeStringVector();
std::vector<std::string> staticFractalTypeStringVector();

}  // namespace Qor::Sievelet::FractalNoise2D

namespace Qor::Sievelet::PerlinNoise3D {

std::vector<std::string> staticOverflowTypeStringVector();
std::vector<std::string> staticNoiseTypeStringVector();
std::vector<std::string> staticFractalTypeStringVector();

}  // namespace Qor::Sievelet::PerlinNoise3D
