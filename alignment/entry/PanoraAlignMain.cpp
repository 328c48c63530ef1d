// panora-align [--rotation] [--distortion] IMAGE...
//
// Aligns photographs (PNG or binary PGM; colour is taken as gray) and prints the result text
// (ResultText.h) on standard output. Every image the alignment leaves out (aligned with no
// other: all black or all white, too small or too plain to align, sharing too few features
// with the others) is named on standard error with the reason. Exit status 0 when at least two
// images were aligned into one group; 1 when an image cannot be read, the alignment fails, or
// no two images could be aligned (the reason on standard error; in the last case the result
// text is still printed); 2 for a wrong command line. The work is shared out over the cores
// the program may run on.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "alignment/entry/Align.h"
#include "alignment/entry/ImageFiles.h"

namespace {

int usage() {
  std::fputs("usage: panora-align [--rotation] [--distortion] IMAGE...\n"
             "  --rotation    align as views of a camera turning about one point\n"
             "                (default: as views of one plane)\n"
             "  --distortion  also estimate lens distortion\n",
             stderr);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "panora-align: %s\n", text.c_str());
  return 1;
}

std::string meaning(const panora::align_outcome& outcome) {
  switch (outcome.code) {
    case panora::kAlignTooFewImages: return "fewer than two images to align";
    case panora::kAlignOutOfMemory:
      return "out of memory" + (outcome.message.empty() ? "" : " (" + outcome.message + ")");
    default: return "the alignment failed: " + outcome.message;
  }
}

}  // namespace

int main(int argc, char** argv) {
  panora::align_request request;
  std::vector<std::string> paths;
  bool options_end = false;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && a == "--rotation") {
      request.transformation_type = 1;
    } else if (!options_end && a == "--distortion") {
      request.distortion = true;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      return usage();
    } else {
      paths.push_back(a);
    }
  }
  if (paths.empty()) return usage();

  std::string message;
  if (panora::start_alignment_library(&message) != panora::kAlignSucceeded) return fail(message);
  struct library_end {
    ~library_end() { panora::end_alignment_library(); }
  } end;
  panora::alignment_session session;
  // The files are decoded a wave at a time, side by side: consecutive files whose headers
  // announce at most the largest image taken together (a larger one alone), so that the
  // images in memory at once never hold more pixels than one such image. Each wave's images
  // are then added in order; the first file in order that cannot be read is the one named.
  struct pending {
    std::string path, bytes;
    panora::gray_image image;
    std::exception_ptr failure;
  };
  std::vector<pending> wave;
  std::uint64_t wave_pixels = 0;
  const auto add_wave = [&]() -> int {
    tbb::parallel_for(std::size_t(0), wave.size(), [&](std::size_t k) {
      try {
        wave[k].image = panora::decode_image_file(wave[k].path, wave[k].bytes);
      } catch (...) {
        wave[k].failure = std::current_exception();
      }
      wave[k].bytes = std::string();
    });
    for (pending& p : wave) {
      try {
        if (p.failure) std::rethrow_exception(p.failure);
        if (session.add_image(p.image.pixels.data(), p.image.width, p.image.height, p.image.width,
                              &message) != panora::kAlignSucceeded)
          return fail(p.path + ": " + message);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
      p.image = panora::gray_image();
    }
    wave.clear();
    wave_pixels = 0;
    return 0;
  };
  for (const std::string& path : paths) {
    pending next{path, {}, {}, {}};
    try {
      next.bytes = panora::read_image_file(path);
    } catch (const std::exception& e) {
      if (const int failed = add_wave()) return failed;
      return fail(e.what());
    }
    const std::uint64_t pixels = panora::announced_pixels(next.bytes);
    if (!wave.empty() && wave_pixels + pixels > panora::kLargestImagePixels)
      if (const int failed = add_wave()) return failed;
    wave_pixels += pixels;
    wave.push_back(std::move(next));
  }
  if (const int failed = add_wave()) return failed;
  const panora::align_outcome outcome = session.align_images(request);
  if (outcome.code != panora::kAlignSucceeded) return fail(meaning(outcome));
  for (const panora::left_out_image& image : outcome.left_out)
    std::fprintf(stderr, "panora-align: %s: left out: %s\n",
                 paths.at(std::size_t(image.list_index)).c_str(), image.reason.c_str());
  std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0) return fail("cannot write the result");
  return outcome.aligned ? 0 : fail("no two images could be aligned");
}
