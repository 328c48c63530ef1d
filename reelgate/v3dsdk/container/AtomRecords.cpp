/*
 * Decodes header, footer, frame, audio and metadata atoms into records, for both the
 * first-generation and the second-generation layout. The factories match the atom, then read its
 * fields strictly in file order through a buffer whose cursor moves with each read or skip, so one
 * wrong width shifts everything after it. An overrun or an unsupported version ends the parse with
 * a null result, so callers get a fully read record or none. The visitor at the end copies header
 * and footer values into the clip records of up to two tracks.
 */
#include "reelgate/v3dsdk/container/AtomRecords.h"

#include <algorithm>
#include <cstring>

#include "reelgate/v3dsdk/container/AtomKinds.h"
#include "reelgate/v3dsdk/container/ChannelWord.h"

namespace V3DSDK {

namespace {

// Tests the size before comparing, so a short buffer gives false, and leaves the cursor where it
// was.
bool HasBytes(const ByteBuffer& b, uint32_t offset, const char* text, uint32_t n) {
    return b.Size() >= offset + n && std::memcmp(b.Data() + offset, text, n) == 0;
}

void ParseFirstGenerationHeader(HeaderRecord& r, ByteBuffer& b) {
    r.firstGeneration = true;
    r.major = b.ReadU8();
    r.minor = b.ReadU8();
    // BufferOverrun doubles as the signal for unsupported content; HeaderRecord::Parse catches it
    // and returns null.
    if (r.major != 3 && r.major != 4) throw BufferOverrun{1};
    b.Skip(2);  // "R1"
    r.clipValue = b.ReadU32();
    r.partNumber = b.ReadU32();
    b.ReadBytes(r.clipIdentifier, 16);
    b.ReadBytes(r.partIdentifier, 16);
    r.width = b.ReadU32();
    r.height = b.ReadU32();
    r.rateNumerator = b.ReadU32();
    r.rateDenominator = b.ReadU16();
    r.channelCount = b.ReadU8();
    b.ReadBytes(r.fileName, 255);
    // The field fills 255 bytes and need not be terminated, so the last byte of the array is
    // reserved for the zero.
    r.fileName[255] = 0;
    // This layout has no such fields, so fixed values stand in for them. A firmware build of -1
    // means unknown, and later code tests for it.
    r.cameraModel = Atoms::kCameraR1;
    r.formatCode = Atoms::kFormatVed1;
    r.firmwareBuild = -1;
    r.alignment = 0;
    r.trackFlags = 1;
    r.trackCount = 1;
}

// Reads tags 86 (file name) and 101 (firmware build) of a header's metadata tag block.
void ParseHeaderTags(HeaderRecord& r, ByteBuffer& tags) {
    // An empty block leaves the name and build at their initial values.
    if (tags.Size() == 0) return;
    ByteSource source;
    source.Attach(tags);
    TagCursor cursor(source);
    while (cursor.ReadHeader()) {
        // The tag number is in the low 12 bits and the higher bits are ignored: 0x1056 gives
        // 0x056, which is 86.
        const uint32_t number = cursor.Tag() & 0xFFF;
        if (number == 86) {
            // Clearing the whole array first, together with the 255-byte cap below, keeps the name
            // terminated whatever its length.
            std::memset(r.fileName, 0, sizeof r.fileName);
            const uint32_t n = std::min<uint32_t>(cursor.PayloadLength(), 255);
            // The buffer wraps the record's own array, so the read writes the name in place.
            ByteBuffer name(reinterpret_cast<uint8_t*>(r.fileName), n);
            if (n == 0 || !source.Read(name, n)) std::strcpy(r.fileName, "n\\a");
        } else if (number == 101 && cursor.PayloadLength() == 4) {
            uint8_t word[4];
            ByteBuffer value(word, 4);
            if (source.Read(value, 4)) r.firmwareBuild = static_cast<int32_t>(LoadU32(word));
        }
    }
}

void ParseSecondGenerationHeader(HeaderRecord& r, ByteBuffer& b) {
    r.major = b.ReadU8();
    r.minor = b.ReadU8();
    if (r.major != 5) throw BufferOverrun{1};
    b.Skip(2);  // "R2"
    r.cameraModel = b.ReadU8();
    b.Skip(1);
    r.alignment = b.ReadU8();
    // An alignment below 12 rejects the whole header.
    if (r.alignment < 12) throw BufferOverrun{1};
    b.Skip(1);
    b.ReadBytes(r.clipIdentifier, 16);
    b.ReadBytes(r.partIdentifier, 16);
    r.partNumber = b.ReadU16();
    b.Skip(14);
    const uint8_t tracks = b.ReadU8();
    const uint8_t audioEntries = b.ReadU8();
    const uint8_t auxEntries = b.ReadU8();
    b.Skip(1);
    // Width, height and frame rate come from the first track entry alone, so a header without
    // tracks cannot be used.
    if (tracks == 0) throw BufferOverrun{1};
    r.trackCount = tracks;
    r.trackOrder = 0;
    // Each track entry takes 24 bytes, and both branches must consume exactly that many to keep
    // the later tables aligned. The last entry with bit 0x10 set decides trackOrder.
    for (uint32_t i = 0; i < tracks; ++i) {
        if (i == 0) {
            b.Skip(8);
            r.width = b.ReadU32();
            r.height = b.ReadU32();
            r.trackFlags = b.ReadU8();
            b.Skip(1);
            // The denominator comes before the numerator here, the reverse of the first-generation
            // order.
            r.rateDenominator = b.ReadU16();
            r.rateNumerator = b.ReadU32();
            if (r.trackFlags & 0x10) r.trackOrder = 0;
        } else {
            b.Skip(16);
            if (b.ReadU8() & 0x10) r.trackOrder = static_cast<uint8_t>(i);
            b.Skip(7);
        }
    }
    uint32_t channelWord = 0;
    // Audio entries take 20 bytes each. Only the first is decoded, but the rest must still be
    // stepped over.
    for (uint32_t i = 0; i < audioEntries; ++i) {
        if (i == 0) {
            b.Skip(8);
            channelWord = b.ReadU32();
            b.Skip(5);
            if (b.ReadU8() == 0xA0) r.audioFlag = 1;
            b.Skip(2);
        } else {
            b.Skip(20);
        }
    }
    // Auxiliary entries take 16 bytes each, with the first one decoded in the same way.
    for (uint32_t i = 0; i < auxEntries; ++i) {
        if (i == 0) {
            b.Skip(8);
            r.auxValue = b.ReadU32();
            r.thirdStreamValue = b.ReadU32();
        } else {
            b.Skip(16);
        }
    }
    const uint16_t m = b.ReadU16();
    b.Skip(m);  // bounds check before the tag block is walked
    // The cursor already stands past the block, so its start is the current position minus m.
    ByteBuffer tags(b.Data() + b.Position() - m, m);
    ParseHeaderTags(r, tags);

    r.formatCode = Atoms::kFormatDsmc;
    // The channel word can be corrected only after the tags are parsed, because the correction
    // depends on the firmware build found there.
    r.channelCount =
        static_cast<uint8_t>(ChannelWordCount(CorrectChannelWord(r.firmwareBuild, channelWord)));
    // Two-track headers with a known build and a minor version below 9 have their order swapped:
    // version 5.8 turns 0 into 1 and 1 into 0, while 5.9 keeps the value as read.
    if (r.firmwareBuild != -1 && r.trackCount == 2 && r.major == 5 && r.minor < 9)
        r.trackOrder = r.trackOrder ? 0 : 1;
}

}  // namespace

std::unique_ptr<HeaderRecord> HeaderRecord::Create(RecordCursor& cursor) {
    if (!cursor.ReadHeader()) return nullptr;
    // First-generation headers must match a kind exactly, while second-generation ones may be
    // longer than the minimum.
    if (!cursor.Is(Atoms::kVed1Header) && !cursor.Is(Atoms::kVed1HeaderOdd) &&
        !cursor.IsAtLeast(Atoms::kVed2Header))
        return nullptr;
    auto payload = cursor.ReadPayload();
    if (!payload) return nullptr;
    return Parse(cursor.Tag(), *payload);
}

std::unique_ptr<HeaderRecord> HeaderRecord::Parse(uint32_t code, ByteBuffer& payload) {
    auto record = std::make_unique<HeaderRecord>();
    try {
        payload.ResetCursor();
        // Any code other than VED1 is parsed as second generation, so the caller must have matched
        // the atom beforehand, as Create does.
        if (code == Atoms::kVed1Header.Code())
            ParseFirstGenerationHeader(*record, payload);
        else
            ParseSecondGenerationHeader(*record, payload);
    } catch (const BufferOverrun&) {
        return nullptr;
    }
    // A zero denominator counts as 1 for this division only; the stored field stays 0. As an
    // example, 24000 over 1001 gives about 23.976.
    record->frameRate = static_cast<float>(record->rateNumerator) /
                        static_cast<float>(record->rateDenominator ? record->rateDenominator : 1);
    return record;
}

std::unique_ptr<FooterRecord> FooterRecord::Create(RecordCursor& cursor, uint16_t version) {
    // The version holds the major number in its high byte, so 0x500 stands for 5.0.
    const bool second = version >= 0x500;
    // The 8 bytes taken off are the atom header, which leaves 48 for a first-generation footer,
    // the exact size its kinds require.
    if (!cursor.PeekTrailing(second ? 4096 - 8 : 56 - 8)) return nullptr;
    if (second) {
        if (!cursor.IsAtLeast(Atoms::kReocFooter2) && !cursor.IsAtLeast(Atoms::kReobFooter2) &&
            !cursor.IsAtLeast(Atoms::kReofFooter2))
            return nullptr;
    } else if (!cursor.Is(Atoms::kReosFooter1) && !cursor.Is(Atoms::kReobFooter1) &&
               !cursor.Is(Atoms::kReofFooter1)) {
        return nullptr;
    }
    auto payload = cursor.ReadPayload();
    if (!payload) return nullptr;
    auto r = std::make_unique<FooterRecord>();
    ByteBuffer& b = *payload;
    try {
        if (!second) {
            r->videoIndex[0] = b.ReadU32();
            r->videoSecond[0] = b.ReadU32();
            r->audioIndex = b.ReadU32();
            r->audioSecond = b.ReadU32();
            r->frameCount[0] = b.ReadU32();
            r->audioCount = b.ReadU32();
            r->fileSize = b.ReadU32();
            r->trackCount = 1;
        } else {
            b.Skip(60);
            r->fileSize = b.ReadU32();
            b.Skip(4);
            const uint8_t tracks = b.ReadU8();
            const uint8_t audioEntries = b.ReadU8();
            const uint8_t auxEntries = b.ReadU8();
            b.Skip(1);
            r->trackCount = tracks;
            // Track entries take 24 bytes. The record has room for two tracks, but further entries
            // are still read so that the audio entries after them are found at the right place.
            for (uint32_t i = 0; i < tracks; ++i) {
                b.Skip(4);
                const uint32_t index = b.ReadU32();
                const uint32_t largest = b.ReadU32();
                const uint32_t count = b.ReadU32();
                b.Skip(8);
                if (i < 2) {
                    // Indexes are stored in units of 4096 bytes, so a stored 3 becomes offset
                    // 12288. First-generation footers store the offset directly.
                    r->videoIndex[i] = index << 12;
                    r->videoSecond[i] = largest;
                    r->frameCount[i] = count;
                }
            }
            // Audio entries take 40 bytes, and only the first is kept.
            for (uint32_t i = 0; i < audioEntries; ++i) {
                b.Skip(4);
                const uint32_t index = b.ReadU32();
                const uint32_t largest = b.ReadU32();
                const uint32_t count = b.ReadU32();
                b.Skip(24);
                if (i == 0) {
                    r->audioIndex = index << 12;
                    r->audioSecond = largest;
                    r->audioCount = count;
                }
            }
            for (uint32_t i = 0; i < auxEntries; ++i) {
                b.Skip(4);
                const uint32_t index = b.ReadU32();
                const uint32_t largest = b.ReadU32();
                const uint32_t count = b.ReadU32();
                b.Skip(8);
                if (i == 0) {
                    r->auxIndex = index << 12;
                    r->auxSecond = largest;
                    r->auxCount = count;
                }
            }
            const uint64_t total = cursor.Source().Total();
            // An auxiliary index that starts in the last 4096 bytes of the source or beyond is
            // dropped along with its counts. With a total of 40960, offset 36864 is cleared and
            // 32768 is kept. The sum is done in 64 bits because an offset near the 32-bit limit
            // would wrap to a small number.
            if (uint64_t{r->auxIndex} + 4096 >= total && (r->auxIndex || r->auxCount)) {
                r->auxIndex = r->auxSecond = r->auxCount = 0;
            }
        }
    } catch (const BufferOverrun&) {
        return nullptr;
    }
    return r;
}

// Destroying the owned blob needs the complete MetadataBlob type, which is available here.
FrameRecord::~FrameRecord() = default;

namespace {

// First-generation frame fields, from the byte after the atom header.
void ParseVedvFields(FrameRecord& r, ByteBuffer& b) {
    r.frameValue = b.ReadU32();
    r.frameNumber = b.ReadU32();
    r.major = b.ReadU8();
    r.minor = b.ReadU8();
    if (r.major != 3 && r.major != 4) throw BufferOverrun{1};
    b.Skip(2);
    // Only major version 4 carries the size and metadata; for version 3 those fields keep their
    // initial values.
    if (r.major == 4) {
        r.keptValue1 = b.ReadU32();
        r.width = b.ReadU32();
        r.height = b.ReadU32();
        const uint32_t n = b.ReadU32();
        if (n) {
            // FromBuffer copies from the cursor without moving it, which is why the skip below is
            // still needed. A length beyond the remaining bytes gives null and fails the whole
            // frame.
            r.blob = MetadataBlob::FromBuffer(b, n);
            if (!r.blob) throw BufferOverrun{1};
        }
        b.Skip(n);
    }
}

// Second-generation frame fields, from the byte after the atom header.
void ParseRdiFields(FrameRecord& r, ByteBuffer& b) {
    r.major = b.ReadU8();
    r.minor = b.ReadU8();
    if (r.major != 5) throw BufferOverrun{1};
    b.Skip(54);
    r.keptValue1 = b.ReadU32();
    r.frameValue = b.ReadU32();
    b.Skip(4);
    r.frameNumber = b.ReadU32();
    b.Skip(4);
    r.width = b.ReadU32();
    r.height = b.ReadU32();
    b.Skip(2);
    const uint16_t m = b.ReadU16();
    if (m) {
        r.blob = MetadataBlob::FromBuffer(b, m);
        if (!r.blob) throw BufferOverrun{1};
    }
    // The metadata is padded to a multiple of 32 bytes: a length of 33 skips 64, 32 skips 32 and 0
    // skips nothing. A frame that ends inside the padding is rejected as well.
    b.Skip((uint32_t{m} + 31) & ~uint32_t{31});
}

}  // namespace

std::unique_ptr<FrameRecord> FrameRecord::Create(ByteBuffer& input) {
    auto r = std::make_unique<FrameRecord>();
    // The record keeps a plain pointer to the input, so the buffer must outlive it.
    r->input = &input;
    try {
        input.ResetCursor();
        const uint8_t* d = input.Data();
        // The input may be a whole atom or just the fields after the atom header. Whole atoms have
        // their code at offset 4 and need 8 bytes skipped first.
        if (HasBytes(input, 4, "VEDV", 4)) {
            input.Skip(8);
            ParseVedvFields(*r, input);
        } else if (input.Size() >= 7 && d[0] == 5 && d[2] == 'R' && d[3] == '2' && d[4] < 11 &&
                   d[6] == 12) {
            // Bare second-generation fields have no atom code, so they are recognised by version
            // 5, the R2 mark and two range checks, and nothing is skipped.
            ParseRdiFields(*r, input);
        } else if (HasBytes(input, 4, "RDI", 3)) {
            // Three characters are compared because the fourth is the track number.
            input.Skip(8);
            ParseRdiFields(*r, input);
        } else {
            // Everything else is tried as bare first-generation fields, and the version check
            // there turns down data that does not fit.
            ParseVedvFields(*r, input);
        }
    } catch (const BufferOverrun&) {
        return nullptr;
    }
    return r;
}

std::unique_ptr<AudioDescription> AudioDescription::Create(ByteBuffer& b, uint16_t version,
                                                           int32_t firmwareBuild,
                                                           uint32_t channelCount) {
    auto r = std::make_unique<AudioDescription>();
    try {
        b.ResetCursor();
        if ((version >> 8) >= 5) {
            r->major = b.ReadU8();
            r->minor = b.ReadU8();
            // The comparisons run left to right and each read advances the cursor, so their order
            // is part of the layout.
            if (r->major != 5 || b.ReadU8() != 'R' || b.ReadU8() != '2') return nullptr;
            b.Skip(56);
            r->value1 = b.ReadU32();
            b.Skip(4);
            r->value2 = b.ReadU32();
            b.Skip(4);
            const uint32_t word = CorrectChannelWord(firmwareBuild, b.ReadU32());
            r->sampleRate = b.ReadU32();
            r->sampleSize = b.ReadU8();
            b.Skip(3);
            r->value3 = b.ReadU32();
            b.Skip(26);
            b.ReadU16();  // tag block length; the tags are not needed here
            // Each non-zero 4-bit group of the channel word marks one channel: 0x21 has groups 0
            // and 1 set, giving a mask of 3.
            uint32_t mask = 0;
            for (int i = 0; i < 8; ++i)
                if ((word >> (4 * i)) & 0xF) mask |= 1u << i;
            // If fewer bits are set than there are channels, the lowest free bits are filled in:
            // mask 4 with two channels becomes 5. Surplus bits are never cleared.
            for (uint32_t bit = 0; bit < 32 && static_cast<uint32_t>(__builtin_popcount(mask)) <
                                                   channelCount;
                 ++bit)
                mask |= 1u << bit;
            r->channelMask = mask;
        } else {
            r->value1 = b.ReadU32();
            r->sampleRate = b.ReadU32();
            r->value2 = b.ReadU32();
            r->value3 = b.ReadU32();
            r->channelMask = b.ReadU8();
            r->sampleSize = b.ReadU8();
            r->major = b.ReadU8();
            r->minor = b.ReadU8();
            // In this layout the version comes after the values, so it can be checked only once
            // they have been read.
            if (r->major != 3 && r->major != 4) return nullptr;
            b.Skip(4);
            if (r->major == 4) b.Skip(4);
        }
    } catch (const BufferOverrun&) {
        return nullptr;
    }
    return r;
}

std::unique_ptr<MetadataBlob> MetadataBlob::FromBuffer(ByteBuffer& buffer, uint32_t n) {
    // Comparing against the remaining bytes avoids a sum of position and length that could wrap
    // for a large n.
    if (n == 0 || buffer.Size() - buffer.Position() < n) return nullptr;
    auto blob = std::make_unique<MetadataBlob>();
    blob->tags_ = std::make_unique<ByteBuffer>(n, "metadata blob");
    // A buffer that did not get its full size is refused before the copy can write past it.
    if (blob->tags_->Size() != n) return nullptr;
    std::memcpy(blob->tags_->Data(), buffer.Data() + buffer.Position(), n);
    return blob;
}

std::unique_ptr<MetadataBlob> MetadataBlob::FromCursor(RecordCursor& cursor) {
    if (!cursor.IsAtLeast(Atoms::kUuidBox)) return nullptr;
    auto payload = cursor.ReadPayload();
    // The size is tested first so that the comparison has 16 bytes to read. A payload holding just
    // the identifier leaves a length of 0, which FromBuffer turns into null.
    if (!payload || payload->Size() < 16 ||
        std::memcmp(payload->Data(), Atoms::kMetadataUuid, 16) != 0)
        return nullptr;
    payload->Skip(16);
    return FromBuffer(*payload, payload->Size() - 16);
}

bool HeaderVisitor::VisitHeader(HeaderRecord& h) {
    // Either track may be null and is then skipped; those present receive the same header values.
    for (ClipHeaderRecord* rec : {track1_, track2_}) {
        if (!rec) continue;
        rec->formatCode = h.formatCode;
        rec->version = h.Version();
        rec->cameraType = h.cameraModel;
        rec->firmwareBuild = h.firmwareBuild;
        rec->clipValue = h.clipValue;
        std::memcpy(rec->clipIdentifier, h.clipIdentifier, 16);
        rec->partNumber = h.partNumber;
        rec->channelCount = h.channelCount;
        rec->width = h.width;
        rec->height = h.height;
        rec->rateNumerator = h.rateNumerator;
        rec->rateDenominator = h.rateDenominator;
        rec->frameRate = h.frameRate;
        rec->alignment = h.alignment;
        std::memcpy(rec->recordedFileName, h.fileName, sizeof rec->recordedFileName);
        rec->audioFlag = h.audioFlag;
        // Both flags are cleared first so that a record filled before keeps no old setting.
        rec->singleTrackHdr = 0;
        rec->hdrvTracks = 0;
        // Only the low four bits give the kind of track, since 0x10 is the order flag: 0x12 counts
        // as 2 and sets singleTrackHdr. A value of 3 needs two tracks to count.
        if ((h.trackFlags & 0xF) == 2)
            rec->singleTrackHdr = 1;
        else if ((h.trackFlags & 0xF) == 3 && h.trackCount == 2)
            rec->hdrvTracks = 1;
    }
    return true;
}

bool HeaderVisitor::VisitFooter(FooterRecord& f) {
    // No field written here is also set by VisitHeader, so the two visits do not overwrite each
    // other.
    if (track1_) track1_->frameCount = f.frameCount[0];
    if (track2_) track2_->frameCount = f.frameCount[1];
    for (ClipHeaderRecord* rec : {track1_, track2_}) {
        if (!rec) continue;
        rec->audioBlockCount = f.audioCount;
        rec->auxRecordCount = f.auxCount;
    }
    // Two tracks of different length are both cut to the shorter, so 100 and 98 frames become 98
    // each. A second track that reports 0 frames is left out of this and does not shorten the
    // first.
    if (track1_ && track2_ && track2_->frameCount != 0 &&
        track2_->frameCount != track1_->frameCount) {
        const uint32_t smaller = std::min(track1_->frameCount, track2_->frameCount);
        track1_->frameCount = track2_->frameCount = smaller;
    }
    return true;
}

}  // namespace V3DSDK
