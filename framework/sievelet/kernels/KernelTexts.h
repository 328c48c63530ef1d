// The kernel-language texts the library carries in its read-only data: each constant is one
// NUL-terminated text, embedded at build time from the file of the same name (".kern") in this
// folder. They are compiled at run time, never stored compiled.
#pragma once

namespace Qor::Sievelet::KernelTexts {

// The blend-mode function library in its start-up version (library LqBlendModes).
extern const char* const LqBlendModesStartup;
// The later version of LqBlendModes, compiled by the blend-mode filter with the blend-mode
// harness (BlendModeHarness.h); not compiled at start-up.
extern const char* const LqBlendModes;

// Blurs.
extern const char* const SingleBlur;
extern const char* const directionalBlur;
extern const char* const RadialBlur;
extern const char* const RadialBlurSpin;
extern const char* const RadialBlurZoom;
extern const char* const SingleBoxBlur;
extern const char* const SingleChannelBlur;
extern const char* const SinglePassFastBlur;
extern const char* const Simple1DGaussBlur;
extern const char* const Bilateral2D;

// Glow, shadow, edge, sharpen, ramp and liquify.
extern const char* const bevelAlpha;
extern const char* const CompositeGlow;
extern const char* const CompositeShadow;
extern const char* const CompositeUnsharpMask;
extern const char* const FindEdges;
extern const char* const liquifyK;
extern const char* const Ramp;
extern const char* const SimplifiedSharpenFilter;
extern const char* const CompositeGlow2;

// Pixel utilities.
extern const char* const identity;
extern const char* const premultiply;
extern const char* const unpremultiply;
extern const char* const scaleDown3channel;
extern const char* const scaleDown4channel;
extern const char* const scaleUp3channel;
extern const char* const scaleUp4channel;
extern const char* const swizzle;
extern const char* const LinearChannelSwizzle;
// The colour transform of LinearColorTransformGPU (dst = M * colour, namespace "Qor Test").
extern const char* const ChannelSwizzle;
// The invert kernel of InvertSwitch, compiled after a "#define COLOR_SPACE n" line.
extern const char* const Invert;
extern const char* const SimpleComposite;

// Colour and tone adjustments.
extern const char* const alphaLevelNew;
extern const char* const BC2Filter;
extern const char* const ChannelThreshold;
extern const char* const colorBalance2New;
extern const char* const colorBalanceHLS;
extern const char* const Curves;
extern const char* const tintNew;
extern const char* const CwExposure;

// The hue/saturation chain.
extern const char* const hueSatWithCol;
extern const char* const huesatExitNode;
extern const char* const huesatExitNodeDeep32;
extern const char* const huesatEntryNode;
extern const char* const huesatRepeatNode;

// Keying and matte kernels (LinearCKTry is compiled by the linear colour-key filter, not at
// start-up) and the keyer family.
extern const char* const ColorDifferenceKey;
extern const char* const LinearCKTry;
extern const char* const SingleDefringe;
extern const char* const ChokeAlphaRemap;
extern const char* const VantorKeyer;
extern const char* const VantorChoke1;
extern const char* const VantorChoke2;
extern const char* const VantorAlphaMip;
extern const char* const VantorAlphaInterpMip;
extern const char* const VantorAlphaRemap;
extern const char* const VantorComposite;

// Noise kernels.
extern const char* const Noise;
extern const char* const TableBasedNoise;

// The fractal-noise overflow variants (library OverflowTypes, function overflow), by index;
// both fractal-noise sets share them. Not compiled at start-up.
extern const char* const OverflowTypes0;
extern const char* const OverflowTypes1;
extern const char* const OverflowTypes2;
extern const char* const OverflowTypes3;
// The cubic B-spline noise library of the 2-D fractal-noise texts. Not compiled at start-up.
extern const char* const BSplineNoise;
// The 2-D noise variants (library NoiseTypes, generateNoise and generateDeltaNoise), by index.
// Not compiled at start-up.
extern const char* const NoiseTypes2D0;
extern const char* const NoiseTypes2D1;
extern const char* const NoiseTypes2D2;
extern const char* const NoiseTypes2D3;
// The 2-D fractal variants (library FractalTypes, adjustAmountValue and getFractal), by index;
// they import NoiseTypes. Not compiled at start-up.
extern const char* const FractalTypes2D0;
extern const char* const FractalTypes2D1;
extern const char* const FractalTypes2D2;
extern const char* const FractalTypes2D3;
extern const char* const FractalTypes2D4;
extern const char* const FractalTypes2D5;
extern const char* const FractalTypes2D6;
extern const char* const FractalTypes2D7;
extern const char* const FractalTypes2D8;
extern const char* const FractalTypes2D9;
extern const char* const FractalTypes2D10;
extern const char* const FractalTypes2D11;
extern const char* const FractalTypes2D12;
extern const char* const FractalTypes2D13;
extern const char* const FractalTypes2D14;
extern const char* const FractalTypes2D15;
extern const char* const FractalTypes2D16;
// The 2-D fractal-noise kernel (kernel FractalNoiseRedux, client id "TLVO Qor Fractal Noise
// Redux"), compiled against BSplineNoise and one overflow, fractal and noise variant. Not compiled
// at start-up.
extern const char* const FractalNoiseRedux2D;

// The evolving (3-D) fractal-noise texts; they share the overflow variants above. The gradient
// noise over (x, y, evolution) with the quintic fade (library BSplineNoise), the 3-D noise
// variants (library NoiseTypes), the 3-D fractal variants (library FractalTypes) and the kernel
// FractalNoiseRedux with evolution and turbulence (client id "TLVO Qor Perlin Noise 3D"). Not
// compiled at start-up.
extern const char* const BSplineNoise3D;
extern const char* const NoiseTypes3D0;
extern const char* const NoiseTypes3D1;
extern const char* const NoiseTypes3D2;
extern const char* const NoiseTypes3D3;
extern const char* const FractalTypes3D0;
extern const char* const FractalTypes3D1;
extern const char* const FractalTypes3D2;
extern const char* const FractalTypes3D3;
extern const char* const FractalTypes3D4;
extern const char* const FractalTypes3D5;
extern const char* const FractalTypes3D6;
extern const char* const FractalTypes3D7;
extern const char* const FractalTypes3D8;
extern const char* const FractalTypes3D9;
extern const char* const FractalTypes3D10;
extern const char* const FractalTypes3D11;
extern const char* const FractalTypes3D12;
extern const char* const FractalTypes3D13;
extern const char* const FractalTypes3D14;
extern const char* const FractalTypes3D15;
extern const char* const FractalTypes3D16;
extern const char* const FractalNoiseRedux3D;

}  // namespace Qor::Sievelet::KernelTexts
