// panora-align [--rotation] [--distortion] IMAGE...
//
// Aligns photographs (PNG or binary PGM files, read by the stream; colour is taken as gray)
// and prints the result text (ResultText.h) on standard output. A folder, pipe, device or
// socket is named on standard error and left out, unread. Every image the alignment leaves
// out (aligned with no other: all black or all white, too small or too plain to align,
// sharing too few features with the others, the same view as another in rotation mode) is
// named on standard error with the reason. Exit status 0 when at least two images were
// aligned into one group; 1 when an image cannot be read, memory runs out, the alignment
// fails, or no two images could be aligned (the reason on standard error, one line; in the
// last case the result text is still printed); 2 for a wrong command line. The work is shared
// out over the cores the program may run on, as many as its address space holds when it is
// bounded.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "alignment/entry/Align.h"
#include "alignment/entry/ImageFiles.h"
#include "alignment/entry/ThreadBudget.h"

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

// The address-space bound, for a message about memory running out; empty when there is none.
std::string bound_text() {
  rlimit r{};
  if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return "";
  return " within the address space of " + std::to_string(r.rlim_cur >> 20) + " MB it may use";
}

std::string meaning(const panora::align_outcome& outcome) {
  switch (outcome.code) {
    case panora::kAlignTooFewImages: return "fewer than two images to align";
    case panora::kAlignOutOfMemory:
      return "out of memory" +
             (outcome.message.empty() || outcome.message == "out of memory"
                  ? bound_text()
                  : " (" + outcome.message + ")");
    default: return "the alignment failed: " + outcome.message;
  }
}

int run(int argc, char** argv) {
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
  // announce at most the largest image taken together (a larger one alone), at most
  // kWaveFiles of them, so that the images in memory at once never hold more pixels than one
  // such image and the open files stay few. Each wave's images are then added in order; the
  // first file in order that cannot be read is the one named.
  constexpr std::size_t kWaveFiles = 64;
  struct pending {
    std::optional<panora::image_file> file;
    panora::gray_image image;
    std::exception_ptr failure;
  };
  const auto out_of_memory = [](const std::string& path) {
    return fail(path + ": out of memory while reading it" + bound_text());
  };
  std::vector<pending> wave;
  std::uint64_t wave_pixels = 0;
  std::vector<std::string> taken;  // the files given to the session, in its order
  const auto add_wave = [&]() -> int {
    // On the alignment's thread budget too.
    panora::run_within_thread_budget([&] {
      tbb::parallel_for(std::size_t(0), wave.size(), [&](std::size_t k) {
        try {
          wave[k].image = wave[k].file->decode();
        } catch (...) {
          wave[k].failure = std::current_exception();
        }
      });
    });
    for (pending& p : wave) {
      const std::string& path = p.file->path();
      try {
        if (p.failure) std::rethrow_exception(p.failure);
        if (session.add_image(p.image.pixels.data(), p.image.width, p.image.height, p.image.width,
                              &message) != panora::kAlignSucceeded)
          return message == "out of memory" ? out_of_memory(path) : fail(path + ": " + message);
      } catch (const std::bad_alloc&) {
        return out_of_memory(path);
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
    pending next;
    try {
      next.file.emplace(path);
    } catch (const panora::not_a_regular_file& e) {
      std::fprintf(stderr, "panora-align: %s: left out: %s, not an image file\n", path.c_str(),
                   e.kind().c_str());
      continue;
    } catch (const std::bad_alloc&) {
      if (const int failed = add_wave()) return failed;
      return out_of_memory(path);
    } catch (const std::exception& e) {
      if (const int failed = add_wave()) return failed;
      return fail(e.what());
    }
    const std::uint64_t pixels = next.file->announced_pixels();
    if (!wave.empty() &&
        (wave_pixels + pixels > panora::kLargestImagePixels || wave.size() == kWaveFiles))
      if (const int failed = add_wave()) return failed;
    wave_pixels += pixels;
    wave.push_back(std::move(next));
    taken.push_back(path);
  }
  if (const int failed = add_wave()) return failed;
  const panora::align_outcome outcome = session.align_images(request);
  if (outcome.code != panora::kAlignSucceeded) return fail(meaning(outcome));
  for (const panora::left_out_image& image : outcome.left_out)
    std::fprintf(stderr, "panora-align: %s: left out: %s\n",
                 taken.at(std::size_t(image.list_index)).c_str(), image.reason.c_str());
  std::fwrite(outcome.text.data(), 1, outcome.text.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0) return fail("cannot write the result");
  return outcome.aligned ? 0 : fail("no two images could be aligned");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail("out of memory" + bound_text());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
