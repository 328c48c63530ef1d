// panora_bounded_host CALLERS FIRST SECOND
//
// A host of the library, as small as one can be: it starts the library, aligns the two image
// files from CALLERS threads at once (a session each), ends the library and writes one line
// per caller to standard output, in the callers' order: "0 " and the result text, or the
// code and the message. Status 0 when every line was written, 1 when the library could not
// be started or an image not read (the reason on standard error), 2 for a wrong command line.
// The tests run it with its address space bounded before it starts (tests/PeakMemory.cpp),
// so that the bound holds already while the library loads.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alignment/entry/Align.h"
#include "alignment/entry/ImageFiles.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int callers = std::atoi(argv[1]);
  if (callers < 1 || callers > 64) return 2;
  std::string message;
  if (panora::start_alignment_library(&message) != panora::kAlignSucceeded) {
    std::fprintf(stderr, "start: %s\n", message.c_str());
    return 1;
  }
  std::vector<std::string> lines(std::size_t(callers), "no answer");
  panora::gray_image first, second;
  try {
    first = panora::read_gray_image(argv[2]);
    second = panora::read_gray_image(argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    panora::end_alignment_library();
    return 1;
  }
  const auto align = [&](std::string& line) {
    panora::alignment_session session;
    std::string why;
    for (const panora::gray_image* image : {&first, &second})
      if (session.add_image(image->pixels.data(), image->width, image->height, image->width,
                            &why) != panora::kAlignSucceeded) {
        line = "add_image: " + why;
        return;
      }
    const panora::align_outcome out = session.align_images({});
    line = std::to_string(out.code) + " " + (out.code == 0 ? out.text : out.message);
  };
  std::vector<std::thread> threads;
  for (std::string& line : lines) {
    try {
      threads.emplace_back(align, std::ref(line));
    } catch (const std::exception& e) {
      line = std::string("no thread for the caller: ") + e.what();
    }
  }
  for (std::thread& t : threads) t.join();
  panora::end_alignment_library();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
