/*
 * Joins the part files of a clip into one numbering. Loading opens the named part, searches
 * outward for its neighbours, adds up their counts, sizes two shared buffers, and then reads the
 * first frame and first audio block to fill the record and the store. Later reads turn a clip-wide
 * 1-based number into a part and a local number by walking parts_ in order. Frame reads go through
 * frameBuffer_, so each one overwrites the bytes of the one before. loaded_ is set last, and the
 * public read calls refuse to work until then.
 */
#include "reelgate/v3dsdk/container/SpannedClip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/AtomRecords.h"
#include "reelgate/v3dsdk/container/MetadataVisitors.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

namespace V3DSDK {

namespace {

// Adds a half and truncates, so 23.976 becomes 24 and 29.97 becomes 30. The bounds come before the
// cast because converting a float outside uint32_t's range is undefined; NaN fails both
// comparisons and gives 0.
uint32_t RoundedRate(float frameRate) {
    const float v = frameRate + 0.5f;
    return v > 0 && v < 4294967040.0f ? static_cast<uint32_t>(v) : 0;
}

bool Between(float v, float low, float high) { return v > low && v < high; }

// Uses the error_code overload, so a file that cannot be sized gives 0 instead of an exception.
// Zero never raises the maximum that LoadParts keeps.
uint64_t FileSize(const char* path) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace

// The listed rates are done in whole numbers to stay exact: 24000/1001 needs 48000 * 1001 / 24000
// = 2002 sample frames per video frame. At 30000/1001 one frame is 1601.6, so the shortcut needs
// whole groups of five (8008). Other counts fall through to the rounded division below.
uint64_t ExpectedAudioLength(uint32_t n, uint32_t num, uint32_t den) {
    const uint64_t frames = n;
    if (num == 24000 && den == 1001) return frames * 2002;
    if (num == 24000 && den == 1000) return frames * 2000;
    if (num == 25000 && den == 1000) return frames * 1920;
    if (num == 30000 && den == 1001 && n % 5 == 0) return frames / 5 * 8008;
    if (num == 48000 && den == 1001) return frames * 1001;
    if (num == 50000 && den == 1000) return frames * 960;
    if (num == 60000 && den == 1001 && n % 5 == 0) return frames / 5 * 4004;
    // Without a usable rate there is no expectation: nothing is ever trimmed.
    if (num == 0 || den == 0) return UINT64_MAX;
    const long double rate = static_cast<long double>(num) / den;
    // Rounds up, so a partly used sample frame counts as expected: one frame at 30000/1001 gives
    // 1602, not 1601. The cap lies just under 2^64 and keeps the cast in range.
    const long double e = std::ceil(48000.0L / rate * frames);
    return e >= 1.8e19L ? UINT64_MAX : static_cast<uint64_t>(e);
}

// Can be called at any time, also on a clip that never loaded. Parts are erased from the front, so
// their files are destroyed in part order. It does not reset auxCount_, maxAuxSize_,
// audioSampleCount_ or the part range; LoadParts does that before it adds anything up.
void SpannedClip::Close() {
    loaded_ = false;
    frameCount_ = audioBlockCount_ = 0;
    maxFrameSize_ = maxAudioBlockSize_ = 0;
    partName_.reset();
    while (!parts_.empty()) parts_.erase(parts_.begin());
    outputBuffer_.reset();
    frameBuffer_.reset();
}

// Counts are summed but sizes take the maximum, because one buffer has to hold the largest item of
// whichever part is read. Call it once for each part that joins parts_, and before the part is
// moved from.
void SpannedClip::AddToTotals(const PartHeader& h) {
    frameCount_ += h.frameCount;
    audioBlockCount_ += h.audioBlockCount;
    auxCount_ += h.auxCount;
    audioSampleCount_ += h.audioSampleCount;
    maxFrameSize_ = std::max(maxFrameSize_, h.maxFrameSize);
    maxAudioBlockSize_ = std::max(maxAudioBlockSize_, h.maxAudioBlockSize);
    maxAuxSize_ = std::max(maxAuxSize_, h.maxAuxSize);
}

// Opens the named part first, since its header supplies the identity that neighbours must match.
// Returns that part's open error; a neighbour that fails to open only ends the search on its side.
int SpannedClip::LoadParts(const char* name) {
    Close();
    auxCount_ = maxAuxSize_ = 0;
    audioSampleCount_ = 0;
    firstPart_ = lastPart_ = 0;
    ClipPart first;
    first.file = std::make_unique<PartFile>();
    const int error = first.file->Open(name, &first.header);
    if (error != 0) return error;
    // header_ stays that of the part the caller named. Clip information is taken from
    // parts_.front() instead, which may be a different part once lower numbers have been found.
    header_ = first.header;
    AddToTotals(first.header);
    uint64_t largestFile = FileSize(name);
    parts_.push_back(std::move(first));

    auto numbered = std::make_unique<PartNumberedName>();
    numbered->Parse(name);
    if (numbered->HasNumber()) {
        partName_ = std::move(numbered);
        const auto g = static_cast<uint32_t>(partName_->Number());
        firstPart_ = lastPart_ = g;
        // While the search runs, firstPart_ and lastPart_ hold the next number to try on each
        // side. A miss steps the number back to the last part that joined. Opening part 3 of 1 to
        // 4 tries 2, 4, 1, 5 and ends with the range 1 to 4.
        bool up = true, down = g != 0;
        lastPart_ = g + 1;
        if (down) firstPart_ = g - 1;
        const auto identity = header_.Identity();
        // A file that opens but has another identity counts as a miss, so a different clip with
        // the same naming pattern is not joined. Its size is left out of largestFile, and its
        // PartFile is destroyed with the caller's local part.
        const auto tryOpen = [&](uint32_t number, ClipPart& part) {
            const char* partPath = partName_->Format(number);
            if (!partPath) return false;
            part.file = std::make_unique<PartFile>();
            if (part.file->Open(partPath, &part.header) != 0 || part.header.Identity() != identity)
                return false;
            largestFile = std::max(largestFile, FileSize(partPath));
            return true;
        };
        while (up || down) {
            if (down) {
                ClipPart part;
                if (!tryOpen(firstPart_, part)) {
                    firstPart_ += 1;
                    down = false;
                } else {
                    AddToTotals(part.header);
                    // Inserting at the front keeps parts_ sorted by part number, which the walks
                    // that turn clip numbers into local ones depend on.
                    parts_.insert(parts_.begin(), std::move(part));
                    if (firstPart_ == 1)
                        down = false;
                    else
                        firstPart_ -= 1;
                }
            }
            if (up) {
                ClipPart part;
                // Starting from part 999 of a three-digit name, the candidate 1000 does not fit
                // the field, so it is stepped back to 999 and the upward search ends.
                if (lastPart_ > partName_->MaxNumber() || !tryOpen(lastPart_, part)) {
                    lastPart_ -= 1;
                    up = false;
                } else {
                    AddToTotals(part.header);
                    parts_.push_back(std::move(part));
                    if (lastPart_ == partName_->MaxNumber())
                        up = false;
                    else
                        lastPart_ += 1;
                }
            }
        }
    }
    // No frame or block can be larger than the file holding it: an index that claims more is
    // damaged, and its sizes must not make us allocate gigabytes (the frames it names then
    // fail to read).
    const auto limit = static_cast<uint32_t>(std::min<uint64_t>(largestFile, PartFile::kSecondGenerationLimit));
    maxFrameSize_ = std::min(maxFrameSize_, limit);
    maxAudioBlockSize_ = std::min(maxAudioBlockSize_, limit);
    maxAuxSize_ = std::min(maxAuxSize_, limit);
    // The frame buffer also receives the audio block that CheckAudio reads, hence the larger of
    // the two sizes.
    const uint32_t size = std::max(maxFrameSize_, maxAudioBlockSize_);
    frameBuffer_ = std::make_unique<ByteBuffer>(size, "clip frame");
    outputBuffer_ = std::make_unique<ByteBuffer>(size + 4096, "clip output");
    return 0;
}

// A null or empty name returns before anything is touched, so a clip already open stays open.
// Later failures close the clip, but the caller's record and store keep whatever had been filled
// in by then.
int SpannedClip::Load(const char* name, ClipHeaderRecord* info, MetadataStore* store) {
    if (!name || !*name) return 1;
    const int error = LoadParts(name);
    if (error != 0) {
        Close();
        return error;
    }
    ClipHeaderRecord scratch;
    // With no info the load still runs on a scratch record, because the shutter and timecode steps
    // read their inputs from it.
    ClipHeaderRecord& record = info ? *info : scratch;
    record = ClipHeaderRecord{};
    if (store) store->Clear();
    bool ok = false;
    try {
        ok = ReadClipInformation(record, store);
    } catch (const BufferOverrun&) {
        // Damaged metadata: a tag whose payload is too short for its values.
        ok = false;
    }
    if (!ok) {
        Close();
        return 3;
    }
    loaded_ = true;
    return 0;
}

// The buffer is checked against the size the part's header claims before reading. LoadParts caps
// the buffer by file size, so a damaged header can claim more than was allocated; the read is then
// refused instead of running past the end.
uint32_t SpannedClip::ReadPartFrame(ClipPart& part, bool secondTrack, uint32_t m) {
    if (!frameBuffer_ || frameBuffer_->Size() < part.header.maxFrameSize) return 0;
    frameBuffer_->Rewind();
    uint64_t offset = 0, size = 0;
    const bool read = secondTrack ? part.file->ReadFrameSecondTrack(m, frameBuffer_->Data())
                                  : part.file->ReadFrame(m, frameBuffer_->Data());
    const bool located = secondTrack ? part.file->FrameLocationSecondTrack(m, offset, size)
                                     : part.file->FrameLocation(m, offset, size);
    // The located size includes the 8-byte record header: a stored size of 1008 returns 1000. A
    // record with nothing after its header counts as a failure.
    if (!read || !located || size <= 8) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(size - 8, frameBuffer_->Size()));
}

// The order matters. Header fields are copied first, then FrameMetadata visits frame 1 with the
// same record, and the shutter and timecode steps use what that visit left there. The audio check
// comes last and can still correct the block count.
bool SpannedClip::ReadClipInformation(ClipHeaderRecord& r, MetadataStore* store) {
    const PartHeader& p = parts_.front().header;
    r.cameraType = static_cast<uint16_t>(p.cameraType);
    r.channelCount = static_cast<uint8_t>(p.channelCount);
    r.rateNumerator = p.rateNumerator;
    r.rateDenominator = static_cast<uint16_t>(p.rateDenominator);
    // A zero denominator is treated as 1, so the numerator alone becomes the rate and nothing is
    // divided by zero.
    r.frameRate = p.rateDenominator ? static_cast<float>(p.rateNumerator) /
                                          static_cast<float>(p.rateDenominator)
                                    : static_cast<float>(p.rateNumerator);
    r.width = p.width;
    r.height = p.height;
    if (p.fileName) {
        // strncpy writes no terminator when the source fills the space, so the last byte is set by
        // hand; longer names are cut.
        std::strncpy(r.recordedFileName, p.fileName, sizeof r.recordedFileName - 1);
        r.recordedFileName[sizeof r.recordedFileName - 1] = '\0';
    }
    if (p.clipIdentifier) std::memcpy(r.clipIdentifier, p.clipIdentifier, 16);
    r.partNumber = p.partNumber;
    r.clipValue = p.clipValue;
    // Packs major and minor into one value: 3 and 1 become 3 * 256 + 1 = 769.
    r.version = static_cast<uint16_t>(p.major * 256 + p.minor);
    r.audioFlag = p.audioFlag;
    r.firmwareBuild = p.firmwareBuild;
    r.frameCount = frameCount_;
    r.audioBlockCount = audioBlockCount_;
    r.auxRecordCount = auxCount_;
    r.singleTrackHdr = p.singleTrackHdr;
    r.hdrStopsOver = p.hdrStopsOver;
    r.hdrvTracks = p.hdrvTracks;
    r.thirdStreamValue = p.thirdStreamValue;

    if (store) {
        store->SetInt(Items::kImageWidth, r.width);
        store->SetInt(Items::kImageHeight, r.height);
        store->SetFloat(Items::kFramerate, r.frameRate);
        store->SetInt(Items::kFramerateNumerator, r.rateNumerator);
        store->SetInt(Items::kFramerateDenominator, r.rateDenominator);
        store->SetString(Items::kOriginalFilename, r.recordedFileName);
    }

    // Has to run before the shutter code, because exposureTime, recordFrameRate and the timecode
    // texts are not set from the part header. A clip whose first frame cannot be read fails to
    // load.
    if (!FrameMetadata(r, store)) return false;

    const bool ved1 = r.cameraType == Atoms::kCameraR1;
    const char* model = nullptr;
    uint32_t modelId = 0;
    switch (r.cameraType) {
    case Atoms::kCameraR1:
    case 1: model = "RIV EDA", modelId = 1; break;
    case 2: model = "VORUVOZ 2/3\" 8x FIXED ZOOM", modelId = 2; break;
    case 3: model = "ZEZODAV-O", modelId = 3; break;
    case 4: model = "DOVU-Z", modelId = 4; break;
    case 5: model = "RODE-V", modelId = 5; break;
    // Type 0 does not name a model, so the frame width decides; with any other width no model
    // items are stored.
    case 0:
        if (r.width == 3072) model = "VORUVOZ 2/3\" 8x FIXED ZOOM", modelId = 2;
        if (r.width == 5120) model = "DOVU-Z", modelId = 4;
        break;
    default: break;
    }
    if (model && store) {
        store->SetString(Items::kCameraModel, model);
        store->SetInt(Items::kCameraModelId, modelId);
    }

    if (r.singleTrackHdr != 1 && store) {
        if (r.hdrvTracks == 1) {
            store->SetInt(Items::kHdrMode, 2);
            store->SetFloat(Items::kHdrStopsOver, r.hdrStopsOver);
        } else {
            store->SetInt(Items::kHdrMode, 0);
        }
    }

    // The rate the shutter values are computed at.
    float k = r.frameRate;
    // kCameraR1 clips measure the rate when there is a second frame to compare with, and otherwise
    // keep the clip's frame rate. Other cameras need a recorded rate of at least 0.01, which is
    // rounded to a whole number; without one no shutter values are set.
    bool shutter = true;
    if (ved1 && frameCount_ > 1) {
        k = MeasuredShutterRate(r, store);
    } else if (!ved1) {
        if (r.recordFrameRate >= 0.01f)
            k = std::floor(r.recordFrameRate + 0.5f);
        else
            shutter = false;
    }
    if (shutter && k > 0.001f && r.exposureTime > 0.001f) {
        // exposureTime is in microseconds, and the fraction is the reciprocal of the time in
        // seconds. At 20833 it is about 48 (1/48 s), and with k = 24 the angle is 24 / 48 * 360,
        // about 180 degrees.
        r.shutterFraction = 1.0f / (r.exposureTime / 1000000.0f);
        r.shutterDegrees = (1.0f / r.shutterFraction) / (1.0f / k) * 360.0f;
        if (store) {
            store->SetFloat(Items::kShutterFractions, r.shutterFraction);
            store->SetFloat(Items::kShutterDegrees, r.shutterDegrees);
        }
    }

    const float* look = p.look;
    // The nine look values are taken as a set or not at all, depending on the first. Below 1700
    // the store gets none of them and the record keeps what it had.
    if (look[0] >= 1700) {
        const char* names[9] = {Items::kWhiteBalanceKelvin,  Items::kWhiteBalanceTint,
                                Items::kExposureCompensation, Items::kDigitalGainRed,
                                Items::kDigitalGainGreen,    Items::kDigitalGainBlue,
                                Items::kSaturation,          Items::kContrast,
                                Items::kBrightness};
        if (store)
            for (int i = 0; i < 9; ++i) store->SetFloat(names[i], look[i]);
        r.kelvin = look[0];
        r.tint = look[1];
        r.exposureCompensation = look[2];
        r.gainRed = look[3];
        r.gainGreen = look[4];
        r.gainBlue = look[5];
        r.saturation = look[6];
        r.contrast = look[7];
        r.brightness = look[8];
    }

    // The timecodes count in whole frames per second, so 23.976 is passed on as 24.
    const uint32_t rate = RoundedRate(r.frameRate);
    edgeTimecode_.Set(r.edgeTimecodeText, rate, ved1);
    absoluteTimecode_.Set(r.absoluteTimecodeText, rate, ved1);

    // A clip without audio blocks skips the check and loads; one that has them but no readable
    // audio description does not.
    if (audioBlockCount_ > 0 && !CheckAudio(r, store)) return false;
    return true;
}

// Visits the first frame of the lowest-numbered part, which fills the record and the store. For
// other cameras than kCameraR1 with hdrvTracks set, the frame comes from the second track. It does
// not catch BufferOverrun; Load does and turns it into error 3.
bool SpannedClip::FrameMetadata(ClipHeaderRecord& r, MetadataStore* store) {
    ClipPart& part = parts_.front();
    const bool second = part.header.hdrvTracks && part.header.cameraType != Atoms::kCameraR1;
    const uint32_t size = ReadPartFrame(part, second, 1);
    if (size == 0) return false;
    ByteBuffer frame(frameBuffer_->Data(), size);
    auto record = FrameRecord::Create(frame);
    if (!record) return false;
    outputBuffer_->Rewind();
    record->output = outputBuffer_.get();
    FrameVisitor visitor(&r, store);
    return record->Accept(visitor);
}

// Estimates the recording rate from frame 2, taking its duration if usable and otherwise its
// distance in time from frame 1. Each failure falls back to the clip's frame rate, so this never
// makes a load fail. FrameMetadata must have run first, because r.timestamp is frame 1's.
float SpannedClip::MeasuredShutterRate(ClipHeaderRecord& r, MetadataStore* store) {
    float k = r.frameRate;
    const uint32_t size = ReadPartFrame(parts_.front(), false, 2);
    if (size == 0) return k;
    ByteBuffer frame(frameBuffer_->Data(), size);
    auto record = FrameRecord::Create(frame);
    if (!record) return k;
    // Frame 2 is visited into scratch objects so that its values do not replace those of frame 1
    // in the caller's record and store.
    ClipHeaderRecord scratch;
    MetadataStore scratchStore;
    FrameVisitor visitor(&scratch, &scratchStore);
    outputBuffer_->Rewind();
    record->output = outputBuffer_.get();
    try {
        if (!record->Accept(visitor)) return k;
    } catch (const BufferOverrun&) {
        return k;  // frame 2's tags only refine the rate; damage there costs the measurement
    }
    // A rate already stored takes precedence over the measurement, and the shutter then uses the
    // clip's frame rate.
    if (store && store->Exists(Items::kRecordFramerate)) return k;
    double m;
    const float x = scratch.frameDuration;
    if (x >= 1000) {
        // This comes to 1000000 / x, so a duration of 40000 gives 25.
        m = 1.0 / (x / 1000.0) * 1000.0;
    } else {
        const int64_t ticks = static_cast<int64_t>(scratch.timestamp - r.timestamp);
        // Equal timestamps measure nothing (and must not divide by zero).
        if (scratch.timestamp == 0 || ticks == 0) return k;
        // Timestamps run at 74250000 ticks per second: a difference of 2970000 gives 25.
        m = 74250000.0 / static_cast<double>(ticks);
    }
    const float mf = static_cast<float>(m);
    // When the clip itself runs at a 1000/1001 rate, the measurement is scaled the same way: a
    // measured 24 in a 23.976 clip becomes 23.976. The ranges exclude their ends, and stopping at
    // 23.99 and 29.99 keeps exact 24 and 30 out.
    const float rr = Between(k, 23, 23.99f) || Between(k, 29, 29.99f) ? mf * 1000 / 1001 : mf;
    const float item = Between(rr, 23, 23.99f)   ? 23.976f
                       : Between(rr, 29, 29.99f) ? 29.97f
                                                 : std::floor(rr + 0.5f);
    if (store) store->SetFloat(Items::kRecordFramerate, item);
    // Returns the unscaled measurement for the shutter angle; the snapped value goes only into the
    // store.
    return mf;
}

bool SpannedClip::CheckAudio(ClipHeaderRecord& r, MetadataStore* store) {
    const uint64_t expected = ExpectedAudioLength(frameCount_, r.rateNumerator, r.rateDenominator);
    // Audio can run past the last video frame. With 240 frames at 24000/1001 the expected length
    // is 480480, so a count of 480500 asks the last part to drop 20 sample frames. An unusable
    // rate expects UINT64_MAX and never gets here.
    if (!parts_.front().file->SkipAudioTrim() && audioSampleCount_ > expected) {
        const uint32_t before = audioBlockCount_;
        if (parts_.back().file->TrimAudio(audioSampleCount_ - expected, audioBlockCount_)) {
            audioSampleCount_ = expected;
            // TrimAudio updates audioBlockCount_ itself, and the last part's own count has to
            // follow or block lookups would go wrong. The unsigned difference wraps on a decrease,
            // yet the sum is right: from 100 to 98 it subtracts 2.
            parts_.back().header.audioBlockCount += audioBlockCount_ - before;
            r.audioBlockCount = audioBlockCount_;
        }
    }
    ClipPart& first = parts_.front();
    // The description is read from block 1 of the first part, so that part must have audio even if
    // later ones do.
    if (first.header.audioBlockCount == 0 || frameBuffer_->Size() < first.header.maxAudioBlockSize)
        return false;
    frameBuffer_->Rewind();
    const uint32_t n = first.file->ReadAudioBlock(1, frameBuffer_->Data());
    if (n == 0) return false;
    ByteBuffer block(frameBuffer_->Data(), std::min(n, frameBuffer_->Size()));
    auto description = AudioDescription::Create(block, r.version, r.firmwareBuild, r.channelCount);
    if (!description) return false;
    MetadataVisitor visitor(store);
    return description->Accept(visitor);
}

// With parts of 100 and 50 frames, frame 120 is not below 100, so before becomes 100 and the
// second part returns local frame 20. Parts without frames are passed over.
ClipPart* SpannedClip::FindFrame(uint32_t n, uint32_t& local) {
    if (!loaded_ || n == 0 || n > frameCount_) return nullptr;
    uint32_t before = 0;
    for (ClipPart& part : parts_) {
        if (n - 1 < before + part.header.frameCount) {
            local = n - before;
            return &part;
        }
        before += part.header.frameCount;
    }
    return nullptr;
}

uint32_t SpannedClip::ReadRawFrame(int track, uint32_t n, ByteBuffer* out) {
    uint32_t m = 0;
    ClipPart* part = FindFrame(n, m);
    if (!part || !out) return 0;
    const uint32_t size = ReadPartFrame(*part, track == 0, m);
    if (size == 0) return 0;
    // Only the frame's own bytes are copied, as many as fit; the count copied is reported.
    const uint32_t room = out->Size() - out->Position();
    const uint32_t copied = std::min(room, size);
    std::memcpy(out->Data() + out->Position(), frameBuffer_->Data(), copied);
    return copied;
}

ByteBuffer* SpannedClip::PrepareFrame(int track, uint32_t n, ByteBuffer* out, int mode,
                                      uint32_t* length) {
    // Zeroed before the first check, so each failure path leaves a length of 0.
    if (length) *length = 0;
    uint32_t m = 0;
    ClipPart* part = FindFrame(n, m);
    if (!part || !out) return nullptr;
    const uint32_t size = ReadPartFrame(*part, track == 0, m);
    if (size == 0) return nullptr;
    ByteBuffer frame(frameBuffer_->Data(), size);
    auto record = FrameRecord::Create(frame);
    if (!record) return nullptr;
    // Null record and store: this visit is only for the converted output, and the clip's metadata
    // stays as the load left it.
    FrameVisitor visitor(nullptr, nullptr);
    visitor.SetMode(mode);
    out->Rewind();
    record->output = out;
    try {
        if (!record->Accept(visitor)) return nullptr;
    } catch (const BufferOverrun&) {
        return nullptr;
    }
    if (length) *length = record->outputLength;
    return record->output;
}

ByteBuffer* SpannedClip::ConvertFrame(int track, uint32_t n, uint32_t* length) {
    return PrepareFrame(track, n, outputBuffer_.get(), 0, length);
}

const char* SpannedClip::EdgeTimecodeText(uint32_t n) {
    // Timecodes are counted from the clip's start, so frame 1 is offset 0.
    if (!loaded_ || n == 0 || n > frameCount_) return nullptr;
    return edgeTimecode_.Format(n - 1);
}

const char* SpannedClip::AbsoluteTimecodeText(uint32_t n) {
    if (!loaded_ || n == 0 || n > frameCount_) return nullptr;
    return absoluteTimecode_.Format(n - 1);
}

// The size test uses the clip-wide maximum, not this block's size, so a buffer that passes once
// fits for the whole clip. Data goes to the start of dest, whatever its cursor.
uint32_t SpannedClip::ReadAudioBlock(uint32_t n, ByteBuffer* dest) {
    if (!loaded_ || n == 0 || n > audioBlockCount_ || !dest || dest->Size() < maxAudioBlockSize_)
        return 0;
    uint32_t before = 0;
    for (ClipPart& part : parts_) {
        if (n - 1 < before + part.header.audioBlockCount)
            return part.file->ReadAudioSamples(n - before, dest->Data());
        before += part.header.audioBlockCount;
    }
    return 0;
}

// Finds the part by its sample count, then the block by its size, and copies span by span from
// there. channels sets the bytes per sample frame, so it has to match the recording for positions
// to line up.
uint32_t SpannedClip::ReadAudioSamples(uint64_t position, uint32_t count, uint8_t* dest,
                                       uint32_t channels) {
    if (!loaded_ || !dest || channels == 0) return 0;
    const uint64_t f = uint64_t{channels} * 4;
    size_t p = 0;
    uint64_t start = 0;
    for (; p < parts_.size(); ++p) {
        if (position < start + parts_[p].header.audioSampleCount) break;
        start += parts_[p].header.audioSampleCount;
    }
    if (p == parts_.size()) return 0;
    uint32_t block = 1;
    uint64_t offset = 0, size = 0, blockFrames = 0;
    for (;; ++block) {
        if (block > parts_[p].header.audioBlockCount ||
            !parts_[p].file->AudioBlockLocation(block, offset, size))
            return 0;
        // With 2 channels a sample frame is 8 bytes, so an 8000-byte block holds 1000. Position
        // 2500 then falls in block 3 with skip = 500.
        blockFrames = size / f;
        if (position < start + blockFrames) break;
        start += blockFrames;
    }
    uint64_t skip = position - start;
    if (count == 0) return 0;
    uint32_t result = 0;
    for (;;) {
        const uint64_t n = std::min<uint64_t>(blockFrames - skip, count);
        if (n > 0) {
            const auto want = static_cast<uint32_t>(n * f);
            const uint32_t bytes = parts_[p].file->ReadAudioSpan(
                block, static_cast<uint32_t>(skip * f), want, dest);
            dest += bytes;
            result += static_cast<uint32_t>(bytes / f);
            count -= static_cast<uint32_t>(bytes / f);
            if (count == 0 || bytes < want) return result;
        }
        // Only the first block is entered partway; the following ones are read from their start.
        skip = 0;
        if (block < parts_[p].header.audioBlockCount) {
            ++block;
        } else {
            if (++p == parts_.size()) return result;
            block = 1;
            // A part without audio blocks ends the read with what has been delivered so far.
            if (parts_[p].header.audioBlockCount == 0) return result;
        }
        if (!parts_[p].file->AudioBlockLocation(block, offset, size)) return 0;
        blockFrames = size / f;
    }
}

uint32_t SpannedClip::ReadAuxRecord(uint32_t n, ByteBuffer* out) {
    if (!loaded_ || n == 0 || n > auxCount_ || !out || out->Size() < maxAuxSize_) return 0;
    uint32_t before = 0;
    for (ClipPart& part : parts_) {
        if (n - 1 < before + part.header.auxCount)
            return part.file->ReadAuxRecord(n - before, out->Data());
        before += part.header.auxCount;
    }
    return 0;
}

const char* SpannedClip::PartName(uint32_t i, uint32_t* frames, uint32_t* audioBlocks) {
    if (!partName_ || i >= parts_.size()) return nullptr;
    if (frames) *frames = parts_[i].header.frameCount;
    if (audioBlocks) *audioBlocks = parts_[i].header.audioBlockCount;
    // The search stops at the first miss on each side, so part numbers have no gaps and index i is
    // simply firstPart_ + i.
    return partName_->Format(firstPart_ + i);
}

// Both indexes are 0-based here, while PartFile counts frames from 1. The size still includes the
// 8-byte record header that ReadPartFrame takes off.
bool SpannedClip::PartFrameLocation(uint32_t i, uint32_t j, uint64_t& offset, uint64_t& size) {
    if (!partName_ || i >= parts_.size() || j >= parts_[i].header.frameCount) return false;
    return parts_[i].file->FrameLocation(j + 1, offset, size);
}

bool SpannedClip::PartAudioBlockLocation(uint32_t i, uint32_t j, uint64_t& offset,
                                         uint64_t& size) {
    if (!partName_ || i >= parts_.size() || j >= parts_[i].header.audioBlockCount) return false;
    return parts_[i].file->AudioBlockLocation(j + 1, offset, size);
}

void SpannedClip::ReleaseFiles() {
    for (ClipPart& part : parts_) part.file->ReleaseHandle();
}

// Stops at the first part that fails, leaving the ones before it reopened. Counts and headers are
// untouched, so no new load is needed after a release.
bool SpannedClip::ReopenFiles() {
    for (ClipPart& part : parts_)
        if (!part.file->ReopenHandle()) return false;
    return true;
}

}  // namespace V3DSDK
