// Test support of the aligner: the host stand-in's suites installed into the library's
// tables, and views cut from a real photograph (graf1.png of Debian's opencv-doc) with a known
// mapping between them.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligner/HostSuites.h"
#include "outside/talvowum/TalvoWum.h"

namespace panora::test {

inline const char* kPhotoPath = "/usr/share/doc/opencv-doc/examples/data/graf1.png";

// Copies the stand-in's 'core' and 'filt' tables into the library's and sets the batch size.
inline void install_stand_in(std::int32_t batch = 4) {
  const TwEntry* core = nullptr;
  const TwEntry* filt = nullptr;
  std::uint32_t core_count = 0, filt_count = 0;
  if (TwAcquireSuite(TW_SUITE_CORE, TW_CORE_VERSION, &core, &core_count) != TW_OK ||
      TwAcquireSuite(TW_SUITE_FILT, TW_FILT_VERSION, &filt, &filt_count) != TW_OK)
    throw std::runtime_error("the host stand-in offers no suites");
  install_host_suites({reinterpret_cast<const host_entry*>(core), core_count},
                      {reinterpret_cast<const host_entry*>(filt), filt_count});
  TwSetBatchSize(batch);
}

struct gray_photo {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(std::int32_t x, std::int32_t y) const {
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
  }
  // Bilinear sample; outside the photo the nearest edge pixel.
  double sample(double x, double y) const {
    x = std::fmin(std::fmax(x, 0.0), width - 1.0);
    y = std::fmin(std::fmax(y, 0.0), height - 1.0);
    const int x0 = std::min(int(x), width - 2), y0 = std::min(int(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
  }
};

// The photograph in 8-bit gray (libpng's own colour-to-gray conversion).
inline gray_photo load_photo(const char* path = kPhotoPath) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path))
    throw std::runtime_error(std::string("cannot read ") + path +
                             " (Debian's opencv-doc; scripts/setup-deps.sh installs it)");
  image.format = PNG_FORMAT_GRAY;
  gray_photo photo;
  photo.width = std::int32_t(image.width);
  photo.height = std::int32_t(image.height);
  photo.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, photo.pixels.data(), 0, nullptr))
    throw std::runtime_error(std::string("cannot decode ") + path);
  return photo;
}

struct view {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// The view's pixel (u, v) shows the photo's point origin + M (u - centre, v - centre) with
// M = R(angle) / scale about the view's centre; scale 1 and angle 0 cut the photo as it is.
struct view_mapping {
  double origin[2] = {0, 0};
  double scale = 1, angle = 0;
  std::int32_t width = 0, height = 0;

  void to_photo(double u, double v, double* q) const {
    const double du = u - (width - 1) / 2.0, dv = v - (height - 1) / 2.0;
    const double c = std::cos(angle) / scale, s = std::sin(angle) / scale;
    q[0] = origin[0] + c * du - s * dv;
    q[1] = origin[1] + s * du + c * dv;
  }
  void from_photo(const double* q, double* uv) const {
    const double dx = q[0] - origin[0], dy = q[1] - origin[1];
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    uv[0] = c * dx + s * dy + (width - 1) / 2.0;
    uv[1] = -s * dx + c * dy + (height - 1) / 2.0;
  }
  view cut(const gray_photo& photo) const {
    view out{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height))};
    for (std::int32_t v = 0; v < height; ++v)
      for (std::int32_t u = 0; u < width; ++u) {
        double q[2];
        to_photo(u, v, q);
        out.pixels[std::size_t(v) * std::size_t(width) + std::size_t(u)] =
            std::uint8_t(std::lround(photo.sample(q[0], q[1])));
      }
    return out;
  }
};

// A view of the photograph as a camera turned about the photo camera's centre would see it:
// the photo is the image of a camera of focal length `focal` whose principal point is
// `origin`; the view has the same focal length and rotation R = rodrigues(rotation_vector),
// which carries the view's rays into the photo camera's.
struct camera_view {
  double origin[2] = {0, 0};
  double focal = 400;
  double rotation_vector[3] = {0, 0, 0};
  std::int32_t width = 0, height = 0;

  void rotation(double* r) const {
    const double* w = rotation_vector;
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double k[3] = {t > 0 ? w[0] / t : 0, t > 0 ? w[1] / t : 0, t > 0 ? w[2] / t : 0};
    const double c = std::cos(t), s = std::sin(t);
    const double kx[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        r[3 * i + j] = (i == j ? c : 0) + s * kx[3 * i + j] + (1 - c) * k[i] * k[j];
  }
  void to_photo(double u, double v, double* q) const {
    double r[9];
    rotation(r);
    const double ray[3] = {u - (width - 1) / 2.0, v - (height - 1) / 2.0, focal};
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = r[3 * i] * ray[0] + r[3 * i + 1] * ray[1] + r[3 * i + 2] * ray[2];
    q[0] = origin[0] + focal * d[0] / d[2];
    q[1] = origin[1] + focal * d[1] / d[2];
  }
  view cut(const gray_photo& photo) const {
    view out{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height))};
    for (std::int32_t v = 0; v < height; ++v)
      for (std::int32_t u = 0; u < width; ++u) {
        double q[2];
        to_photo(u, v, q);
        out.pixels[std::size_t(v) * std::size_t(width) + std::size_t(u)] =
            std::uint8_t(std::lround(photo.sample(q[0], q[1])));
      }
    return out;
  }
};

// Where a point of view a lies in view b.
inline void map_between(const view_mapping& a, const view_mapping& b, const double* pa,
                        double* pb) {
  double q[2];
  a.to_photo(pa[0], pa[1], q);
  b.from_photo(q, pb);
}

}  // namespace panora::test
