/*
 * Gives typed access to the clip record's flat byte array, reading and writing at fixed offsets
 * through the little-endian helpers. Nothing is cached, so a write shows in the next read. Offsets
 * and widths go unchecked here: callers must pass ones that lie inside the record.
 */
#include "reelgate/core/ClipRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "reelgate/core/LittleEndian.h"

namespace reelgate {

int64_t ClipRecord::FileId() const { return le::I64(&bytes[kFileId]); }
void ClipRecord::SetFileId(int64_t id) { le::PutI64(&bytes[kFileId], id); }

std::string ClipRecord::Path() const { return Text(kPath, kPathSize); }

bool ClipRecord::SetPath(const std::string& utf8) {
    // A path of exactly 4096 bytes fails too, as the last byte is the terminator's; SetText alone
    // would cut it silently.
    if (utf8.size() >= kPathSize) return false;
    SetText(kPath, utf8, kPathSize);
    return true;
}

SourceSettings ClipRecord::Settings() const {
    SourceSettings s;
    std::memcpy(s.bytes.data(), &bytes[kSettings], SourceSettings::kSize);
    return s;
}
void ClipRecord::SetSettings(const SourceSettings& s) {
    std::memcpy(&bytes[kSettings], s.bytes.data(), SourceSettings::kSize);
}

int32_t ClipRecord::Width() const { return I32(kWidth); }
int32_t ClipRecord::Height() const { return I32(kHeight); }
uint32_t ClipRecord::AspectNumerator() const { return le::U32(&bytes[kAspectNumerator]); }
uint32_t ClipRecord::AspectDenominator() const { return le::U32(&bytes[kAspectDenominator]); }
uint32_t ClipRecord::RateNumerator() const { return le::U32(&bytes[kRateNumerator]); }
uint32_t ClipRecord::RateDenominator() const { return le::U32(&bytes[kRateDenominator]); }
int64_t ClipRecord::FrameDuration() const { return le::I64(&bytes[kFrameDuration]); }
void ClipRecord::SetFrameDuration(int64_t t) { le::PutI64(&bytes[kFrameDuration], t); }

std::string ClipRecord::Text(size_t offset, size_t width) const {
    const uint8_t* p = &bytes[offset];
    // Without a zero in the field, the search ends at width - 1, giving 511 bytes of 512 and never
    // entering the next field.
    const size_t n = std::find(p, p + width - 1, 0) - p;
    return std::string(reinterpret_cast<const char*>(p), n);
}

void ClipRecord::SetText(size_t offset, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width - 1);
    // Clearing the full width terminates the text and wipes the tail of a longer earlier one.
    std::memset(&bytes[offset], 0, width);
    std::memcpy(&bytes[offset], text.data(), n);
}

// A mask of 0x3F gives 6.
int32_t ClipRecord::AudioChannelCount() const { return std::popcount(le::U32(&bytes[kChannelMask])); }

int32_t ClipRecord::I32(size_t offset) const { return le::I32(&bytes[offset]); }
void ClipRecord::PutI32(size_t offset, int32_t v) { le::PutI32(&bytes[offset], v); }

int64_t FrameDurationTicks(int64_t ticksPerSecond, uint32_t rateDenominator, uint32_t rateNumerator) {
    if (rateNumerator == 0) return 0;
    // Multiplying first keeps the precision: 1000 ticks at 24000/1001 give 1001000 / 24000 = 41,
    // the fraction dropped.
    return ticksPerSecond * int64_t(rateDenominator) / int64_t(rateNumerator);
}

}  // namespace reelgate
