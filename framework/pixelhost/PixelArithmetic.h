// Component-wise arithmetic on the float pixel types.
#pragma once

#include "framework/pixelhost/ImageCPU.h"

namespace Qor {

inline PixelRGBA32F operator*(PixelRGBA32F p, float s) { return {p.r * s, p.g * s, p.b * s, p.a * s}; }
// Scales the referenced pixel in place and returns it: this form changes its operand.
inline PixelRGBA32F& operator*(float s, PixelRGBA32F& p) {
    p.r *= s; p.g *= s; p.b *= s; p.a *= s;
    return p;
}
inline PixelRGBA32F& operator*=(PixelRGBA32F& p, float s) { return s * p; }
inline PixelRGBA32F operator+(PixelRGBA32F a, PixelRGBA32F b) { return {a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a}; }
inline PixelRGBA32F& operator+=(PixelRGBA32F& a, const PixelRGBA32F& b) {
    a.r += b.r; a.g += b.g; a.b += b.b; a.a += b.a;
    return a;
}

inline PixelLuminanceAlpha32F operator*(PixelLuminanceAlpha32F p, float s) { return {p.l * s, p.a * s}; }
// Scales the referenced pixel in place and returns it: this form changes its operand.
inline PixelLuminanceAlpha32F& operator*(float s, PixelLuminanceAlpha32F& p) {
    p.l *= s; p.a *= s;
    return p;
}
inline PixelLuminanceAlpha32F& operator*=(PixelLuminanceAlpha32F& p, float s) { return s * p; }
inline PixelLuminanceAlpha32F operator+(PixelLuminanceAlpha32F a, PixelLuminanceAlpha32F b) {
    return {a.l + b.l, a.a + b.a};
}
inline PixelLuminanceAlpha32F& operator+=(PixelLuminanceAlpha32F& a, const PixelLuminanceAlpha32F& b) {
    a.l += b.l; a.a += b.a;
    return a;
}

}  // namespace Qor
