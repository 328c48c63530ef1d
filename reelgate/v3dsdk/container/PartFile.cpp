/*
 * Reads a clip part through an index loaded by Open, or writes one whose index and footer follow
 * in Close. A non-null loader_ marks reading, a non-null headerBlock_ marks writing, and both uses
 * share file_. Open fills the header records and index stores, from which the read and location
 * methods look up 1-based numbers. Create writes the header, then WriteFrame checks and appends
 * frames and notes an entry for each, and Finish turns those entries into the index. WriteBlock
 * advances writeOffset_, which supplies the stored positions.
 */
#include "reelgate/v3dsdk/container/PartFile.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

#include "reelgate/v3dsdk/container/AtomKinds.h"

namespace V3DSDK {

namespace {

// Layout unit of second-generation parts: header, frame atoms, indexes and footer are written in
// multiples of it, so their offsets divide evenly.
constexpr uint32_t kBlock = 4096;

// Leaves an exact multiple alone: with unit 4096, 5000 gives 8192 and 8192 stays 8192.
uint64_t RoundUp(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

void StoreCode(uint8_t* p, const char (&code)[5]) { StoreU32(p, FourCC(code)); }

// Room the header block leaves for a frame's metadata tag block with t tracks.
uint32_t TagBlockLimit(uint32_t tracks) { return kBlock - 96 - 24 * tracks; }

// The length of the part of a second-generation frame atom that the decoder needs first: the
// fields, the tag block, and the compact picture's header and first chunk. 0 when the compact
// header is not one we know.
uint32_t FirstPartLength(const uint8_t* p, uint32_t size) {
    if (size < 96) return 0;
    // The tag block counts as padded to 32 bytes: a length of 100 gives a = 128 and puts the
    // compact header at q = 224. The check on q + 156 covers the reads below, which reach byte q +
    // 155.
    const uint32_t a = (uint32_t{LoadU16(p + 94)} + 31) & ~uint32_t{31};
    const uint64_t q = 96 + uint64_t{a};
    if (q + 156 > size) return 0;
    if (p[q + 1] != 0x14) return 0;
    const uint32_t c = p[q + 2];
    const uint32_t b = LoadU32(p + q + 152);
    // The last term grows by 168 bytes per unit of c and is rounded up to 32: c = 4 gives 24 + 672
    // + 176 = 872, so 896.
    return static_cast<uint32_t>(96 + a + b + RoundUp(24 + 168 * c + 176, 32));
}

// Open compares the header's firmware build with these values. A match alone changes nothing: the
// sample count must also be close to twice what the frame count implies.
constexpr int32_t kDoubledCountBuilds[] = {38366, 38417, 39465, 39699, 40329, 40709, 40885, 40980,
                                           41115, 41121, 41180, 41183, 41245, 41248, 41878, 41989,
                                           41997, 42030, 42066, 42114, 42192, 42254};

}  // namespace

PartFile::PartFile() = default;

PartFile::~PartFile() { Close(); }

// Order matters. The loader was given pointers to the header and index objects, so it goes first;
// Finish needs the entry lists, the header block and the open file, so those go last. Clearing
// headerBlock_ ends writing mode, so a second Close writes nothing. The counts keep their old
// values, but the read methods test loader_ or an index before using them.
void PartFile::Close() {
    loader_.reset();
    index1_.reset();
    index2_.reset();
    header1_.reset();
    header2_.reset();
    if (Writing()) Finish();
    entries1_.reset();
    entries2_.reset();
    headerBlock_.reset();
    file_.Close();
}

// Close comes before the path check, so even a call with a null path ends the current part and
// finishes one being written.
int PartFile::Open(const char* path, PartHeader* out) {
    Close();
    if (!path) return 1;
    if (!file_.Open(path)) return 2;
    header1_ = std::make_unique<ClipHeaderRecord>();
    header2_ = std::make_unique<ClipHeaderRecord>();
    index1_ = std::make_unique<IndexStore>();
    index2_ = std::make_unique<IndexStore>();
    loader_ = std::make_unique<IndexLoader>(file_, header1_.get(), index1_.get(), header2_.get(),
                                            index2_.get());
    // On failure the loader and all it filled are dropped, so the null tests in the read methods
    // refuse later calls.
    if (!loader_->Run()) {
        loader_.reset();
        index1_.reset();
        index2_.reset();
        header1_.reset();
        header2_.reset();
        file_.Close();
        return 3;
    }
    frameCount_ = header1_->frameCount;
    audioBlockCount_ = header1_->audioBlockCount;
    auxCount_ = header1_->auxRecordCount;
    // One maximum covers both tracks, because ReadFrame and ReadFrameSecondTrack both open a
    // window of maxFrameSize_ bytes on the caller's buffer.
    maxFrameSize_ = std::max(index1_->MaxVideoSize(), index2_->MaxVideoSize());
    maxAudioSize_ = std::max(index1_->MaxAudioSize(), index2_->MaxAudioSize());
    maxAuxSize_ = std::max(index1_->MaxAuxSize(), index2_->MaxAuxSize());
    // No frame or block is larger than the file holding it: an entry that claims more is
    // damaged (its read fails) and must not make a caller allocate gigabytes for it.
    const auto fileLimit = static_cast<uint32_t>(std::min<uint64_t>(file_.Size(), UINT32_MAX));
    maxFrameSize_ = std::min(maxFrameSize_, fileLimit);
    maxAudioSize_ = std::min(maxAudioSize_, fileLimit);
    maxAuxSize_ = std::min(maxAuxSize_, fileLimit);
    // Needs the loader, the index and audioBlockCount_ from above, and must run before the stereo
    // check, which uses its result.
    CountAudioSamples();

    // Some firmware builds record stereo as one channel of doubled length.
    if (header1_->cameraType != Atoms::kCameraR1 && audioBlockCount_ &&
        std::find(std::begin(kDoubledCountBuilds), std::end(kDoubledCountBuilds),
                  header1_->firmwareBuild) != std::end(kDoubledCountBuilds) &&
        header1_->rateNumerator) {
        // At 24 frames per second, 240 frames imply 480000 samples, and the threshold is 1.9 times
        // that, 912000. A count of 960000 passes, so one channel becomes two and the count becomes
        // 480000. Block byte counts stay valid, since a sample across all channels now takes twice
        // the bytes. A zero denominator counts as 1.
        const double rate = double(header1_->rateNumerator) /
                            double(header1_->rateDenominator ? header1_->rateDenominator : 1);
        const double expected = std::ceil(48000.0 / rate * frameCount_ * 1.9);
        if (double(audioSampleCount_) >= expected) {
            header1_->channelCount = static_cast<uint8_t>(header1_->channelCount * 2);
            audioSampleCount_ /= 2;
        }
    }

    if (out) {
        PartHeader& h = *out;
        // The reset leaves fields not set below, such as look, at their defaults. fileName and
        // clipIdentifier are pointers taken from header1_, which Close frees, so a caller that
        // needs them longer must copy the contents.
        h = PartHeader{};
        // Version 0x508 splits into major 5 and minor 8.
        h.major = header1_->version >> 8;
        h.minor = header1_->version & 0xFF;
        h.cameraType = header1_->cameraType;
        h.width = header1_->width;
        h.height = header1_->height;
        h.rateNumerator = header1_->rateNumerator;
        h.rateDenominator = header1_->rateDenominator;
        h.clipValue = header1_->clipValue;
        h.channelCount = header1_->channelCount;
        h.frameCount = frameCount_;
        h.audioBlockCount = audioBlockCount_;
        h.auxCount = auxCount_;
        h.audioSampleCount = audioSampleCount_;
        h.fileName = header1_->recordedFileName;
        h.clipIdentifier = header1_->clipIdentifier;
        h.partNumber = header1_->partNumber;
        h.note = "";
        h.maxFrameSize = maxFrameSize_;
        h.maxAudioBlockSize = maxAudioSize_;
        h.maxAuxSize = maxAuxSize_;
        h.thirdStreamValue = header1_->thirdStreamValue;
        h.singleTrackHdr = header1_->singleTrackHdr;
        h.hdrvTracks = header1_->hdrvTracks;
        h.audioFlag = header1_->audioFlag;
        h.hdrStopsOver = header1_->hdrStopsOver;
        h.firmwareBuild = header1_->firmwareBuild;
    }
    return 0;
}

// Sets the samples per channel, the sample bytes of the first and last blocks, and the header
// length that later audio reads pass over. The total stays 0 without blocks or channels, or when
// an older block's header cannot be read.
void PartFile::CountAudioSamples() {
    audioSampleCount_ = 0;
    firstAudioBytes_ = lastAudioBytes_ = 0;
    const uint32_t channels = header1_->channelCount;
    if (audioBlockCount_ == 0 || channels == 0) return;
    const uint32_t last = audioBlockCount_ - 1;
    if (header1_->version >= 0x500) {
        audioHeaderLength_ = 128;
        // Here the index is enough. An entry of 128 or less, negative ones included, counts as 0
        // bytes, so the subtraction cannot wrap.
        const auto bytes = [&](uint32_t i) {
            const int32_t s = index1_->AudioSize(i);
            return s > 128 ? static_cast<uint32_t>(s) - 128 : 0u;
        };
        firstAudioBytes_ = bytes(0);
        lastAudioBytes_ = bytes(last);
    } else {
        // Older blocks state their sample count in their own header, so the first and last are
        // looked up in the file; -1 reports an offset of 0 or a failed read.
        uint8_t raw[12];
        ByteBuffer b(raw, 12);
        const auto bytes = [&](uint32_t i, uint8_t* majorOut) -> int64_t {
            const uint32_t offset = index1_->AudioOffset(i);
            if (!offset || !loader_->ReadBytesAt(b, uint64_t{offset} + 16, 12)) return -1;
            const uint64_t count = LoadU32(raw);
            const uint32_t sampleSize = raw[9];
            if (majorOut) *majorOut = raw[10];
            // 24-bit samples take four bytes each: a count of 2000 gives 8000 bytes, which with
            // two channels (e = 8) is 1000 samples per channel. The cap keeps the value intact
            // when it is narrowed to uint32_t below.
            const uint64_t n = sampleSize == 24 ? count * 4 : count * sampleSize / 8;
            return static_cast<int64_t>(std::min<uint64_t>(n, UINT32_MAX));
        };
        uint8_t major = 0;
        const int64_t first = bytes(0, nullptr);
        const int64_t lastBytes = bytes(last, &major);
        if (first < 0 || lastBytes < 0) return;
        firstAudioBytes_ = static_cast<uint32_t>(first);
        lastAudioBytes_ = static_cast<uint32_t>(lastBytes);
        // The major version found in the last block sets the header length for the whole part.
        audioHeaderLength_ = major < 4 ? 32 : 36;
    }
    const uint64_t e = uint64_t{channels} * 4;
    uint64_t total = firstAudioBytes_ / e;
    // A single block is both first and last and is added once. The loop covers the blocks between
    // them. Each block is divided on its own, so a partial sample at its end is dropped.
    if (audioBlockCount_ > 1) total += lastAudioBytes_ / e;
    for (uint32_t i = 1; i + 1 < audioBlockCount_; ++i) {
        const int32_t s = index1_->AudioSize(i);
        // The cast keeps the comparison signed; as unsigned, a negative size would pass for a huge
        // one.
        if (s > static_cast<int32_t>(audioHeaderLength_)) total += (uint32_t(s) - audioHeaderLength_) / e;
    }
    audioSampleCount_ = total;
}

bool PartFile::ReadFrame(uint32_t n, uint8_t* destination) {
    if (!loader_ || !destination || n == 0 || n > frameCount_) return false;
    ByteBuffer b(destination, maxFrameSize_);
    return loader_->ReadVideo(b, n - 1);
}

bool PartFile::ReadFrameSecondTrack(uint32_t n, uint8_t* destination) {
    // The second track is bounded by the count in its own header, not by frameCount_.
    if (!loader_ || !destination || n == 0 || n > header2_->frameCount) return false;
    ByteBuffer b(destination, maxFrameSize_);
    return loader_->ReadVideoSecondTrack(b, n - 1);
}

uint32_t PartFile::ReadAudioBlock(uint32_t n, uint8_t* destination) {
    if (!loader_ || !destination || n == 0 || n > audioBlockCount_) return 0;
    ByteBuffer b(destination, maxAudioSize_);
    // Passes 0 where ReadAudioSamples passes audioHeaderLength_, so the block's header is part of
    // the result.
    return loader_->ReadAudio(b, n - 1, 0);
}

uint32_t PartFile::BlockSampleBytes(uint32_t n) const {
    // Tested first because TrimAudio may have shortened the last block, which its index entry does
    // not show. With a single block both byte counts are equal.
    if (n == audioBlockCount_) return lastAudioBytes_;
    if (n == 1) return firstAudioBytes_;
    const int32_t s = index1_->AudioSize(n - 1);
    return s > static_cast<int32_t>(audioHeaderLength_) ? uint32_t(s) - audioHeaderLength_ : 0;
}

uint32_t PartFile::ReadAudioSamples(uint32_t n, uint8_t* destination) {
    if (!loader_ || !destination || n == 0 || n > audioBlockCount_) return 0;
    ByteBuffer b(destination, std::min(index1_->MaxAudioSize(), maxAudioSize_));
    const uint32_t got = loader_->ReadAudio(b, n - 1, audioHeaderLength_);
    if (got == 0) return 0;
    // The recorded byte counts win over the amount read: TrimAudio changes lastAudioBytes_ but not
    // the index behind the loader.
    if (n == 1) return firstAudioBytes_;
    if (n == audioBlockCount_) return lastAudioBytes_;
    return got;
}

uint32_t PartFile::ReadAudioSpan(uint32_t n, uint32_t start, uint32_t capacity,
                                 uint8_t* destination) {
    if (!loader_ || !destination || n == 0 || n > audioBlockCount_) return 0;
    ByteBuffer b(destination, capacity);
    return loader_->ReadAudioSpan(b, n - 1, start, capacity, audioHeaderLength_);
}

uint32_t PartFile::ReadAuxRecord(uint32_t n, uint8_t* destination) {
    if (!loader_ || !destination || n == 0 || n > auxCount_) return 0;
    ByteBuffer b(destination, maxAuxSize_);
    return loader_->ReadAux(b, n - 1);
}

bool PartFile::FrameLocation(uint32_t n, uint64_t& offset, uint64_t& size) {
    // index1_ is null while a part is being written, so the answer is then false.
    if (!index1_ || n == 0 || n > frameCount_) return false;
    offset = index1_->VideoOffset(n - 1);
    size = static_cast<uint32_t>(index1_->VideoSize(n - 1));
    return true;
}

bool PartFile::FrameLocationSecondTrack(uint32_t n, uint64_t& offset, uint64_t& size) {
    if (!index2_ || n == 0 || n > header2_->frameCount) return false;
    offset = index2_->VideoOffset(n - 1);
    size = static_cast<uint32_t>(index2_->VideoSize(n - 1));
    return true;
}

bool PartFile::AudioBlockLocation(uint32_t n, uint64_t& offset, uint64_t& size) {
    if (!index1_ || n == 0 || n > audioBlockCount_) return false;
    // Starts after the block header, so offset and size describe sample bytes alone, and a trimmed
    // last block shows its shortened size.
    offset = uint64_t{index1_->AudioOffset(n - 1)} + audioHeaderLength_;
    size = BlockSampleBytes(n);
    return true;
}

// Removes count samples per channel from the end, walking the blocks backwards. Index and file
// stay as they are; the counts and the first and last byte counts change, and the caller's blocks
// moves in step with audioBlockCount_. More than the part holds is refused, and removing
// everything still leaves one block with one sample.
bool PartFile::TrimAudio(uint64_t count, uint32_t& blocks) {
    if (!header1_) return false;
    const uint64_t e = uint64_t{header1_->channelCount} * 4;
    if (e == 0 || count > audioSampleCount_) return false;
    const uint32_t originalLast = audioBlockCount_;
    while (audioBlockCount_ > 0) {
        const uint32_t k = audioBlockCount_;
        uint64_t bytes;
        if (k == originalLast)
            bytes = lastAudioBytes_;
        else if (k == 1)
            bytes = firstAudioBytes_;
        else {
            const int32_t s = index1_->AudioSize(k - 1);
            bytes = s > static_cast<int32_t>(audioHeaderLength_) ? uint32_t(s) - audioHeaderLength_ : 0;
        }
        const uint64_t g = bytes / e;
        --audioBlockCount_;
        --blocks;
        // The cap keeps the unsigned total from wrapping below 0.
        audioSampleCount_ -= std::min(g, audioSampleCount_);
        // With e = 8, blocks of 8000 bytes (1000 samples) and count = 1500, the last block goes
        // and 500 remain; the next block is put back with 500 samples, so lastAudioBytes_ becomes
        // 4000. An exact fit moves on with count 0, which puts the previous block back whole and
        // sets lastAudioBytes_ for it.
        if (count < g) {
            ++audioBlockCount_;
            ++blocks;
            audioSampleCount_ += g - count;
            lastAudioBytes_ = static_cast<uint32_t>((g - count) * e);
            if (k == 1) firstAudioBytes_ = lastAudioBytes_;
            return true;
        }
        count -= g;
    }
    audioBlockCount_ = 1;
    ++blocks;
    audioSampleCount_ = 1;
    firstAudioBytes_ = lastAudioBytes_ = static_cast<uint32_t>(e);
    return true;
}

// Does nothing while writing, because later frames and the closing index need the handle.
void PartFile::ReleaseHandle() {
    if (!Writing()) file_.Release();
}

bool PartFile::ReopenHandle() { return Writing() ? false : file_.Reopen(); }

// ---- writing ----

bool PartFile::WriteBlock(const uint8_t* data, uint32_t n) {
    ByteBuffer b(const_cast<uint8_t*>(data), n);
    if (!file_.Write(b)) return false;
    // Moves only after a successful write, so callers read it beforehand as the position of the
    // atom they are about to write.
    writeOffset_ += n;
    return true;
}

// Fills the zeroed headerBlock_ from the first track's leading 64 bytes and the tag block of the
// second track, or of the first when it is alone. identifiers_, partNumber_ and swappedTracks_
// must be set before the call.
bool PartFile::BuildSecondGenerationHeader(const FrameAtom& frame, const FrameAtom* second,
                                           uint32_t width, uint32_t height,
                                           uint32_t rateNumerator, uint32_t rateDenominator) {
    const uint32_t tracks = second ? 2 : 1;
    const uint8_t* f = frame.buffer->Data();
    const FrameAtom& tagSource = second ? *second : frame;
    const uint8_t* t = tagSource.buffer->Data();
    if (frame.size < 96 || tagSource.size < 96) return false;
    const uint32_t m = LoadU16(t + 94);
    // The limit is 3976 bytes with one track and 3952 with two. Either way the footer, 82 + 24 *
    // tracks + m bytes, comes to at most 4082 and fits its block.
    if (96 + m > tagSource.size || m > TagBlockLimit(tracks)) return false;
    if (second && second->size < 96) return false;
    uint8_t* h = headerBlock_->Data();
    std::memcpy(h, f, 64);
    StoreU32(h, 70 + 24 * tracks + m);  // 94 + m with one track, 118 + m with two
    StoreCode(h + 4, "VED2");
    h[15] = 0;
    std::memcpy(h + 16, identifiers_, 32);
    StoreU16(h + 48, static_cast<uint16_t>(partNumber_));
    h[64] = static_cast<uint8_t>(tracks);
    h[65] = h[66] = 0;
    h[67] = 1;
    for (uint32_t i = 0; i < tracks; ++i) {
        uint8_t* entry = h + 68 + 24 * i;
        std::memcpy(entry, "rdi", 3);
        entry[3] = static_cast<uint8_t>('1' + i);
        StoreU32(entry + 4, 0);
        StoreU32(entry + 8, width);
        StoreU32(entry + 12, height);
        // Entry i describes atom number i + 1, which holds the other track when swapped.
        const bool firstTrack = (i == 0) != swappedTracks_;
        // swappedTracks_ is false with one track, so second is not dereferenced when it is null.
        entry[16] = (firstTrack ? frame : *second).buffer->Data()[92];
        entry[17] = 2;
        StoreU16(entry + 18, static_cast<uint16_t>(rateDenominator));
        StoreU32(entry + 20, rateNumerator);
    }
    // With one track and m = 200, the tag length sits at byte 92 and the tags end at 294, the atom
    // length stored above.
    uint8_t* tags = h + 68 + 24 * tracks;
    StoreU16(tags, static_cast<uint16_t>(m));
    std::memcpy(tags + 2, t + 96, m);
    return true;
}

void PartFile::BuildFirstGenerationHeader(const FrameAtom& frame, uint32_t width, uint32_t height,
                                          uint32_t rateNumerator, uint32_t rateDenominator,
                                          uint32_t clipValue, const char* name) {
    uint8_t* h = headerBlock_->Data();
    StoreU32(h, 324);
    StoreCode(h + 4, "VED1");
    // These two reads are covered by Create's minimum of 20 bytes for a first-generation frame.
    h[8] = frame.buffer->Data()[16];
    h[9] = frame.buffer->Data()[17];
    h[10] = 'R';
    h[11] = '1';
    StoreU32(h + 12, clipValue);
    StoreU16(h + 18, static_cast<uint16_t>(partNumber_));
    std::memcpy(h + 20, identifiers_, 32);
    StoreU32(h + 52, width);
    StoreU32(h + 56, height);
    StoreU32(h + 60, rateNumerator);
    StoreU16(h + 64, static_cast<uint16_t>(rateDenominator));
    h[66] = 0;
    // At most 254 characters from byte 67 reach byte 320; the zeroed bytes after it end the string
    // within the 324 written.
    if (name) std::strncpy(reinterpret_cast<char*>(h + 67), name, 254);
}

// The frames given here shape the header but are not stored, so the caller must pass them to
// WriteFrame as well. The argument checks come before Close, so a call they refuse leaves the
// current part open.
int PartFile::Create(const char* path, uint32_t version, const uint8_t* clipIdentifier,
                     const uint8_t* partIdentifier, uint32_t partNumber,
                     uint64_t firstFrameNumber, uint32_t width, uint32_t height,
                     uint32_t rateNumerator, uint32_t rateDenominator, uint32_t clipValue,
                     const char* name, const FrameAtom& frame, const FrameAtom* second) {
    if (!path) return 1;
    if (firstFrameNumber == 0 || !clipIdentifier || !partIdentifier || partNumber == 0 ||
        (second && version < 0x500))
        return 4;
    const bool secondGeneration = version >= 0x500;
    // The header is built from the first frame(s); frames that cannot give one are refused.
    if (!frame.buffer || frame.size == 0 || frame.size > frame.buffer->Size()) return 3;
    if (second && (!second->buffer || second->size == 0 || second->size > second->buffer->Size()))
        return 3;
    if (!secondGeneration && frame.size < 20) return 3;

    const uint32_t keepMax1 = maxFrameSize1_, keepMax2 = maxFrameSize2_;
    Close();
    version_ = version;
    std::memcpy(identifiers_, clipIdentifier, 16);
    std::memcpy(identifiers_ + 16, partIdentifier, 16);
    partNumber_ = partNumber;
    nextFrameNumber_ = firstFrameNumber;
    // Two-track parts of versions 0x500 to 0x508 number the tracks the other way round: the first
    // track becomes atom 2. The header builder depends on this flag.
    swappedTracks_ = second && version >= 0x500 && version <= 0x508;
    full_ = false;
    // From part 2 on, a second-generation part starts from the maxima this object already holds,
    // so its footer also covers the frames of earlier parts. Other parts start at 0.
    if (!secondGeneration || partNumber == 1) {
        maxFrameSize1_ = maxFrameSize2_ = 0;
    } else {
        maxFrameSize1_ = keepMax1;
        maxFrameSize2_ = keepMax2;
    }

    auto block = std::make_unique<ByteBuffer>(kBlock, "header block");
    if (block->Size() != kBlock) return 3;
    std::memset(block->Data(), 0, kBlock);
    // Writing() is true from here, so the refusals up to file creation clear the block again;
    // otherwise WriteFrame would go on without entry lists.
    headerBlock_ = std::move(block);
    uint32_t headerBytes;
    if (secondGeneration) {
        if (!BuildSecondGenerationHeader(frame, second, width, height, rateNumerator,
                                         rateDenominator)) {
            headerBlock_.reset();
            return 3;
        }
        headerBytes = kBlock;
    } else {
        BuildFirstGenerationHeader(frame, width, height, rateNumerator, rateDenominator,
                                   clipValue, name);
        headerBytes = 324;
    }

    // An existing file is never overwritten.
    if (file_.Open(path)) {
        file_.Close();
        headerBlock_.reset();
        return 1;
    }
    if (!file_.Create(path)) {
        headerBlock_.reset();
        return 2;
    }
    entries1_ = std::make_unique<IndexEntryList>();
    entries1_->reserve(1024);
    if (second) {
        entries2_ = std::make_unique<IndexEntryList>();
        entries2_->reserve(1024);
    }
    writeOffset_ = 0;
    if (!WriteBlock(headerBlock_->Data(), headerBytes)) return 3;
    return 0;
}

// Stamps numbers and identifiers into the caller's buffer, pads it in place and writes it in whole
// blocks. Relies on WriteFrame having checked the tag length and the room for padding.
int PartFile::WriteSecondGenerationAtom(const FrameAtom& frame, bool firstTrack) {
    uint8_t* p = frame.buffer->Data();
    const uint32_t size = frame.size;
    const uint32_t padded = static_cast<uint32_t>(RoundUp(size, kBlock));
    const uint32_t atomNumber = firstTrack != swappedTracks_ ? 1 : 2;
    StoreU32(p, size);
    std::memcpy(p + 4, "RDI", 3);
    p[7] = static_cast<uint8_t>('0' + atomNumber);
    p[15] = 0;
    std::memcpy(p + 16, identifiers_, 32);
    StoreU16(p + 48, static_cast<uint16_t>(partNumber_));
    StoreU64(p + 72, nextFrameNumber_);
    const uint32_t firstPart = FirstPartLength(p, size);
    if (firstPart == 0) return 3;
    const uint32_t m = LoadU16(p + 94);
    // Keeps the newest tags at byte 94 of the block in memory, where the footer takes them from.
    // The header on disk was written by Create and does not change.
    std::memcpy(headerBlock_->Data() + 94, p + 94, 2 + m);
    std::memset(p + size, 0, padded - size);
    // The entry holds the first-part length as its size and the whole unpadded length in its third
    // field; a first-generation entry holds the whole length as its size.
    const uint32_t offset = writeOffset_;
    if (!WriteBlock(p, padded)) return 2;
    (firstTrack ? *entries1_ : *entries2_).push_back({offset, firstPart, size});
    uint32_t& max = firstTrack ? maxFrameSize1_ : maxFrameSize2_;
    max = std::max(max, size);
    return 0;
}

int PartFile::WriteFirstGenerationAtom(const FrameAtom& frame) {
    uint8_t* p = frame.buffer->Data();
    const uint32_t size = frame.size;
    StoreU32(p, size);
    StoreCode(p + 4, "VEDV");
    StoreU32(p + 12, static_cast<uint32_t>(nextFrameNumber_));
    p[18] = p[19] = 0;
    const uint32_t offset = writeOffset_;
    if (!WriteBlock(p, size)) return 2;
    entries1_->push_back({offset, size, 0});
    maxFrameSize1_ = std::max(maxFrameSize1_, size);
    if (writeOffset_ % 512) {
        // Fills up to the next multiple of 512 but gives at least 8 bytes, enough for the pad
        // atom's own header. An end at 1324 is 300 past a multiple, so pad = 212; at 508 past, 4
        // bytes would be too few, so pad = 516.
        const uint32_t pad = 519 - (writeOffset_ + 7) % 512;
        // The pad atom is built over the frame just written, so the start of the caller's frame is
        // lost.
        std::memset(p, 0, pad);
        StoreU32(p, pad);
        StoreU32(p + 4, Atoms::kRpadCode);
        if (!WriteBlock(p, pad)) return 2;
    }
    return 0;
}

int PartFile::WriteFrame(const FrameAtom& frame, const FrameAtom* second) {
    if (!Writing()) return 2;
    const bool secondGeneration = version_ >= 0x500;
    if (!frame.buffer || frame.size == 0) return 3;
    if (second && (!second->buffer || second->size == 0)) return 3;
    if (second && !secondGeneration) return 3;
    if ((second != nullptr) != (entries2_ != nullptr)) return 4;

    // The frame must fit its buffer together with the padding the writer adds there, and its
    // metadata tag block must fit the header block.
    const uint32_t tracks = second ? 2 : 1;
    // Both tracks are checked before either is written, so a refused frame leaves no half pair
    // behind.
    for (const FrameAtom* f : {&frame, second}) {
        if (!f) continue;
        const uint64_t room = f->buffer->Size();
        if (secondGeneration) {
            if (f->size < 96 || RoundUp(f->size, kBlock) > room) return 3;
            const uint32_t m = LoadU16(f->buffer->Data() + 94);
            if (96 + m > f->size || m > TagBlockLimit(tracks)) return 3;
            if (FirstPartLength(f->buffer->Data(), f->size) == 0) return 3;
        } else {
            if (f->size < 20 || f->size > room) return 3;
            // Same padding sum as in WriteFirstGenerationAtom. A pad atom can take 519 bytes, more
            // than a small frame's buffer may hold.
            const uint64_t end = uint64_t{writeOffset_} + f->size;
            if (end % 512 && 519 - (end + 7) % 512 > room) return 3;
        }
    }

    // Would this frame, with the index and footer still to come, pass the part's size limit?
    uint64_t estimate;
    if (secondGeneration) {
        // A frame of 1000000 bytes takes 1003520; with 300 frames stored, the index adds 4096 and
        // the footer 4096, giving 1011712.
        estimate = RoundUp(frame.size, kBlock) + RoundUp(12 * entries1_->size() + 68, kBlock);
        if (second)
            estimate += RoundUp(second->size, kBlock) + RoundUp(12 * entries2_->size() + 68, kBlock);
        estimate += kBlock;
    } else {
        // A gap under 8 bytes cannot hold a pad atom, so 1020 bytes count as 1536, not 1024. The
        // 1080 below is two empty audio lists of 512 bytes and the 56-byte footer.
        uint64_t atom = RoundUp(frame.size, 512);
        if (atom != frame.size && atom - frame.size < 8) atom += 512;
        const uint64_t index = RoundUp(4 * entries1_->size() + 8, 512);
        estimate = atom + 2 * index + 1080;
    }
    const uint64_t limit = std::min<uint64_t>(
        sizeLimit_, secondGeneration ? kSecondGenerationLimit : kFirstGenerationLimit);
    // Apart from full_, nothing has changed yet, so the same frame can start the next part. The
    // format limits also keep writeOffset_ within 32 bits.
    if (writeOffset_ + estimate > limit) {
        full_ = true;
        return 1;
    }

    if (secondGeneration) {
        // The second track goes first. If the first track's write then fails, the lists differ in
        // length and Finish leaves out index and footer.
        if (second) {
            if (int r = WriteSecondGenerationAtom(*second, false)) return r;
        }
        if (int r = WriteSecondGenerationAtom(frame, true)) return r;
    } else {
        if (int r = WriteFirstGenerationAtom(frame)) return r;
    }
    // Advances once per call, so both tracks of a pair carry the same frame number.
    ++nextFrameNumber_;
    return 0;
}

void PartFile::Finish() {
    const bool wrote = entries1_ && !entries1_->empty() &&
                       (!entries2_ || entries2_->size() == entries1_->size());
    if (wrote && file_.HasHandle()) {
        if (version_ >= 0x500)
            FinishSecondGeneration();
        else
            FinishFirstGeneration();
    }
}

void PartFile::FinishSecondGeneration() {
    const uint32_t tracks = entries2_ ? 2 : 1;
    uint32_t indexOffset[2] = {};
    const IndexEntryList* lists[2] = {entries1_.get(), entries2_.get()};
    uint32_t maxima[2] = {maxFrameSize1_, maxFrameSize2_};
    // From here k + 1 is the atom number rather than the track, so lists and maxima are swapped
    // together.
    if (swappedTracks_) {
        std::swap(lists[0], lists[1]);
        std::swap(maxima[0], maxima[1]);
    }
    const uint8_t* hb = headerBlock_->Data();
    for (uint32_t k = 0; k < tracks; ++k) {
        const IndexEntryList& list = *lists[k];
        const uint64_t bytes = 68 + 12 * uint64_t{list.size()};
        const uint64_t padded = RoundUp(bytes, kBlock);
        // A padded size beyond 32 bits becomes a request for 0 bytes, which the next test catches.
        ByteBuffer index(padded <= UINT32_MAX ? static_cast<uint32_t>(padded) : 0, "index atom");
        if (index.Size() == 0) {
            WriteBlock(hb, kBlock);  // filler: the part keeps no index and no footer
            return;
        }
        uint8_t* p = index.Data();
        std::memset(p, 0, index.Size());
        std::memcpy(p, hb, 64);
        // The stated length leaves out the padding: 300 entries give 3668 in a 4096-byte atom.
        StoreU32(p, static_cast<uint32_t>(bytes));
        std::memcpy(p + 4, "RII", 3);
        p[7] = static_cast<uint8_t>('1' + k);
        p[64] = 2;
        for (size_t i = 0; i < list.size(); ++i) {
            uint8_t* e = p + 68 + 12 * i;
            // Stored in units of 4096 bytes, with no remainder because the header and each atom
            // fill whole blocks.
            StoreU32(e, list[i].offset / kBlock);
            StoreU32(e + 4, list[i].size);
            StoreU32(e + 8, list[i].reserved);
        }
        indexOffset[k] = writeOffset_;
        if (!WriteBlock(p, index.Size())) return;
    }
    const uint32_t m = LoadU16(hb + 94);
    // The tags follow 80 + 24 * tracks bytes and a 2-byte length: one track with 200 bytes of tags
    // gives 306.
    const uint32_t footerSize = 82 + 24 * tracks + m;
    if (footerSize > kBlock) return;
    uint8_t footer[kBlock] = {};
    std::memcpy(footer, hb, 64);
    StoreU32(footer, footerSize);
    // A full part gets REOF whatever its number; otherwise part 1 gets REOB and later parts REOC.
    StoreCode(footer + 4, full_ ? "REOF" : partNumber_ > 1 ? "REOC" : "REOB");
    std::memset(footer + 64, 0, 4);
    // The final size of the part, as this footer is its last block.
    StoreU32(footer + 68, writeOffset_ + kBlock);
    footer[76] = static_cast<uint8_t>(tracks);
    footer[79] = 1;
    for (uint32_t k = 0; k < tracks; ++k) {
        uint8_t* e = footer + 80 + 24 * k;
        std::memcpy(e, "rdi", 3);
        e[3] = static_cast<uint8_t>('1' + k);
        StoreU32(e + 4, indexOffset[k] / kBlock);
        StoreU32(e + 8, maxima[k]);
        StoreU32(e + 12, static_cast<uint32_t>(lists[k]->size()));
        // nextFrameNumber_ is already one past the last frame written.
        StoreU64(e + 16, nextFrameNumber_ - 1);
    }
    uint8_t* tags = footer + 80 + 24 * tracks;
    StoreU16(tags, static_cast<uint16_t>(m));
    std::memcpy(tags + 2, hb + 96, m);
    WriteBlock(footer, kBlock);
}

void PartFile::FinishFirstGeneration() {
    const IndexEntryList& list = *entries1_;
    // Unlike a second-generation index, the length stored in these atoms includes the padding: 300
    // frames need 1208 bytes, so 1536 is stored.
    const uint64_t bytes = RoundUp(8 + 4 * uint64_t{list.size()}, 512);
    ByteBuffer offsets(bytes <= UINT32_MAX ? static_cast<uint32_t>(bytes) : 0, "RDVO");
    ByteBuffer sizes(offsets.Size(), "RDVS");
    if (offsets.Size() == 0 || sizes.Size() != offsets.Size()) {
        // Without both buffers the part ends in a 512-byte filler, with neither index nor footer.
        WriteBlock(headerBlock_->Data(), 512);
        return;
    }
    const auto n = offsets.Size();
    std::memset(offsets.Data(), 0, n);
    std::memset(sizes.Data(), 0, n);
    StoreU32(offsets.Data(), n);
    StoreU32(sizes.Data(), n);
    StoreCode(offsets.Data() + 4, "RDVO");
    StoreCode(sizes.Data() + 4, "RDVS");
    for (size_t i = 0; i < list.size(); ++i) {
        StoreU32(offsets.Data() + 8 + 4 * i, list[i].offset);
        StoreU32(sizes.Data() + 8 + 4 * i, list[i].size);
    }
    const uint32_t rdvo = writeOffset_;
    if (!WriteBlock(offsets.Data(), n)) return;
    const uint32_t rdvs = writeOffset_;
    if (!WriteBlock(sizes.Data(), n)) return;
    // No audio is written, so both audio lists are bare 512-byte atoms, which the footer still
    // points to.
    uint8_t empty[512] = {};
    StoreU32(empty, 512);
    StoreCode(empty + 4, "RDAO");
    const uint32_t rdao = writeOffset_;
    if (!WriteBlock(empty, 512)) return;
    StoreCode(empty + 4, "RDAS");
    const uint32_t rdas = writeOffset_;
    if (!WriteBlock(empty, 512)) return;
    uint8_t footer[56] = {};
    StoreU32(footer, 56);
    StoreCode(footer + 4, full_ ? "REOF" : partNumber_ < 2 ? "REOB" : "REOS");
    StoreU32(footer + 8, rdvo);
    StoreU32(footer + 12, rdvs);
    StoreU32(footer + 16, rdao);
    StoreU32(footer + 20, rdas);
    StoreU32(footer + 24, static_cast<uint32_t>(list.size()));
    StoreU32(footer + 28, 0);
    // The final size of the part, this 56-byte footer included.
    StoreU32(footer + 32, writeOffset_ + 56);
    StoreU32(footer + 36, maxFrameSize1_);
    WriteBlock(footer, 56);
}

}  // namespace V3DSDK
