/*
 * Connects the library to the host's analysis suites and takes a list of gray images to a result
 * text. start_alignment_library fills the shared suite tables that alignments depend on, so it
 * must succeed before align_images is called. Added images are shrunk and kept in images_;
 * align_images hands records pointing into those buffers to MultiViewAlignMain, which fills the
 * options from which the text is made. Failures come back as codes, with a message where one
 * applies.
 */
#include "alignment/entry/Align.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "alignment/aligner/HostSuites.h"
#include "alignment/entry/ResultText.h"
#include "alignment/entry/ShrinkImage.h"
#include "outside/talvowum/TalvoWum.h"

namespace panora {

std::int32_t start_alignment_library(std::string* message) {
  const auto fail = [&](std::int32_t code, const std::string& text) {
    if (message) *message = text;
    return code;
  };
  try {
    const TwEntry* core = nullptr;
    const TwEntry* filt = nullptr;
    std::uint32_t core_count = 0, filt_count = 0;
    if (TwAcquireSuite(TW_SUITE_CORE, TW_CORE_VERSION, &core, &core_count) != TW_OK ||
        TwAcquireSuite(TW_SUITE_FILT, TW_FILT_VERSION, &filt, &filt_count) != TW_OK)
      return fail(kAlignFailed, "the host offers no 'core' v3 and 'filt' v9 suites");
    // The tables are installed only once both suites are there, so a refused start leaves those
    // already installed as they were.
    install_host_suites({reinterpret_cast<const host_entry*>(core), core_count},
                        {reinterpret_cast<const host_entry*>(filt), filt_count});
    return kAlignSucceeded;
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to come first to keep its own
    // code.
    return fail(kAlignOutOfMemory, "out of memory");
  } catch (const std::exception& e) {
    return fail(kAlignFailed, e.what());
  }
}

void end_alignment_library() { host_suites() = host_suite_tables{}; }

void alignment_session::reset_images() { images_.clear(); }

std::int32_t alignment_session::add_image(const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height, std::int32_t row_bytes,
                                          std::string* message) {
  try {
    // The entry is built aside and appended as the last step, so an exception on the way leaves
    // the list unchanged.
    stored_image s;
    shrunk_image shrunk = ShrinkImage(pixels, width, height, row_bytes);
    s.pixels = std::move(shrunk.pixels);
    s.record.pixels = s.pixels.data();
    s.record.list_index = std::int32_t(images_.size());
    s.record.scale_level = shrunk.scale_level;
    s.record.width = shrunk.width;
    s.record.height = shrunk.height;
    // The shrunk rows are packed without padding, so the caller's row_bytes no longer applies.
    s.record.row_bytes = shrunk.width;
    s.record.full_width = width;
    s.record.full_height = height;
    images_.push_back(std::move(s));  // the vector's buffer moves with it
    return kAlignSucceeded;
  } catch (const std::bad_alloc&) {
    if (message) *message = "out of memory";
    return kAlignOutOfMemory;
  } catch (const std::exception& e) {
    if (message) *message = e.what();
    return kAlignFailed;
  }
}

align_outcome alignment_session::align_images(const align_request& request) {
  align_outcome out;
  try {
    alignment_options options;
    options.transformation_type = request.transformation_type;
    options.distortion = request.distortion ? 1 : 0;
    if (images_.size() < 2) {
      out.code = kAlignTooFewImages;
      out.message = "fewer than two images to align";
    } else {
      std::vector<alignment_image> records;
      // Only the records are copied; their pixel pointers still lead into images_, which must stay
      // unchanged until the alignment returns.
      for (const stored_image& s : images_) records.push_back(s.record);
      out.code = MultiViewAlignMain(records, options, &out.message, &out.left_out);
      if (out.code != kAlignSucceeded) return out;
    }
    std::string text = result_text(options);
    // A text of exactly the capacity is accepted: with 100, 100 bytes pass and 101 are refused.
    if (text.size() > request.capacity) {
      out.code = kAlignOutOfMemory;
      out.message = "the result text (" + std::to_string(text.size()) +
                    " bytes) exceeds the capacity given";
      return out;
    }
    out.text = std::move(text);
    // Group counts of 1 and 1 give false, 1 and 2 give true.
    out.aligned = std::any_of(options.group_counts.begin(), options.group_counts.end(),
                              [](std::int32_t count) { return count >= 2; });
  } catch (const std::bad_alloc&) {
    out = align_outcome{kAlignOutOfMemory, {}, "out of memory", {}, false};
  } catch (const std::exception& e) {
    out = align_outcome{kAlignFailed, {}, e.what(), {}, false};
  } catch (...) {
    // Catches what does not derive from std::exception, such as a thrown string literal.
    out = align_outcome{kAlignFailed, {}, "unknown failure", {}, false};
  }
  return out;
}

}  // namespace panora
