/*
 * Rasterises vector drawing into a float RGBA picture on the CPU. A Path collects elements,
 * Flatten turns them into polylines, and Surface maps their points to device space, tests pixel
 * centres and blends hits through Paint. Transform and clip form one state, which SaveState and
 * RestoreState stack; the clip is kept in device coordinates, so a later SetTransform does not
 * move it. Fills, strokes and images are recorded before any pixel is tested, so a shape that ends
 * up clipped away still appears in the records.
 */
#include "outside/qelvui/Drawbot.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qelvui::ui {

Theme* Theme::Get() {
    static Theme theme;
    return &theme;
}

ColorF Theme::GetColor(int32_t number) const {
    switch (number) {
    case 208: return {0.35f, 0.35f, 0.35f, 1.f};  // frame of custom views
    case 277: return {0.12f, 0.12f, 0.12f, 1.f};  // background of graph views
    default: return {0.5f, 0.5f, 0.5f, 1.f};
    }
}

}  // namespace qelvui::ui

namespace qelvui::drawbot {

// Move and Line repeat their point in all three slots, and Flatten reads slot 0. A Bezier keeps
// its end point in slot 2 instead.
void Path::MoveTo(PointF p) { elements_.push_back({Op::Move, {p, p, p}}); }
void Path::LineTo(PointF p) { elements_.push_back({Op::Line, {p, p, p}}); }
void Path::BezierTo(PointF c1, PointF c2, PointF p) { elements_.push_back({Op::Bezier, {c1, c2, p}}); }
void Path::Close() { elements_.push_back({Op::Close, {}}); }

void Path::AddRect(const RectF& r) {
    MoveTo({r.left, r.top});
    LineTo({r.left + r.width, r.top});
    LineTo({r.left + r.width, r.top + r.height});
    LineTo({r.left, r.top + r.height});
    Close();
}

void Path::AddArc(PointF c, float radius, float start, float sweep) {
    // One chord per 5 degrees, but at least 8: a sweep of 360 gives 72 chords and 73 points, a
    // sweep of 20 gives 8 chords.
    const int steps = std::max(8, int(std::ceil(std::fabs(sweep) / 5.f)));
    for (int i = 0; i <= steps; ++i) {
        const double a = (start + sweep * double(i) / steps) * M_PI / 180.0;
        const PointF p{float(c.x + radius * std::cos(a)), float(c.y + radius * std::sin(a))};
        // An arc continues an open figure with a line to its first point. On an empty path, or
        // after Close (which AddRect ends with), it starts a figure of its own.
        if (i == 0 && (elements_.empty() || elements_.back().op == Op::Close)) MoveTo(p);
        else LineTo(p);
    }
}

// `closed` becomes true as soon as one figure is closed, so with several figures it does not tell
// which one.
std::vector<std::vector<PointF>> Path::Flatten(bool* closed) const {
    std::vector<std::vector<PointF>> figures;
    PointF current{};
    bool anyClosed = false;
    for (const Element& e : elements_) {
        switch (e.op) {
        case Op::Move:
            figures.push_back({e.points[0]});
            current = e.points[0];
            break;
        case Op::Line:
            // A line or curve with no Move before it starts at the origin, the initial value of
            // `current`.
            if (figures.empty()) figures.push_back({current});
            figures.back().push_back(e.points[0]);
            current = e.points[0];
            break;
        case Op::Bezier: {
            if (figures.empty()) figures.push_back({current});
            const PointF p0 = current, p1 = e.points[0], p2 = e.points[1], p3 = e.points[2];
            // The start point is already the last point of the figure, so sampling begins at i =
            // 1; i = 32 gives t = 1 and lands on p3. At t = 0.5 the weights are 0.125, 0.375,
            // 0.375 and 0.125.
            for (int i = 1; i <= 32; ++i) {
                const float t = i / 32.f, u = 1 - t;
                figures.back().push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                                          u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y});
            }
            current = p3;
            break;
        }
        case Op::Close:
            if (!figures.empty() && !figures.back().empty()) {
                // Repeating the first point gives StrokePath its closing edge, because it draws
                // just the segments between neighbouring points. FillPath wraps round by itself,
                // and the zero-length edge this adds there changes no winding.
                figures.back().push_back(figures.back().front());
                current = figures.back().front();
            }
            anyClosed = true;
            break;
        }
    }
    if (closed) *closed = anyClosed;
    return figures;
}

std::shared_ptr<Pen> Supplier::NewPen(ColorF color, float width, int32_t style, std::vector<float> dashes) const {
    return std::make_shared<Pen>(Pen{color, width, style, std::move(dashes)});
}
std::shared_ptr<Brush> Supplier::NewBrush(ColorF color) const { return std::make_shared<Brush>(Brush{color}); }
std::shared_ptr<Path> Supplier::NewPath() const { return std::make_shared<Path>(); }

std::shared_ptr<Image> Supplier::NewImageFromBuffer(int32_t width, int32_t height, int32_t rowBytes, int32_t layout,
                                                    const uint8_t* pixels, int32_t) const {
    // Rows may be padded but not shorter than their pixels: with width 3, a rowBytes of 16 skips 4
    // bytes per row, while 8 is refused.
    if (width <= 0 || height <= 0 || !pixels || layout != 6 || rowBytes < width * 4) return nullptr;
    auto image = std::make_shared<Image>(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* s = pixels + size_t(y) * rowBytes + size_t(x) * 4;
            uint8_t* d = &image->Rgba()[(size_t(y) * width + x) * 4];
            // Swaps blue and red into RGBA order and writes the pixel as opaque, since the
            // source's fourth byte carries no alpha.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
        }
    return image;
}

std::shared_ptr<Image> Supplier::NewImageFromPng(const std::vector<uint8_t>& bytes) const {
    if (bytes.empty()) return nullptr;
    png_image png;
    // libpng's simplified API expects a zeroed structure with the version filled in before reading
    // begins.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
    // Must follow the begin call, which sets the format found in the file. Asking for RGBA makes
    // libpng convert, so the output has the four bytes per pixel that Image allocates.
    png.format = PNG_FORMAT_RGBA;
    // The size is checked before the buffer is allocated, which caps it at 4096 x 4096 x 4 bytes,
    // or 64 MiB. Leaving early has to free the reader state that the begin call set up.
    if (png.width == 0 || png.height == 0 || png.width > 4096 || png.height > 4096) {
        png_image_free(&png);
        return nullptr;
    }
    auto image = std::make_shared<Image>(int32_t(png.width), int32_t(png.height));
    if (!png_image_finish_read(&png, nullptr, image->Rgba().data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return image;
}

// Negative sizes become 0. The pixel count uses the clamped members, which works because width_
// and height_ are declared before pixels_ and so are initialised first.
Surface::Surface(int32_t width, int32_t height)
    : width_(std::max(0, width)), height_(std::max(0, height)), pixels_(size_t(width_) * height_, ColorF{0, 0, 0, 0}) {
    state_.clip = {0, 0, float(width_), float(height_)};
}

void Surface::SaveState() {
    saved_.push_back(state_);
    records_.push_back({"save"});
}
void Surface::RestoreState() {
    // A restore without a matching save leaves the state as it is, but is still recorded.
    if (!saved_.empty()) state_ = saved_.back(), saved_.pop_back();
    records_.push_back({"restore"});
}
void Surface::SetTransform(const Matrix& m) {
    // Replaces the current transform rather than adding to it; callers that want both combine them
    // with Then first.
    state_.transform = m;
    records_.push_back({"transform"});
}
void Surface::SetDrawingOption(int32_t) {}

// Clips to the bounding box of the transformed path, whatever its shape, intersected with the
// current clip. The clip can therefore only shrink here, and RestoreState is the way back to a
// wider one. With a clip of 0 to 100, a path from 80 to 120 leaves left 80 and width 20.
void Surface::ClipToPath(const Path& path) {
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (const auto& fig : path.Flatten())
        for (PointF p : fig) {
            p = state_.transform.Apply(p);
            l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
        }
    // A path without points leaves the start values crossed over; the zero rectangle then gives an
    // empty clip, and nothing is painted.
    if (l > r) l = r = t = b = 0;
    const float nl = std::max(l, state_.clip.left), nt = std::max(t, state_.clip.top);
    const float nr = std::min(r, state_.clip.left + state_.clip.width);
    const float nb = std::min(b, state_.clip.top + state_.clip.height);
    state_.clip = {nl, nt, std::max(0.f, nr - nl), std::max(0.f, nb - nt)};
    records_.push_back({"clip", {}, 0, state_.clip});
}

bool Surface::InClip(float x, float y) const {
    return x >= state_.clip.left && x < state_.clip.left + state_.clip.width && y >= state_.clip.top &&
           y < state_.clip.top + state_.clip.height;
}

// Source-over blending into a picture whose colours are stored multiplied by alpha: red at alpha
// 0.5 over an untouched pixel gives (0.5, 0, 0, 0.5). Callers pass colours that are not
// multiplied.
void Surface::Paint(int32_t x, int32_t y, ColorF c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    if (!InClip(x + 0.5f, y + 0.5f)) return;
    ColorF& d = pixels_[size_t(y) * width_ + x];
    const float a = std::clamp(c.a, 0.f, 1.f);
    d = {c.r * a + d.r * (1 - a), c.g * a + d.g * (1 - a), c.b * a + d.b * (1 - a), a + d.a * (1 - a)};
}

void Surface::FillRect(const RectF& r, ColorF color) {
    // Two opposite corners are enough as long as the transform keeps the sides parallel to the
    // axes; the min and max below put them in order after a negative scale.
    const PointF p0 = state_.transform.Apply({r.left, r.top});
    const PointF p1 = state_.transform.Apply({r.left + r.width, r.top + r.height});
    const float l = std::min(p0.x, p1.x), rr = std::max(p0.x, p1.x), t = std::min(p0.y, p1.y),
                b = std::max(p0.y, p1.y);
    records_.push_back({"fill", color, 0, {l, t, rr - l, b - t}});
    // The loop bounds are deliberately wide and the centre test decides. An edge pair of 1.5 and
    // 3.5 paints pixels 1 and 2: centre 1.5 is in, centre 3.5 is out, so touching rectangles share
    // no pixel.
    for (int32_t y = std::max(0, int32_t(std::floor(t))); y < std::min(height_, int32_t(std::ceil(b)) + 1); ++y)
        for (int32_t x = std::max(0, int32_t(std::floor(l))); x < std::min(width_, int32_t(std::ceil(rr)) + 1); ++x)
            if (x + 0.5f >= l && x + 0.5f < rr && y + 0.5f >= t && y + 0.5f < b) Paint(x, y, color);
}

namespace {
std::vector<std::vector<PointF>> Transformed(const Path& path, const Matrix& m) {
    auto figures = path.Flatten();
    for (auto& fig : figures)
        for (PointF& p : fig) p = m.Apply(p);
    return figures;
}
}  // namespace

void Surface::FillPath(const Path& path, const Brush& brush) {
    const auto figures = Transformed(path, state_.transform);
    records_.push_back({"fillpath", brush.color, 0, {}, figures});
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (const auto& fig : figures)
        for (PointF p : fig) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
    if (l > r) return;
    for (int32_t y = std::max(0, int32_t(std::floor(t))); y <= std::min(height_ - 1, int32_t(std::ceil(b))); ++y)
        for (int32_t x = std::max(0, int32_t(std::floor(l))); x <= std::min(width_ - 1, int32_t(std::ceil(r))); ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            int winding = 0;
            // Non-zero winding: counts the edges to the right of the pixel centre, +1 where y
            // grows along the edge and -1 where it falls. The half-open y test counts a vertex
            // shared by two such edges once. An inner figure running the opposite way gives 1 - 1
            // = 0 and so cuts a hole.
            for (const auto& fig : figures)
                for (size_t i = 0; i < fig.size(); ++i) {
                    const PointF a = fig[i], c = fig[(i + 1) % fig.size()];
                    if (a.y <= py) {
                        if (c.y > py && (c.x - a.x) * (py - a.y) - (px - a.x) * (c.y - a.y) > 0) ++winding;
                    } else if (c.y <= py && (c.x - a.x) * (py - a.y) - (px - a.x) * (c.y - a.y) < 0) {
                        --winding;
                    }
                }
            if (winding != 0) Paint(x, y, brush.color);
        }
}

void Surface::StrokePath(const Path& path, const Pen& pen) {
    const auto figures = Transformed(path, state_.transform);
    records_.push_back({"stroke", pen.color, pen.width, {}, figures});
    // The points are already in device space but the pen width is not transformed, so a pen of
    // width 1 stays one pixel wide under any scale.
    const float half = pen.width / 2;
    // The dash position is kept outside the loops, so the pattern runs on over corners and from
    // one figure to the next.
    float dashLeft = pen.dashes.empty() ? 0 : pen.dashes[0];
    size_t dashIndex = 0;
    for (const auto& fig : figures)
        for (size_t i = 0; i + 1 < fig.size(); ++i) {
            PointF a = fig[i], c = fig[i + 1];
            // Solid segments are walked in one canonical direction, so that which pixel a centre
            // exactly on an edge belongs to does not depend on the way the path runs.
            if (pen.dashes.empty() && (c.x < a.x || (c.x == a.x && c.y < a.y))) std::swap(a, c);
            const float dx = c.x - a.x, dy = c.y - a.y, len = std::sqrt(dx * dx + dy * dy);
            // Repeated points give zero-length segments, which would divide by zero when the unit
            // direction is computed.
            if (len <= 0) continue;
            // Pieces of the segment that the dash pattern leaves on.
            std::vector<std::pair<float, float>> on;
            if (pen.dashes.empty()) {
                on.push_back({0.f, len});
            } else {
                // Even dash entries are drawn and odd ones are gaps. Dashes {4, 2} on a segment of
                // length 10 give pieces 0 to 4 and 6 to 10, and the next segment begins with the
                // gap.
                float s = 0;
                while (s < len) {
                    const float step = std::min(dashLeft, len - s);
                    if (dashIndex % 2 == 0) on.push_back({s, s + step});
                    s += step, dashLeft -= step;
                    if (dashLeft <= 0) dashIndex = (dashIndex + 1) % pen.dashes.size(), dashLeft = pen.dashes[dashIndex];
                }
            }
            const float ux = dx / len, uy = dy / len;
            const float l = std::min(a.x, c.x) - half - 1, r = std::max(a.x, c.x) + half + 1;
            const float t = std::min(a.y, c.y) - half - 1, b = std::max(a.y, c.y) + half + 1;
            for (int32_t y = std::max(0, int32_t(std::floor(t))); y <= std::min(height_ - 1, int32_t(std::ceil(b)));
                 ++y)
                for (int32_t x = std::max(0, int32_t(std::floor(l))); x <= std::min(width_ - 1, int32_t(std::ceil(r)));
                     ++x) {
                    // Expresses the pixel centre in the segment's own axes: distance along it and
                    // distance to its side. A line of width 1 along y = 2 has row 1 at across =
                    // -0.5, which is in, and row 2 at 0.5, which is out.
                    const float px = x + 0.5f - a.x, py = y + 0.5f - a.y;
                    const float along = px * ux + py * uy, across = -px * uy + py * ux;
                    // Butt ends; a pixel centre exactly on the far edge belongs to the next pixel.
                    if (across < -half || across >= half) continue;
                    bool inside = false;
                    for (auto [s0, s1] : on)
                        if (along >= s0 && along < s1) inside = true;
                    if (inside) Paint(x, y, pen.color);
                }
        }
}

void Surface::DrawImage(const Image& image, const RectF& dst, float opacity) {
    const PointF p0 = state_.transform.Apply({dst.left, dst.top});
    const PointF p1 = state_.transform.Apply({dst.left + dst.width, dst.top + dst.height});
    records_.push_back({"image", {}, 0, {p0.x, p0.y, p1.x - p0.x, p1.y - p0.y}});
    if (dst.width <= 0 || dst.height <= 0) return;
    const float l = std::min(p0.x, p1.x), r = std::max(p0.x, p1.x), t = std::min(p0.y, p1.y), b = std::max(p0.y, p1.y);
    for (int32_t y = std::max(0, int32_t(std::floor(t))); y < std::min(height_, int32_t(std::ceil(b)) + 1); ++y)
        for (int32_t x = std::max(0, int32_t(std::floor(l))); x < std::min(width_, int32_t(std::ceil(r)) + 1); ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            if (px < l || px >= r || py < t || py >= b) continue;
            // Back from device to image coordinates: the fraction along each device edge.
            const float fx = (px - p0.x) / (p1.x - p0.x), fy = (py - p0.y) / (p1.y - p0.y);
            // Nearest-pixel sampling: an image 2 wide drawn over 4 pixels has fractions 0.125,
            // 0.375, 0.625 and 0.875, giving columns 0, 0, 1, 1. Under a mirroring transform the
            // fraction still starts at the image's own left edge, so the picture flips. The clamp
            // catches rounding up to the width.
            const int32_t ix = std::clamp(int32_t(fx * image.Width()), 0, image.Width() - 1);
            const int32_t iy = std::clamp(int32_t(fy * image.Height()), 0, image.Height() - 1);
            const uint8_t* s = &image.Rgba()[(size_t(iy) * image.Width() + ix) * 4];
            Paint(x, y, {s[0] / 255.f, s[1] / 255.f, s[2] / 255.f, s[3] / 255.f * opacity});
        }
}

ColorF Surface::PixelAt(int32_t x, int32_t y) const {
    // Outside the picture reads the same as a pixel that was never painted.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    return pixels_[size_t(y) * width_ + x];
}

}  // namespace qelvui::drawbot
