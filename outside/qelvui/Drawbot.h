// Drawing of the toolkit's custom views: the supplier makes pens, brushes, paths and images; the
// surface records every operation in order (tests read the record) and rasterises it into an
// RGBA picture of the view, sampling at pixel centres, so a test can look at what was drawn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qelvui::ui {

struct PointF {
    float x = 0, y = 0;
};
struct RectF {
    float left = 0, top = 0, width = 0, height = 0;
    bool operator==(const RectF&) const = default;
};
// Red, green, blue, alpha in [0, 1].
struct ColorF {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const ColorF&) const = default;
};

// The theme's colours by number.
class Theme {
public:
    static Theme* Get();
    ColorF GetColor(int32_t number) const;
};

}  // namespace qelvui::ui

namespace qelvui::drawbot {

using ui::ColorF;
using ui::PointF;
using ui::RectF;

// p -> (a·x + c·y + e, b·x + d·y + f)
struct Matrix {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    static Matrix Translate(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }
    static Matrix Scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0}; }
    // This transformation first, then `next`.
    Matrix Then(const Matrix& n) const {
        return {n.a * a + n.c * b, n.b * a + n.d * b, n.a * c + n.c * d, n.b * c + n.d * d, n.a * e + n.c * f + n.e,
                n.b * e + n.d * f + n.f};
    }
    PointF Apply(PointF p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
};

class Path {
public:
    void MoveTo(PointF p);
    void LineTo(PointF p);
    void BezierTo(PointF c1, PointF c2, PointF p);
    // A full or partial circle: centre, radius, start and sweep in degrees.
    void AddArc(PointF centre, float radius, float startDegrees, float sweepDegrees);
    void AddRect(const RectF& r);
    void Close();

    enum class Op { Move, Line, Bezier, Close };
    struct Element {
        Op op;
        std::array<PointF, 3> points;
    };
    const std::vector<Element>& Elements() const { return elements_; }
    // The outline as polylines (curves flattened), one per figure.
    std::vector<std::vector<PointF>> Flatten(bool* closed = nullptr) const;

private:
    std::vector<Element> elements_;
};

struct Pen {
    ColorF color;
    float width = 1;
    int32_t style = 0;
    std::vector<float> dashes;
};
struct Brush {
    ColorF color;
};

// An image: pixels as RGBA bytes, row after row.
class Image {
public:
    Image(int32_t width, int32_t height) : width_(width), height_(height), rgba_(size_t(width) * height * 4) {}
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    std::vector<uint8_t>& Rgba() { return rgba_; }
    const std::vector<uint8_t>& Rgba() const { return rgba_; }

private:
    int32_t width_, height_;
    std::vector<uint8_t> rgba_;
};

class Supplier {
public:
    std::shared_ptr<Pen> NewPen(ColorF color, float width, int32_t style = 0, std::vector<float> dashes = {}) const;
    std::shared_ptr<Brush> NewBrush(ColorF color) const;
    std::shared_ptr<Path> NewPath() const;
    // Pixel layout 6: four bytes per pixel, blue, green, red and an ignored fourth byte.
    std::shared_ptr<Image> NewImageFromBuffer(int32_t width, int32_t height, int32_t rowBytes, int32_t layout,
                                              const uint8_t* pixels, int32_t flags) const;
    // A PNG file's bytes (8-bit RGB or RGBA); null when they are not one.
    std::shared_ptr<Image> NewImageFromPng(const std::vector<uint8_t>& bytes) const;
};

// One drawing pass over a view of the given size.
class Surface {
public:
    Surface(int32_t width, int32_t height);

    void SaveState();
    void RestoreState();
    void SetTransform(const Matrix& m);
    void ClipToPath(const Path& path);
    void SetDrawingOption(int32_t option);  // 2: anti-aliasing asked for (sampling stays at centres)
    void FillRect(const RectF& r, ColorF color);
    void FillPath(const Path& path, const Brush& brush);
    void StrokePath(const Path& path, const Pen& pen);
    void DrawImage(const Image& image, const RectF& destination, float opacity);

    // What was drawn, in order ("fill", "fillpath", "stroke", "image", "clip", "save", ...).
    struct Record {
        Record(std::string o, ColorF c = {}, float w = 0, RectF r = {}, std::vector<std::vector<PointF>> out = {})
            : op(std::move(o)), color(c), width(w), rect(r), outline(std::move(out)) {}
        std::string op;
        ColorF color;
        float width = 0;
        RectF rect;
        std::vector<std::vector<PointF>> outline;  // device coordinates
    };
    const std::vector<Record>& Records() const { return records_; }
    // The picture: RGBA floats, row after row; untouched pixels are (0, 0, 0, 0).
    ColorF PixelAt(int32_t x, int32_t y) const;
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }

private:
    struct State {
        Matrix transform;
        RectF clip;
    };
    void Paint(int32_t x, int32_t y, ColorF c);
    bool InClip(float x, float y) const;
    int32_t width_, height_;
    std::vector<ColorF> pixels_;
    State state_;
    std::vector<State> saved_;
    std::vector<Record> records_;
};

}  // namespace qelvui::drawbot
