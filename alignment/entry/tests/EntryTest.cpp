// The entry layer: image intake (halving, image files, and what reading a file costs), the
// codes of the C++ entry, the result text read back by its reader, and images of different
// sizes aligned into one group.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"
#include "alignment/entry/Align.h"
#include "alignment/entry/ImageFiles.h"
#include "alignment/entry/ResultText.h"
#include "alignment/entry/ShrinkImage.h"
#include "alignment/entry/tests/PerfectPairs.h"
#include "alignment/entry/tests/PngFiles.h"

namespace panora::test {
namespace {

// ---- intake ----------------------------------------------------------------------------------

TEST(ImageIntake, HalvedWhileASideExceeds760) {
  struct row {
    std::int32_t width, height, shrunk_width, shrunk_height;
    std::int16_t level;
  };
  for (const row r : {row{800, 640, 400, 320, 1}, row{1600, 1200, 400, 300, 2},
                      row{760, 760, 760, 760, 0}, row{761, 20, 380, 10, 1},
                      row{1523, 801, 380, 200, 2}, row{3000, 1, 3000, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << r.width << " x " << r.height);
    const std::vector<std::uint8_t> pixels(std::size_t(r.width) * std::size_t(r.height), 9);
    const shrunk_image s = ShrinkImage(pixels.data(), r.width, r.height, 0);
    EXPECT_EQ(s.width, r.shrunk_width);
    EXPECT_EQ(s.height, r.shrunk_height);
    EXPECT_EQ(s.scale_level, r.level);
    EXPECT_EQ(s.pixels.size(), std::size_t(r.shrunk_width) * std::size_t(r.shrunk_height));
  }
}

TEST(ImageIntake, EachSampleIsTheRoundedMeanOfItsBlock) {
  // 763 x 3 with rows 770 bytes apart: the last column and the last row are dropped.
  const std::int32_t w = 763, h = 3, stride = 770;
  std::vector<std::uint8_t> pixels(std::size_t(stride) * h, 200);
  const std::uint8_t blocks[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 1}, {0, 0, 1, 1}, {255, 255, 255, 254}};
  const std::uint8_t means[4] = {3, 0, 1, 255};
  for (int b = 0; b < 4; ++b) {
    pixels[std::size_t(2 * b)] = blocks[b][0];
    pixels[std::size_t(2 * b + 1)] = blocks[b][1];
    pixels[std::size_t(stride + 2 * b)] = blocks[b][2];
    pixels[std::size_t(stride + 2 * b + 1)] = blocks[b][3];
  }
  pixels[std::size_t(w - 1)] = 0;  // the dropped column
  const shrunk_image s = ShrinkImage(pixels.data(), w, h, stride);
  ASSERT_EQ(s.width, 381);
  ASSERT_EQ(s.height, 1);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(s.pixels[std::size_t(b)], means[b]) << b;
  EXPECT_EQ(s.pixels[380], 200);
  for (const auto& bad : {std::array<std::int32_t, 3>{0, 5, 0}, {5, -1, 0}, {5, 5, 4}})
    EXPECT_THROW(ShrinkImage(pixels.data(), bad[0], bad[1], bad[2]), std::invalid_argument);
  EXPECT_THROW(ShrinkImage(nullptr, 5, 5, 5), std::invalid_argument);
}

// An image's samples, to compare with the expected ones.
std::vector<std::uint8_t> samples(const gray_image& g) {
  return {g.pixels.begin(), g.pixels.end()};
}

std::string png_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                      const std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(ImageFiles, AColourPngBecomesGrayByRec601) {
  const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30,
                                         128, 128, 128, 0, 0, 0};
  const gray_image g = read_png(png_bytes(3, 2, PNG_FORMAT_RGB, rgb));
  ASSERT_EQ(g.width, 3);
  ASSERT_EQ(g.height, 2);
  // (299 R + 587 G + 114 B) / 1000, rounded.
  EXPECT_EQ(samples(g), (std::vector<std::uint8_t>{76, 150, 29, 124, 128, 0}));
  // Gray stays as it is; transparency lies over black.
  const gray_image y = read_png(png_bytes(2, 1, PNG_FORMAT_GA, {77, 255, 200, 0}));
  EXPECT_EQ(samples(y), (std::vector<std::uint8_t>{77, 0}));
  EXPECT_THROW(read_png("\x89PNG\r\n\x1a\n broken"), std::invalid_argument);
}

// The gray rule on every way a PNG can store its samples: each file reads as the 8-bit file
// of the same samples (16-bit samples v x 257 are v), whatever its gamma chunks say, with
// transparency laid over black on the stored values.
TEST(ImageFiles, EveryKindOfPngReadsAsTheEightBitFileOfItsSamples) {
  const std::vector<std::uint16_t> levels = {0, 16, 64, 128, 200, 240, 255, 1};
  const auto times257 = [](std::vector<std::uint16_t> v) {
    for (std::uint16_t& x : v) x = std::uint16_t(x * 257);
    return v;
  };
  const auto layout = [](std::uint32_t w, std::uint32_t h, int depth, int colour,
                       std::vector<std::uint16_t> samples) {
    png_layout s;
    s.width = w;
    s.height = h;
    s.depth = depth;
    s.colour = colour;
    s.samples = std::move(samples);
    return s;
  };
  const auto with_gamma = [](png_layout s, double gamma) {
    s.gamma = gamma;
    return s;
  };
  const auto interlaced = [](png_layout s) {
    s.interlaced = true;
    return s;
  };
  // Gray 200 at alpha 255, 128, 1 and 0; colours; their alphas.
  const std::vector<std::uint16_t> ga = {200, 255, 200, 128, 200, 1, 200, 0};
  const std::vector<std::uint16_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30};
  const std::vector<std::uint16_t> rgba = {255, 0, 0,   255, 0,  255, 0,  128,
                                           0,   0, 255, 1,   10, 200, 30, 0};
  // 9 x 9 levels (every pass of an interlaced file holds some), and 3 x 2 (some hold none).
  std::vector<std::uint16_t> square(81), small = {5, 250, 77, 0, 128, 33};
  for (std::size_t k = 0; k < square.size(); ++k) square[k] = std::uint16_t((k * 37) % 256);
  const png_layout gray8 = layout(8, 1, 8, PNG_COLOR_TYPE_GRAY, levels);
  png_layout srgb = gray8;
  srgb.srgb = true;
  png_layout palette = layout(4, 1, 4, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 3});
  palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 200, 30}};
  palette.palette_alpha = {255, 128, 1, 0};
  png_layout key = layout(4, 1, 8, PNG_COLOR_TYPE_GRAY, {200, 90, 200, 7});
  key.key = png_color_16{0, 0, 0, 0, 200};
  struct row {
    const char* name;
    png_layout file, as;  // the file, and the 8-bit file it reads as
  };
  const row rows[] = {
      {"gray 16-bit", layout(8, 1, 16, PNG_COLOR_TYPE_GRAY, times257(levels)), gray8},
      {"gray 16-bit, gamma 1/2.2",
       with_gamma(layout(8, 1, 16, PNG_COLOR_TYPE_GRAY, times257(levels)), 1 / 2.2), gray8},
      {"gray, gamma 1.0", with_gamma(gray8, 1.0), gray8},
      {"gray, sRGB", srgb, gray8},
      {"gray 4-bit", layout(3, 1, 4, PNG_COLOR_TYPE_GRAY, {0, 7, 15}),
       layout(3, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 119, 255})},
      {"gray 1-bit", layout(2, 1, 1, PNG_COLOR_TYPE_GRAY, {1, 0}),
       layout(2, 1, 8, PNG_COLOR_TYPE_GRAY, {255, 0})},
      {"gray and alpha 16-bit", layout(4, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, times257(ga)),
       layout(4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, ga)},
      {"gray and alpha, gamma 1.0", with_gamma(layout(4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, ga), 1.0),
       layout(4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, ga)},
      {"gray with a colour key", key,
       layout(4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {200, 0, 90, 255, 200, 0, 7, 255})},
      {"RGB 16-bit, gamma 1.0", with_gamma(layout(4, 1, 16, PNG_COLOR_TYPE_RGB, times257(rgb)), 1.0),
       layout(4, 1, 8, PNG_COLOR_TYPE_RGB, rgb)},
      {"RGBA 16-bit", layout(4, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, times257(rgba)),
       layout(4, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba)},
      {"palette with alphas", palette, layout(4, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba)},
      {"interlaced 16-bit 9 x 9", interlaced(layout(9, 9, 16, PNG_COLOR_TYPE_GRAY, times257(square))),
       layout(9, 9, 8, PNG_COLOR_TYPE_GRAY, square)},
      {"interlaced 3 x 2", interlaced(layout(3, 2, 8, PNG_COLOR_TYPE_GRAY, small)),
       layout(3, 2, 8, PNG_COLOR_TYPE_GRAY, small)},
      {"interlaced 1 x 1", interlaced(layout(1, 1, 8, PNG_COLOR_TYPE_GRAY, {42})),
       layout(1, 1, 8, PNG_COLOR_TYPE_GRAY, {42})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const gray_image got = read_png(png_file(r.file)), want = read_png(png_file(r.as));
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(samples(got), samples(want));
  }
  // The 8-bit files themselves: gray as stored; colour by the Rec. 601 weights; gray x alpha
  // over 255 (a colour's weighted sum times alpha), rounded once, halves up.
  EXPECT_EQ(samples(read_png(png_file(gray8))),
            (std::vector<std::uint8_t>{0, 16, 64, 128, 200, 240, 255, 1}));
  EXPECT_EQ(samples(read_png(png_file(layout(4, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, ga)))),
            (std::vector<std::uint8_t>{200, 100, 1, 0}));
  EXPECT_EQ(samples(read_png(png_file(layout(4, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba)))),
            (std::vector<std::uint8_t>{76, 75, 0, 0}));
  // 16 bits to 8: round(s x 255 / 65535).
  EXPECT_EQ(samples(read_png(
                png_file(layout(6, 1, 16, PNG_COLOR_TYPE_GRAY, {0, 128, 129, 32767, 32768, 65535})))),
            (std::vector<std::uint8_t>{0, 0, 1, 127, 128, 255}));
}

// The size of the address space the process maps, in bytes.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// read_png in a child process whose address space may grow by `budget` bytes beyond what it
// maps at the start: what it read ("W x H"), the text of its refusal, or "out of memory".
std::string read_png_within(const std::string& bytes, std::uint64_t budget) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::string said;
    const rlimit bound{mapped_bytes() + budget, mapped_bytes() + budget};
    if (setrlimit(RLIMIT_AS, &bound) != 0) {
      said = "no limit";
    } else {
      try {
        const gray_image g = read_png(bytes);
        said = std::to_string(g.width) + " x " + std::to_string(g.height);
      } catch (const std::bad_alloc&) {
        said = "out of memory";
      } catch (const std::exception& e) {
        said = e.what();
      }
    }
    const ssize_t written = write(channel[1], said.data(), said.size());
    _exit(written == ssize_t(said.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, std::size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "the child failed";
}

// A PNG costs memory for what it holds, not for what its header announces: a 300 kB file whose
// header says 16384 x 16384 pixels, with a few valid rows and random bytes after them, is
// refused within 48 MB (it took 794 MB when a buffer of the header's size was made first), and
// a valid one of zeros is read within its one byte a pixel and a little (it took 1 GB).
TEST(ImageFiles, APngCostsTheMemoryOfWhatItHolds) {
  constexpr std::uint64_t kMB = 1 << 20;
  struct row {
    const char* name;
    std::string file;
  };
  const row lies[] = {
      {"gray", lying_png(16384, 16384, false, 300000)},
      {"gray, interlaced", lying_png(16384, 16384, false, 300000, 1)},
      {"16-bit RGBA", lying_png(6144, 6144, true, 300000)},
  };
  for (const row& r : lies) {
    SCOPED_TRACE(r.name);
    const std::string said = read_png_within(r.file, 48 * kMB);
    EXPECT_EQ(said.rfind("PNG: ", 0), 0u) << said;
  }
  const std::string zeros = zero_png(16384, 16384);
  EXPECT_LT(zeros.size(), 300000u);
  EXPECT_EQ(read_png_within(zeros, 256 * kMB + 24 * kMB), "16384 x 16384");
}

TEST(ImageFiles, APngWhoseDataCannotHoldItsImageIsRefusedBeforeItsPixels) {
  // 68 bytes that announce 16384 x 16384 pixels: deflate packs at most 1032 bytes into one,
  // so 768 MB of pixels need some 780 kB of data.
  const std::string bomb = png_header_bomb();
  ASSERT_EQ(bomb.size(), 68u);
  try {
    read_png(bomb);
    ADD_FAILURE() << "the bomb was read";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("11 bytes of image data, too few for 16384 x 16384"),
              std::string::npos)
        << e.what();
  }
  // The bound leaves room for the best compression there is: a black image of 2048 x 2048
  // (1/1000 of its pixels' size as libpng writes it) is read as it is.
  const gray_image black = read_png(png_bytes(2048, 2048, PNG_FORMAT_GRAY,
                                               std::vector<std::uint8_t>(2048 * 2048, 0)));
  EXPECT_EQ(black.width, 2048);
  EXPECT_EQ(samples(black), std::vector<std::uint8_t>(2048 * 2048, 0));
}

TEST(ImageFiles, BinaryPgmWithCommentsAndWideSamples) {
  const std::string narrow = std::string("P5\n# a comment\n3 1\n255\n") + "\x01\x80\xff";
  EXPECT_EQ(samples(read_pgm(narrow)), (std::vector<std::uint8_t>{1, 128, 255}));
  // Maximum 1023: two bytes each, scaled to 0-255 and rounded; above the maximum counts as it.
  const std::string wide = std::string("P5 2 2 1023 ") + std::string("\x00\x00\x03\xff\x02\x00\xff\xff", 8);
  const gray_image w = read_pgm(wide);
  EXPECT_EQ(w.width, 2);
  EXPECT_EQ(samples(w), (std::vector<std::uint8_t>{0, 255, 128, 255}));
  for (const std::string bad : {"P6 1 1 255 x", "P5 1 1 0 x", "P5 2 2 255 abc", "P5 0 1 255 ",
                                "P5 1 1 255", "P5 1 1 70000 xx", "P5 99999999 99999999 255 x",
                                "P5x1 1 255 x", "P5 1 # unfinished"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read_pgm(bad), std::invalid_argument);
  }
  EXPECT_THROW(read_gray_image("no-such-file.png"), std::runtime_error);
}

// ---- codes and the result text -----------------------------------------------------------------

class Entry : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(start_alignment_library(), kAlignSucceeded); }
  void TearDown() override { end_alignment_library(); }
};

void expect_empty_result(const std::string& text) {
  const alignment_result r = read_result_text(text);
  EXPECT_TRUE(r.sheet_ids.empty());
  EXPECT_TRUE(r.renderable.empty());
  EXPECT_TRUE(r.group_counts.empty());
  EXPECT_TRUE(r.reference_sheet_ids.empty());
  EXPECT_TRUE(r.transform_types.empty());
  EXPECT_TRUE(r.connectivity.empty());
  EXPECT_TRUE(r.transforms.empty());
}

TEST_F(Entry, CodesForTooFewImagesBlackImagesAndATinyCapacity) {
  alignment_session session;
  const std::vector<std::uint8_t> black(64 * 48, 0);
  ASSERT_EQ(session.add_image(black.data(), 64, 48), kAlignSucceeded);
  align_outcome one = session.align_images({});
  EXPECT_EQ(one.code, kAlignTooFewImages);
  expect_empty_result(one.text);

  ASSERT_EQ(session.add_image(black.data(), 64, 48), kAlignSucceeded);
  align_outcome two = session.align_images({});
  EXPECT_EQ(two.code, kAlignSucceeded) << two.message;
  expect_empty_result(two.text);
  // Both are left out, by their places in the list, and so said.
  ASSERT_EQ(two.left_out.size(), 2u);
  EXPECT_EQ(two.left_out[0].list_index, 0);
  EXPECT_EQ(two.left_out[1].list_index, 1);
  EXPECT_EQ(two.left_out[1].reason, "every pixel is black");
  EXPECT_EQ(session.align_images({1, false}).code, kAlignSucceeded);

  align_request tiny;
  tiny.capacity = 10;
  const align_outcome small = session.align_images(tiny);
  EXPECT_EQ(small.code, kAlignOutOfMemory);
  EXPECT_TRUE(small.text.empty());

  // A refused image leaves the list as it was.
  std::string message;
  EXPECT_EQ(session.add_image(black.data(), 64, 0, 0, &message), kAlignFailed);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(session.image_count(), 2u);
  session.reset_images();
  EXPECT_EQ(session.image_count(), 0u);
}

TEST_F(Entry, FailuresAnswerACodeWithTheirMessage) {
  const gray_photo photo = load_photo();
  alignment_session session;
  ASSERT_EQ(session.add_image(photo.pixels.data(), photo.width, photo.height), kAlignSucceeded);
  ASSERT_EQ(session.add_image(photo.pixels.data(), photo.width, photo.height), kAlignSucceeded);
  EXPECT_EQ(session.image(1).list_index, 1);
  EXPECT_EQ(session.image(1).scale_level, 1);
  // Without the host's suites, and with a transformation type the aligner knows not.
  end_alignment_library();
  const align_outcome stopped = session.align_images({});
  EXPECT_EQ(stopped.code, kAlignFailed);
  EXPECT_NE(stopped.message.find("filt"), std::string::npos) << stopped.message;
  EXPECT_TRUE(stopped.text.empty());
  ASSERT_EQ(start_alignment_library(), kAlignSucceeded);
  const align_outcome unknown = session.align_images({10, false});
  EXPECT_EQ(unknown.code, kAlignFailed);
  EXPECT_EQ(unknown.message, "TransformationTypeToHomographyType(): unknown input type");
}

TEST(ResultText, TheReaderReadsBackEveryListAndTransformKind) {
  alignment_options o;
  o.sheet_ids = {3, 0, 1, 2, 7};
  o.renderable = {true, false, true, true, false};
  o.group_counts = {4, 1};
  o.reference_sheet_ids = {0, 7};
  o.transform_types = {0, 1};
  dense_matrix<std::int32_t> c(4, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) c(i, j) = (i + j) % 2;
  o.connectivity.push_back(c);
  o.connectivity.emplace_back(1, 1);
  o.connectivity[1](0, 0) = 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  o.transforms.push_back(std::make_unique<DistortTransform>(RealRect{0, 0, 480, 640}, 0.1, -2.5,
                                                            1e-310, 1.0 / 3, inf, -inf, nan, 7));
  const SimpleCameraParameters camera(812.25, 811.5, 319.5, 239.5, 0.01, -0.002);
  const double rotation[9] = {0.8, 0, 0.6, 0, 1, 0, -0.6, 0, 0.8};
  o.transforms.push_back(
      std::make_unique<CylindricalTransform>(camera, rotation, 812.25, 811.5, -0.125, 1e20, -3));
  const double matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.000000000000002};
  const double terms[6] = {480, 640, 320.5, 240.25, 1e-7, -3e-14};
  o.transforms.push_back(std::make_unique<DistortRd2Transform>(matrix, terms));
  o.transforms.push_back(std::make_unique<SphericalTransform>());
  o.transforms.push_back(nullptr);

  const std::string text = result_text(o);
  const alignment_result r = read_result_text(text);
  EXPECT_EQ(r.sheet_ids, o.sheet_ids);
  EXPECT_EQ(r.renderable, o.renderable);
  EXPECT_EQ(r.group_counts, o.group_counts);
  EXPECT_EQ(r.reference_sheet_ids, o.reference_sheet_ids);
  EXPECT_EQ(r.transform_types, o.transform_types);
  ASSERT_EQ(r.connectivity.size(), 2u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(r.connectivity[0][std::size_t(i)][std::size_t(j)], (i + j) % 2);
  EXPECT_EQ(r.connectivity[1], (std::vector<std::vector<std::int32_t>>{{1}}));
  ASSERT_EQ(r.transforms.size(), 5u);
  const auto same = [](double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
  };
  const result_transform& d = *r.transforms[0];
  EXPECT_EQ(d.kind, 2);
  EXPECT_EQ(d.rect, (std::array<double, 4>{0, 0, 480, 640}));
  const double corners[8] = {0.1, -2.5, 1e-310, 1.0 / 3, inf, -inf, nan, 7};
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(same(d.corners[std::size_t(k)], corners[k])) << k;
  const result_transform& cyl = *r.transforms[1];
  EXPECT_EQ(cyl.kind, 7);
  EXPECT_EQ(cyl.camera, (std::array<double, 6>{812.25, 811.5, 319.5, 239.5, 0.01, -0.002}));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(cyl.rotation[std::size_t(k)], rotation[k]);
  EXPECT_EQ(cyl.scale, (std::array<double, 2>{812.25, 811.5}));
  EXPECT_EQ(cyl.phase_range, -0.125);
  EXPECT_EQ(cyl.shift, (std::array<double, 2>{1e20, -3}));
  const result_transform& rd = *r.transforms[2];
  EXPECT_EQ(rd.kind, 11);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(rd.matrix[std::size_t(k)], matrix[k]);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(rd.terms[std::size_t(k)], terms[k]);
  EXPECT_EQ(r.transforms[3]->kind, 14);
  EXPECT_FALSE(r.transforms[4].has_value());
  // Shortest round-trip numbers.
  EXPECT_NE(text.find("\"phaseRange\":-0.125,"), std::string::npos);
  EXPECT_NE(text.find("9.000000000000002]"), std::string::npos);
  EXPECT_NE(text.find("\"renderable\":[true,false,true,true,false]"), std::string::npos);
}

TEST(ResultText, TheReaderRefusesWhatIsNotAResult) {
  const std::string good = R"({"sheetID":[0],"renderable":[false],"groupCount":[1],"refSheetID":[0],)"
                           R"("transformType":[0],"connectivity":[[[1]]],"transforms":[null]})";
  EXPECT_NO_THROW(read_result_text(" \n" + good + "\n"));
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  for (const std::string& bad :
       {std::string(""), std::string("[]"), good + "x", good.substr(0, good.size() - 1),
        replaced("\"sheetID\":[0]", "\"sheetID\":[0.5]"),
        replaced("\"sheetID\":[0]", "\"sheetID\":[2147483648]"),
        replaced("[false]", "[0]"), replaced("[false]", "[false,true]"),
        replaced("\"groupCount\":[1]", "\"groupCount\":[2]"),
        replaced("[[[1]]]", "[[[1,1]]]"), replaced("[null]", "[{\"kind\":3}]"),
        replaced("[null]", "[{\"kind\":14,\"extra\":1}]"),
        replaced("[null]", "[{\"kind\":2,\"rect\":[0,0,1],\"corners\":[[0,0],[0,0],[0,0],[0,0]]}]"),
        replaced("\"refSheetID\"", "\"sheetID\""), replaced("\"refSheetID\"", "\"refSheetId\""),
        replaced("[0],\"connectivity\"", "[01e],\"connectivity\""),
        replaced("\"sheetID\"", "\"sheet\\ID\""), std::string(100, '[') + std::string(100, ']')}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(read_result_text(bad), std::invalid_argument);
  }
}

// ---- images of different sizes -----------------------------------------------------------------

TEST_F(Entry, ImagesOfDifferentSizesKeepTheirOwnOutlines) {
  // The whole photograph (800 x 640, halved once) and a 500 x 400 crop of it from (150, 120)
  // (kept as it is): the crop's transform outlines 500 x 400 pixels and lands at the crop's
  // place in the photograph's full-resolution pixels.
  const gray_photo photo = load_photo();
  const std::int32_t cw = 500, ch = 400, ox = 150, oy = 120;
  std::vector<std::uint8_t> crop(std::size_t(cw) * ch);
  for (std::int32_t y = 0; y < ch; ++y)
    for (std::int32_t x = 0; x < cw; ++x)
      crop[std::size_t(y) * cw + std::size_t(x)] = photo.at(x + ox, y + oy);
  alignment_session session;
  ASSERT_EQ(session.add_image(photo.pixels.data(), photo.width, photo.height), kAlignSucceeded);
  ASSERT_EQ(session.add_image(crop.data(), cw, ch), kAlignSucceeded);
  const align_outcome out = session.align_images({});
  ASSERT_EQ(out.code, kAlignSucceeded) << out.message;
  const alignment_result r = read_result_text(out.text);
  ASSERT_EQ(r.group_counts, (std::vector<std::int32_t>{2}));
  ASSERT_EQ(r.reference_sheet_ids, (std::vector<std::int32_t>{0}));
  EXPECT_FALSE(r.transforms[0].has_value());
  ASSERT_TRUE(r.transforms[1].has_value());
  const result_transform& t = *r.transforms[1];
  ASSERT_EQ(t.kind, 2);
  EXPECT_EQ(t.rect, (std::array<double, 4>{0, 0, 400, 500}));
  const double corners[4][2] = {{0, 0}, {500, 0}, {500, 400}, {0, 400}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(t.corners[std::size_t(2 * k)], corners[k][0] + ox, 1.5) << k;
    EXPECT_NEAR(t.corners[std::size_t(2 * k + 1)], corners[k][1] + oy, 1.5) << k;
  }
}

// ---- threads -----------------------------------------------------------------------------------

// Five images in two batches (the photograph, two views warped from it, the wall photographed
// from another side, and noise) give the same result text, to the byte, on one thread and on
// many, in either mode.
TEST_F(Entry, TheResultTextOfManyThreadsIsThatOfOne) {
  const gray_photo photo = load_photo();
  const gray_photo wall = load_photo("/usr/share/doc/opencv-doc/examples/data/graf3.png");
  std::vector<gray_photo> images = {photo, wall};
  for (const perfect_pair& p : perfect_pairs())
    if (images.size() < 4) images.push_back(gray_photo{p.width, p.height, p.render(photo)});
  std::vector<std::uint8_t> noise(300 * 200);
  for (std::size_t k = 0; k < noise.size(); ++k) noise[k] = std::uint8_t((k * 2654435761u) >> 13);
  images.push_back(gray_photo{300, 200, noise});
  alignment_session session;
  for (const gray_photo& g : images)
    ASSERT_EQ(session.add_image(g.pixels.data(), g.width, g.height), kAlignSucceeded);
  for (const std::int32_t type : {-1, 1}) {
    SCOPED_TRACE(type);
    const auto text = [&](int threads) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                      std::size_t(threads));
      const align_outcome out = session.align_images({type, false});
      EXPECT_EQ(out.code, kAlignSucceeded) << out.message;
      return out.text;
    };
    const std::string one = text(1);
    const std::vector<std::int32_t> groups = read_result_text(one).group_counts;
    EXPECT_GE(*std::max_element(groups.begin(), groups.end()), 3) << one;
    EXPECT_EQ(text(8), one);
  }
}

}  // namespace
}  // namespace panora::test
