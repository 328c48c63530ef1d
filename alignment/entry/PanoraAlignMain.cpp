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
#include <cstdio>
#include <string>
#include <vector>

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
  for (const std::string& path : paths) {
    try {
      const panora::gray_image image = panora::read_gray_image(path);
      if (session.add_image(image.pixels.data(), image.width, image.height, image.width,
                            &message) != panora::kAlignSucceeded)
        return fail(path + ": " + message);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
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
