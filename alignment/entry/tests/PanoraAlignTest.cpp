// The panora-align program from end to end: graf1.png and a second view made here from it
// under a known projective homography (a strong change of viewpoint, bilinear resampling, a
// change of brightness and noise) form one group whose transform puts the view's corners
// where the homography does; the program's answers to wrong command lines and files; and the
// program as launchers start it (through the dynamic loader, under valgrind).
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"
#include "alignment/entry/ResultText.h"
#include "alignment/entry/tests/PerfectPairs.h"
#include "alignment/entry/tests/PngFiles.h"
#include "alignment/entry/tests/ProgramRuns.h"
#include "alignment/entry/tests/ProjectiveView.h"
#include "platform/testsupport/Processes.h"
#include "platform/testsupport/TempDir.h"

namespace panora::test {
namespace {

// Runs the program with the arguments (tests/ProgramRuns.h), its address space bounded to
// address_space_mb megabytes when that is not 0.
run_result run_program(const std::vector<std::string>& arguments,
                       std::uint64_t address_space_mb = 0) {
  std::vector<std::string> command = {PANORA_ALIGN_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_program_in_child(command, {address_space_mb, {}});
}

void write_png(const std::string& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint8_t>& gray) {
  // Written in colour (gray in every channel), so that the program's colour path reads it.
  std::vector<std::uint8_t> rgb;
  for (std::uint8_t v : gray) rgb.insert(rgb.end(), {v, v, v});
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = std::uint32_t(width);
  image.height = std::uint32_t(height);
  image.format = PNG_FORMAT_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
}

TEST(PanoraAlign, AlignsAPhotographWithAViewFromAnotherAngle) {
  // The plane seen turned about a vertical axis and from nearer: G in photograph pixels.
  const projective_view view = graf1_second_view();
  const gray_photo photo = load_photo();
  const std::string view_path = (suite::test::testFolder() / "view.png").string();
  write_png(view_path, view.width, view.height, view.render(photo));

  const run_result r = run_program({kPhotoPath, view_path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a success says nothing on standard error
  const alignment_result result = read_result_text(r.out);
  ASSERT_EQ(result.group_counts, (std::vector<std::int32_t>{2}));
  ASSERT_EQ(result.sheet_ids, (std::vector<std::int32_t>{0, 1}));
  ASSERT_EQ(result.reference_sheet_ids, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(result.renderable, (std::vector<bool>{true, true}));
  ASSERT_TRUE(result.transforms[1].has_value());
  const result_transform& t = *result.transforms[1];
  ASSERT_EQ(t.kind, 2);
  EXPECT_EQ(t.rect, (std::array<double, 4>{0, 0, 640, 800}));
  const double corners[4][2] = {{0, 0}, {800, 0}, {800, 640}, {0, 640}};
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    double want[2];
    view.to_photo(corners[k][0], corners[k][1], want);
    const double d = std::hypot(t.corners[std::size_t(2 * k)] - want[0],
                                t.corners[std::size_t(2 * k + 1)] - want[1]);
    sum += d;
    SCOPED_TRACE(k);
    EXPECT_LT(d, 6);
  }
  EXPECT_LT(sum / 4, 3);
}

// The second image's transform of a two-image run, as the homography it describes from that
// image's pixels into the first image's.
homography3 answer_of(const run_result& r, double width, double height) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const alignment_result result = read_result_text(r.out);
  EXPECT_EQ(result.group_counts, (std::vector<std::int32_t>{2}));
  homography3 h;
  if (!second_image_homography(result, width, height, h)) {
    ADD_FAILURE() << "no distort transform for the second image:\n" << r.out;
    return {};
  }
  EXPECT_EQ(result.transforms[1]->rect, (std::array<double, 4>{0, 0, height, width}));
  return h;
}

// A photograph and views of it warped by known homographies, nothing else changed, aligned in
// both orders: the view's corners land on the photo where the homography puts them, within a
// bound per kind of view (measured 0.20, 0.22, 0.48, 0.45 and 0.78 pixels), and the two orders'
// answers are each other's inverse. The photo (800 x 640) is halved before its features are
// found, so one of its working pixels is two of its own; the views that are stretched unevenly
// (the walls) scatter their features' positions more, since the detector's round features do
// not follow such a stretch.
TEST(PanoraAlign, PerfectPairsAlignInEitherOrderWithInverseAnswers) {
  const gray_photo photo = load_photo();
  const std::string photo_path = (suite::test::testFolder() / "photo.png").string();
  write_png(photo_path, photo.width, photo.height, photo.pixels);
  const std::vector<perfect_pair> pairs = perfect_pairs();
  const double bound[] = {0.4, 0.4, 0.7, 0.7, 1.1};
  ASSERT_EQ(pairs.size(), std::size(bound));
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const perfect_pair& pair = pairs[k];
    SCOPED_TRACE(pair.name);
    const std::string view_path = (suite::test::testFolder() / "view.png").string();
    write_png(view_path, pair.width, pair.height, pair.render(photo));
    const homography3 forward =
        answer_of(run_program({photo_path, view_path}), pair.width, pair.height);
    const homography3 reversed =
        answer_of(run_program({view_path, photo_path}), photo.width, photo.height).inverse();
    const double w = pair.width, h = pair.height;
    EXPECT_LE(mean_corner_distance(forward, pair.view_to_photo, w, h), bound[k]);
    EXPECT_LE(mean_corner_distance(reversed, pair.view_to_photo, w, h), bound[k]);
    EXPECT_LE(mean_corner_distance(forward, reversed, w, h), 0.05);
  }
}

// PNG files that promise more than they hold cost the program the memory of what they hold:
// a 68-byte file whose header announces 16384 x 16384 pixels is refused from its sizes (790
// MB when the pixels were allocated first and libpng then found the data short), 300 kB ones
// with a few valid rows and random bytes after them when the bytes prove bad (794 MB when a
// buffer of the header's size came first), and a valid 261 kB one of 16384 x 16384 zeros is
// read within some 1.5 bytes a pixel (the gray image and its first halving) and left out as
// black (1.06 GB before).
TEST(PanoraAlign, APngCostsTheProgramTheMemoryOfWhatItHolds) {
  struct row {
    const char* name;
    std::string file, error;
  };
  const row refused[] = {
      {"bomb.png", png_header_bomb(),
       "bomb.png: PNG: the file holds 11 bytes of image data, too few for 16384 x 16384 pixels"},
      {"lies.png", lying_png(16384, 16384, false, 300000), "lies.png: PNG: "},
      {"lies16.png", lying_png(6144, 6144, true, 300000), "lies16.png: PNG: "},
  };
  for (const row& r : refused) {
    SCOPED_TRACE(r.name);
    suite::test::writeFile(suite::test::testFolder() / r.name, r.file);
    const run_result run = run_program({kPhotoPath, r.name});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.error), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_GT(run.peak_kilobytes, 0);
    EXPECT_LT(run.peak_kilobytes, 64 * 1024) << "the refusal took " << run.peak_kilobytes << " kB";
  }
  suite::test::writeFile(suite::test::testFolder() / "zeros.png", zero_png(16384, 16384));
  const run_result zeros = run_program({"zeros.png", kPhotoPath});
  EXPECT_NE(zeros.err.find("zeros.png: left out: every pixel is black"), std::string::npos)
      << zeros.err;
  EXPECT_LT(zeros.peak_kilobytes, 384 * 1024) << "the zeros took " << zeros.peak_kilobytes << " kB";
}

// A file costs the program the pixels of its image, not the file's length, and what is not an
// image is named after its first bytes, or by its kind without being read or waited for: a
// 1 GB file that is no image (files were read whole: 3.16 GB and 5.6 s for one of 3 GB), the
// endless /dev/zero (16.8 GB, then "std::bad_alloc"), a FIFO nobody writes to, and the
// photograph as PNG and as PGM each followed by 1 GB of zeros (1.06 GB each), which align as
// the plain files do. The runs are bounded all the same, so that reading a file whole cannot
// take the machine's memory.
TEST(PanoraAlign, AFileCostsThePixelsOfItsImageNotItsLength) {
  constexpr std::uint64_t kGigabyte = std::uint64_t(1) << 30;
  const std::filesystem::path folder = suite::test::testFolder();
  suite::test::writeFile(folder / "video.mp4", std::string("\0\0\0\x18" "ftypmp42", 12));
  std::filesystem::resize_file(folder / "video.mp4", kGigabyte);  // sparse: zeros follow
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  std::filesystem::create_directory(folder / "folder.png");

  const gray_photo photo = load_photo();
  const perfect_pair pair = perfect_pairs().front();
  write_png((folder / "view.png").string(), pair.width, pair.height, pair.render(photo));
  write_png((folder / "photo.png").string(), photo.width, photo.height, photo.pixels);
  const run_result plain = run_program({"photo.png", "view.png"}, 2048);
  ASSERT_EQ(plain.status, 0) << plain.err;

  // A file that is not an image is refused after its first bytes.
  const run_result video = run_program({"photo.png", "video.mp4", "view.png"}, 1024);
  EXPECT_EQ(video.status, 1);
  EXPECT_EQ(video.err, "panora-align: video.mp4: neither a PNG nor a binary PGM\n");
  EXPECT_TRUE(video.out.empty());
  EXPECT_GT(video.peak_kilobytes, 0);
  EXPECT_LT(video.peak_kilobytes, 32 * 1024) << "the refusal took " << video.peak_kilobytes << " kB";

  // What is not a regular file is named and left out unread (a FIFO nobody writes to, a
  // device that never ends); the other files align as they do alone.
  const struct {
    const char* file;
    std::string said;
  } left_out[] = {
      {"/dev/zero", "a character device"},
      {"pipe.png", "a pipe or FIFO"},
      {"folder.png", "a folder"},
  };
  for (const auto& r : left_out) {
    SCOPED_TRACE(r.file);
    const run_result run = run_program({"photo.png", r.file, "view.png"}, 2048);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, std::string("panora-align: ") + r.file + ": left out: " + r.said + ", not an image file\n");
    EXPECT_EQ(run.out, plain.out);
    EXPECT_LT(run.peak_kilobytes, plain.peak_kilobytes + 16 * 1024) << "it took " << run.peak_kilobytes << " kB";
  }
  const run_result alone = run_program({"photo.png", "pipe.png"}, 1024);
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err,
            "panora-align: pipe.png: left out: a pipe or FIFO, not an image file\n"
            "panora-align: fewer than two images to align\n");

  suite::test::writeFile(folder / "photo.pgm",
                         "P5 " + std::to_string(photo.width) + " " + std::to_string(photo.height) +
                             " 255\n" + std::string(photo.pixels.begin(), photo.pixels.end()));
  for (const char* name : {"photo.png", "photo.pgm"}) {
    SCOPED_TRACE(name);
    const run_result unpadded = run_program({name, "view.png"}, 2048);
    ASSERT_EQ(unpadded.status, 0) << unpadded.err;
    const std::string padded = std::string("padded-") + name;
    std::filesystem::copy_file(folder / name, folder / padded);
    std::filesystem::resize_file(folder / padded, kGigabyte);
    const run_result run = run_program({padded, "view.png"}, 2048);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, unpadded.out);
    EXPECT_LT(run.peak_kilobytes, unpadded.peak_kilobytes + 16 * 1024)
        << "the padded file took " << run.peak_kilobytes << " kB, the plain one "
        << unpadded.peak_kilobytes << " kB";
  }
}

// Short of address space the program aligns on as many threads as it holds, or ends with
// status 1 and one line naming the cause, the same each time, within seconds; it never aborts,
// hangs or spins. graf1.png with graf3.png, 36 MB resident, used to end 134 in a thread oneTBB
// could not make, to hang in OpenBLAS's search for a work buffer, or to be stopped by
// OpenBLAS's own SIGINT as it loaded; 16384 x 16384 zeros ended in one of three ways from run
// to run.
TEST(PanoraAlign, ShortOfAddressSpaceItAlignsOrNamesTheCauseTheSameEachTime) {
  const std::string graf3 = "/usr/share/doc/opencv-doc/examples/data/graf3.png";
  const run_result unbounded = run_program({kPhotoPath, graf3});
  ASSERT_EQ(unbounded.status, 0) << unbounded.err;
  suite::test::writeFile(suite::test::testFolder() / "zeros.png", zero_png(16384, 16384));
  const struct {
    std::vector<std::string> files;
    std::uint64_t megabytes;
  } runs[] = {
      {{kPhotoPath, graf3}, 150},  {{kPhotoPath, graf3}, 300},  {{kPhotoPath, graf3}, 500},
      {{kPhotoPath, graf3}, 800},  {{kPhotoPath, graf3}, 1000}, {{"zeros.png", graf3}, 300},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.files.front() + " within " + std::to_string(r.megabytes) + " MB");
    const run_result first = run_program(r.files, r.megabytes);
    const run_result second = run_program(r.files, r.megabytes);
    ASSERT_TRUE(first.status == 0 || first.status == 1) << first.status << "\n" << first.err;
    EXPECT_EQ(second.status, first.status);
    EXPECT_EQ(second.err, first.err);
    EXPECT_EQ(second.out, first.out);
    if (first.status == 0) {
      EXPECT_EQ(first.err, "");
      EXPECT_EQ(first.out, unbounded.out);
    } else {
      EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;
      EXPECT_EQ(first.err.rfind("panora-align: ", 0), 0u) << first.err;
      EXPECT_NE(first.err.find("out of memory"), std::string::npos) << first.err;
    }
    if (r.megabytes == 1000) {
      EXPECT_EQ(first.status, 0) << first.err;
    }
    if (r.files.front() == "zeros.png") {
      EXPECT_NE(first.err.find("zeros.png: out of memory while reading it"), std::string::npos)
          << first.err;
    }
  }
}

// Every image the alignment leaves out is named on standard error with its reason: one gray
// level (all black or all white), too small or too plain to hold the features an accepted pair
// needs, sharing too few features with any other image, the same view as another in rotation
// mode, or alone. The result text stays as it is: without the first kind, with the others each
// in a group of its own. When no two images could be aligned the program says so and ends
// with status 1, the result text printed all the same.
TEST(PanoraAlign, ImagesLeftOutAreNamedAndNothingAlignedEndsInFailure) {
  const auto write_pgm = [](const char* name, std::int32_t width, std::int32_t height,
                            const std::string& samples) {
    suite::test::writeFile(
        suite::test::testFolder() / name,
        "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n" + samples);
  };
  const auto noise = [](std::int32_t width, std::int32_t height) {
    std::mt19937 random(3);
    std::string samples(std::size_t(width) * std::size_t(height), '\0');
    for (char& c : samples) c = char(random());
    return samples;
  };
  write_pgm("black.pgm", 64, 48, std::string(64 * 48, '\0'));
  write_pgm("white.pgm", 64, 48, std::string(64 * 48, '\xff'));
  write_pgm("dot.pgm", 1, 1, "x");
  write_pgm("tiny.pgm", 31, 31, noise(31, 31));
  write_pgm("strip.pgm", 40000, 40, noise(40000, 40));
  write_pgm("noise.pgm", 200, 200, noise(200, 200));

  const run_result alone = run_program({"black.pgm", kPhotoPath});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err,
            "panora-align: black.pgm: left out: every pixel is black\n"
            "panora-align: " +
                std::string(kPhotoPath) +
                ": left out: no other image to align it with\n"
                "panora-align: no two images could be aligned\n");
  const alignment_result empty = read_result_text(alone.out);
  EXPECT_TRUE(empty.sheet_ids.empty());
  EXPECT_TRUE(empty.group_counts.empty());

  const gray_photo photo = load_photo();
  const perfect_pair pair = perfect_pairs().front();
  write_png((suite::test::testFolder() / "view.png").string(), pair.width, pair.height,
            pair.render(photo));
  const run_result two = run_program({kPhotoPath, "white.pgm", "view.png", "black.pgm", "dot.pgm",
                                      "tiny.pgm", "strip.pgm", "noise.pgm"});
  EXPECT_EQ(two.status, 0);
  const std::string small = ": left out: too small or too plain to align: ";
  const std::vector<std::string> lines = {
      "white.pgm: left out: every pixel is white",
      "black.pgm: left out: every pixel is black",
      "dot.pgm" + small + "0 features found in its 1 x 1 pixels, 8 needed",
      "tiny.pgm" + small,
      "strip.pgm" + small +
          "0 features found in its 1250 x 1 pixels (halved from 40000 x 40), 8 needed",
      "noise.pgm: left out: no other image shares enough features with it",
  };
  std::string::size_type at = 0;
  for (const std::string& line : lines) {
    const std::string::size_type found = two.err.find("panora-align: " + line, at);
    EXPECT_NE(found, std::string::npos) << line << " in order, in\n" << two.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(std::count(two.err.begin(), two.err.end(), '\n'), std::ptrdiff_t(lines.size()))
      << two.err;
  const alignment_result aligned = read_result_text(two.out);
  EXPECT_EQ(aligned.sheet_ids, (std::vector<std::int32_t>{0, 2, 4, 5, 6, 7}));
  EXPECT_EQ(aligned.group_counts, (std::vector<std::int32_t>{2, 1, 1, 1, 1}));

  // The same photograph twice aligns as one plane; as views of a turning camera it cannot (a
  // camera that did not turn tells no rotation and no focal length), and the reason says so
  // (it said they shared no features).
  EXPECT_EQ(run_program({kPhotoPath, kPhotoPath}).status, 0);
  const run_result same = run_program({"--rotation", kPhotoPath, kPhotoPath});
  EXPECT_EQ(same.status, 1);
  const std::string reason = "panora-align: " + std::string(kPhotoPath) +
                             ": left out: the same view as another image: with no turn of the "
                             "camera between them there is no rotation to align them by\n";
  EXPECT_EQ(same.err, reason + reason + "panora-align: no two images could be aligned\n");
}

TEST(PanoraAlign, WrongCommandLinesAndFiles) {
  EXPECT_EQ(run_program({}).status, 2);
  const run_result unknown = run_program({"--sideways", kPhotoPath});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("usage: panora-align"), std::string::npos);
  const run_result one = run_program({kPhotoPath});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("fewer than two images"), std::string::npos) << one.err;
  EXPECT_TRUE(one.out.empty());
  suite::test::writeFile(suite::test::testFolder() / "notes.txt", "not an image");
  const run_result text = run_program({kPhotoPath, "notes.txt"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.err.find("notes.txt: neither a PNG nor a binary PGM"), std::string::npos) << text.err;
  // Files are decoded side by side, but the first in order that cannot be read is the one named.
  const run_result first = run_program({kPhotoPath, "notes.txt", "missing.pgm"});
  EXPECT_EQ(first.status, 1);
  EXPECT_NE(first.err.find("notes.txt: neither"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("missing.pgm"), std::string::npos) << first.err;
  std::filesystem::create_directory(suite::test::testFolder() / "photos.png");
  const run_result folder = run_program({kPhotoPath, "photos.png"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("photos.png: left out: a folder, not an image file"), std::string::npos)
      << folder.err;
  const run_result missing = run_program({"--rotation", "--", "-missing.pgm", kPhotoPath});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("-missing.pgm: cannot be opened"), std::string::npos) << missing.err;
}


// ---- how the program is started -------------------------------------------------------------

// The dynamic loader this test program runs under (its program header's interpreter).
std::string dynamic_loader() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        for (int k = 0; k < info->dlpi_phnum; ++k)
          if (info->dlpi_phdr[k].p_type == PT_INTERP)
            *static_cast<std::string*>(out) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[k].p_vaddr);
        return 1;  // the first object is the program itself
      },
      &path);
  return path;
}

// The program of that name in a folder of PATH; empty when there is none.
std::string program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(at, end - at) + "/" + name;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// The program runs as it was started, in one process under its own name, however a launcher
// starts it: through the dynamic loader (as relocatable bundles do) it aligns graf1.png and
// graf3.png as when started directly, and an executable among its images is an image file it
// cannot read, not a program to run; under valgrind it aligns a small pair; and the process
// that ends is named panora-align. It used to execute /proc/self/exe a second time, with
// OPENBLAS_NUM_THREADS=1 added, before main: through the loader the loader then took the first
// image for its program (status 127, "invalid ELF header"; /bin/echo as the first image ran and
// ended 0), valgrind refused the second start ("You cannot run ... directly", status 1), and
// the process went by the name "exe".
TEST(PanoraAlign, RunsAsStartedThroughTheLoaderOrValgrindUnderItsOwnName) {
  const std::string graf3 = "/usr/share/doc/opencv-doc/examples/data/graf3.png";
  const run_result direct = run_program({kPhotoPath, graf3});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const std::string loader = dynamic_loader();
  ASSERT_FALSE(loader.empty());
  const run_result loaded = run_program_in_child({loader, PANORA_ALIGN_PROGRAM, kPhotoPath, graf3});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.err, "");
  EXPECT_EQ(loaded.out, direct.out);
  const run_result echo =
      run_program_in_child({loader, PANORA_ALIGN_PROGRAM, "/bin/echo", kPhotoPath});
  EXPECT_EQ(echo.status, 1);
  EXPECT_EQ(echo.err, "panora-align: /bin/echo: neither a PNG nor a binary PGM\n");
  EXPECT_EQ(echo.out, "");

  // Under valgrind (memcheck) a pair of 128 x 96 cuts: the run costs seconds, not minutes.
  const std::string valgrind = program_on_path("valgrind");
  ASSERT_FALSE(valgrind.empty()) << "valgrind is not installed (scripts/setup-deps.sh installs it)";
  const gray_photo photo = load_photo();
  const view_mapping first{{404, 318}, 1.0, 0.0, 128, 96}, second{{420, 330}, 1.0, 0.05, 128, 96};
  write_png("first.png", first.width, first.height, first.cut(photo).pixels);
  write_png("second.png", second.width, second.height, second.cut(photo).pixels);
  const run_result small = run_program({"first.png", "second.png"});
  ASSERT_EQ(small.status, 0) << small.err;
  const run_result checked = run_program_in_child(
      {valgrind, "-q", "--error-exitcode=99", PANORA_ALIGN_PROGRAM, "first.png", "second.png"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out, small.out);

  // The name of the process that ends, read while it waits to be reaped.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = PANORA_ALIGN_PROGRAM, a = "first.png", b = "second.png";
  char* argv[] = {program.data(), a.data(), b.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  siginfo_t ended{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended.si_pid == pid) {
    EXPECT_EQ(suite::test::readProcessFile(pid, "comm").value_or("(gone)"), "panora-align\n");
    EXPECT_EQ(ended.si_code, CLD_EXITED);
    EXPECT_EQ(ended.si_status, 0);
  } else {
    ADD_FAILURE() << "panora-align did not end within two minutes";
    kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace panora::test
