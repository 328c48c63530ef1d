/*
 * Opens a part file as a small state machine that goes from header atom to footer atom to index
 * atoms, and falls back to a walk over the atoms when the footer or its indexes cannot be used.
 * Each step returns the next state; the steps share one cursor, two clip headers and two index
 * stores, the last four supplied by the caller. Run has to succeed before the read methods are of
 * use, because they take their bounds from the counts in the clip headers and their offsets and
 * sizes from the stores.
 */
#include "reelgate/v3dsdk/container/IndexLoader.h"

#include <algorithm>

#include "reelgate/v3dsdk/container/AtomKinds.h"

namespace V3DSDK {

// The pointers are kept, not owned, and the steps dereference them without a null test. The source
// is attached inside the cursor's initializer so that the cursor is built on an attached source;
// this relies on source_ being declared before cursor_.
IndexLoader::IndexLoader(File& file, ClipHeaderRecord* header1, IndexStore* index1,
                         ClipHeaderRecord* header2, IndexStore* index2)
    : file_(file),
      cursor_((source_.Attach(file), source_)),
      visitor_(header1, header2),
      header1_(header1),
      index1_(index1),
      header2_(header2),
      index2_(index2) {}

bool IndexLoader::Run() {
    // Attaching again and setting the next atom to 0 starts at the file's first atom, wherever
    // earlier reads left the source.
    source_.Attach(file_);
    cursor_.SetNext(0);
    footerRejected_ = false;
    State state = State::ReadHeader;
    while (state != State::Done && state != State::Failed) {
        switch (state) {
            case State::ReadHeader: state = StepReadHeader(); break;
            case State::ReadFooter: state = StepReadFooter(); break;
            case State::LoadIndexes: state = StepLoadIndexes(); break;
            case State::ScanFrames: state = StepScanFrames(); break;
            default: state = State::Failed; break;
        }
    }
    return state == State::Done;
}

IndexLoader::State IndexLoader::StepReadHeader() {
    auto header = HeaderRecord::Create(cursor_);
    if (!header) return State::Failed;
    cursor_.Align(header->alignment);
    // The visit has to come before the footer step, which takes the version from header1_ to know
    // where to look.
    if (!header->Accept(visitor_)) return State::Failed;
    swapTracks_ = header->trackOrder;
    // Only the low four bits of the flags count: 0x13 with major 5 and two tracks passes, 0x11
    // does not.
    hasSecondTrack_ = header->major >= 5 && !header->firstGeneration &&
                      (header->trackFlags & 0xF) == 3 && header->trackCount == 2;
    auxValue_ = header->auxValue;
    if (header->thirdStreamValue) header1_->thirdStreamValue = header->thirdStreamValue;
    return State::ReadFooter;
}

IndexLoader::State IndexLoader::StepReadFooter() {
    auto footer = FooterRecord::Create(cursor_, header1_->version);
    // A missing footer is no failure, since the frames can still be found by walking the atoms.
    if (!footer) return State::ScanFrames;
    if (!footer->Accept(visitor_)) return State::Failed;
    index1_->atomPositions[0] = footer->videoIndex[0];
    index1_->atomPositions[1] = footer->videoSecond[0];
    index1_->atomPositions[2] = footer->audioIndex;
    index1_->atomPositions[3] = footer->audioSecond;
    index1_->atomPositions[4] = footer->auxIndex;
    index1_->atomPositions[5] = footer->auxSecond;
    index2_->atomPositions[0] = footer->videoIndex[1];
    index2_->atomPositions[1] = footer->videoSecond[1];
    // The counts tested here come from the footer visit just made. When all three are 0 there is
    // nothing to index, and the file still opens as a clip without frames.
    if (header1_->audioBlockCount || header1_->frameCount || header1_->auxRecordCount)
        return State::LoadIndexes;
    return State::Done;
}

IndexLoader::State IndexLoader::StepLoadIndexes() {
    if (header1_->frameCount == 0) {
        // Audio blocks or auxiliary records in a part without frames are named by no index
        // that is loaded: such a footer is damaged.
        if (header1_->audioBlockCount || header1_->auxRecordCount) return RejectFooter();
        return State::Done;
    }
    // From 0x500 the second word is the track's largest frame size and not a position, but 0 in
    // either word still means there is no index to load.
    if (!index1_->atomPositions[0] || !index1_->atomPositions[1]) return State::ScanFrames;
    const bool store2 = index2_->atomPositions[0] && index2_->atomPositions[1];
    // Positions are exchanged before loading, so each store is filled once with its final track.
    // Without a complete second pair the exchange would take away the first track's positions.
    if (swapTracks_ == 1 && store2) {
        std::swap(index1_->atomPositions[0], index2_->atomPositions[0]);
        std::swap(index1_->atomPositions[1], index2_->atomPositions[1]);
    }
    if (!LoadStore(*index1_)) return State::ScanFrames;
    if (store2 && !LoadStore(*index2_)) return State::ScanFrames;
    // A maximum of 0 means no entry has a positive size. Clearing the count makes later reads
    // refuse and keeps the check below from rejecting the footer for it.
    if (index1_->MaxAudioSize() == 0) header1_->audioBlockCount = 0;
    if (index1_->MaxAuxSize() == 0) header1_->auxRecordCount = 0;
    // The counts drive loops over the entries (the audio sample count visits every block), and
    // the entries are bounded by the bytes of their index atoms: a count beyond them is damage.
    if (header1_->frameCount > index1_->VideoCount() ||
        header1_->audioBlockCount > index1_->AudioCount() ||
        header1_->auxRecordCount > index1_->AuxCount() ||
        (store2 && header2_->frameCount > index2_->VideoCount()))
        return RejectFooter();
    return State::Done;
}

// The second track's count is cleared because the walk sets it only when both tracks have frames,
// so the footer's number would otherwise remain. The flag makes a walk that finds no frame fail.
IndexLoader::State IndexLoader::RejectFooter() {
    footerRejected_ = true;
    header2_->frameCount = 0;
    return State::ScanFrames;
}

// The combined form treats audio and auxiliary indexes as optional; the older form needs all four
// of its atoms. On false the store may already hold some adopted entries, but the walk that
// follows rewrites the video and audio counts that bound their use.
bool IndexLoader::LoadStore(IndexStore& store) {
    const uint32_t* pos = store.atomPositions;
    if (header1_->version >= 0x500) {
        if (!cursor_.PeekAt(pos[0]) || !cursor_.IsFamilyAtLeast(Atoms::kRiiIndex)) return false;
        if (!store.AdoptVideoEntries(cursor_.ReadPayload())) return false;
        if (pos[2]) {
            if (!cursor_.PeekAt(pos[2]) || !cursor_.IsFamilyAtLeast(Atoms::kRiaIndex)) return false;
            if (!store.AdoptAudioEntries(cursor_.ReadPayload())) return false;
        }
        if (!pos[4]) return true;
        if (!cursor_.PeekAt(pos[4]) || !cursor_.IsFamilyAtLeast(Atoms::kRixIndex)) return false;
        return store.AdoptAuxEntries(cursor_.ReadPayload());
    }
    if (!cursor_.PeekAt(pos[0]) || !cursor_.IsAtLeast(Atoms::kRdvoIndex)) return false;
    auto offsets = cursor_.ReadPayload();
    if (!cursor_.PeekAt(pos[1]) || !cursor_.IsAtLeast(Atoms::kRdvsIndex)) return false;
    auto sizes = cursor_.ReadPayload();
    if (!store.AdoptVideoArrays(std::move(offsets), std::move(sizes))) return false;
    if (!cursor_.PeekAt(pos[2]) || !cursor_.IsAtLeast(Atoms::kRdaoIndex)) return false;
    auto audioOffsets = cursor_.ReadPayload();
    if (!cursor_.PeekAt(pos[3]) || !cursor_.IsAtLeast(Atoms::kRdasIndex)) return false;
    auto audioSizes = cursor_.ReadPayload();
    return store.AdoptAudioArrays(std::move(audioOffsets), std::move(audioSizes));
}

IndexLoader::State IndexLoader::StepScanFrames() {
    IndexEntryList lists[2], audio;
    for (auto& l : lists) l.reserve(1024);
    audio.reserve(1024);
    int lastVideoList = -1;  // the list that took the last atom, when it was a frame
    while (cursor_.ReadHeader()) {
        // The cursor has just read the 8-byte atom header, so the atom began 8 bytes back. At
        // position 4104 with a payload of 1000, the entry is offset 4096 and size 1008.
        const uint64_t start = cursor_.Source().Position() - 8;
        const IndexEntry entry{static_cast<uint32_t>(start), cursor_.EffectivePayloadLength() + 8, 0};
        lastVideoList = -1;
        if (cursor_.IsAtLeast(Atoms::kVedvFrame) || cursor_.IsFamilyAtLeast(Atoms::kRdiFrame)) {
            int list = 0;
            if (!cursor_.IsAtLeast(Atoms::kVedvFrame)) {
                // The low byte of the tag is the track digit. Any other digit fails the whole run
                // instead of dropping the frame.
                const char track = static_cast<char>(cursor_.Tag() & 0xFF);
                if (track == '1')
                    list = 0;
                else if (track == '2')
                    list = 1;
                else
                    return State::Failed;
            }
            lists[list].push_back(entry);
            lastVideoList = list;
        } else if (cursor_.IsAtLeast(Atoms::kVedaAudio)) {
            audio.push_back(entry);
        }
        cursor_.Align(header1_->alignment);
    }
    // The last frame of an interrupted recording is not trusted.
    if (lastVideoList >= 0) lists[lastVideoList].pop_back();
    IndexEntryList* list1 = &lists[0];
    IndexEntryList* list2 = &lists[1];
    if (swapTracks_ == 1) std::swap(list1, list2);
    // Both tracks are cut to the shorter length so that each index has a frame in both: 120 and
    // 119 become 119. If either list is empty, nothing is cut.
    if (!list1->empty() && !list2->empty()) {
        const size_t n = std::min(list1->size(), list2->size());
        list1->resize(n);
        list2->resize(n);
        header2_->frameCount = index2_->BuildVideo(*list2);
    }
    header1_->frameCount = index1_->BuildVideo(*list1);
    header1_->audioBlockCount = index1_->BuildAudio(audio);
    // The walk indexes no auxiliary records: only those an index atom held stay readable.
    header1_->auxRecordCount = std::min(header1_->auxRecordCount, index1_->AuxCount());
    // A footer that claimed what the file does not hold, over atoms that hold no frame: the file
    // gives no clip.
    if (footerRejected_ && header1_->frameCount == 0) return State::Failed;
    return State::Done;
}

// The destination has to be large enough already. The start is checked first so that the
// subtraction cannot wrap: with 1000 bytes in total, 200 bytes from 900 are refused because only
// 100 remain.
bool IndexLoader::ReadRange(ByteBuffer& destination, uint64_t from, uint32_t n) {
    if (n == 0 || destination.Size() < n) return false;
    if (from > source_.Total() || n > source_.Total() - from) return false;
    if (source_.Position() != from && !source_.Seek(from)) return false;
    return source_.Read(destination, n);
}

bool IndexLoader::ReadVideoFrom(ByteBuffer& destination, uint32_t i, const ClipHeaderRecord& header,
                                const IndexStore& store) {
    if (i >= header.frameCount) return false;
    const uint32_t offset = store.VideoOffset(i);
    const int32_t size = store.VideoSize(i);
    // Offset 0 is what a failed lookup returns, and a negative size marks an entry without a
    // usable atom.
    if (offset == 0 || size <= 0) return false;
    return cursor_.ReadRecordAtInto(destination, offset, static_cast<uint32_t>(size));
}

bool IndexLoader::ReadVideo(ByteBuffer& destination, uint32_t i) {
    return ReadVideoFrom(destination, i, *header1_, *index1_);
}

bool IndexLoader::ReadVideoSecondTrack(ByteBuffer& destination, uint32_t i) {
    if (!hasSecondTrack_) return false;
    return ReadVideoFrom(destination, i, *header2_, *index2_);
}

// The 8-byte atom header is never copied. For a block of 1008 bytes, skip 24 reads 984 bytes and
// returns 984, while skip 0 reads 1000 bytes from byte 8 and returns 1008, so below 8 the result
// is not the number of bytes placed.
uint32_t IndexLoader::ReadAudio(ByteBuffer& destination, uint32_t i, uint32_t skip) {
    if (i >= header1_->audioBlockCount) return 0;
    const int32_t size = index1_->AudioSize(i);
    const uint32_t offset = index1_->AudioOffset(i);
    if (size <= 0 || offset == 0) return 0;
    const auto s = static_cast<uint32_t>(size);
    const uint32_t from = skip >= 8 ? skip : skip + 8;
    // A block shorter than the header it is said to have holds nothing to read.
    if (s <= from) return 0;
    if (!ReadRange(destination, uint64_t{offset} + from, s - from)) return 0;
    return s - skip;
}

// Here skip counts from the start of the atom whatever its value. With size 1008, skip 24, start
// 900 and capacity 512, 84 bytes are left and read. The sums are made in 64 bits so that a large
// skip and start cannot wrap.
uint32_t IndexLoader::ReadAudioSpan(ByteBuffer& destination, uint32_t i, uint32_t start,
                                    uint32_t capacity, uint32_t skip) {
    if (i >= header1_->audioBlockCount) return 0;
    const int32_t size = index1_->AudioSize(i);
    const uint32_t offset = index1_->AudioOffset(i);
    if (size <= 0 || offset == 0) return 0;
    const auto s = static_cast<uint64_t>(size);
    if (s <= uint64_t{skip} + start) return 0;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(s - skip - start, capacity));
    if (!ReadRange(destination, uint64_t{offset} + skip + start, n)) return 0;
    return n;
}

uint32_t IndexLoader::ReadAux(ByteBuffer& destination, uint32_t i) {
    if (i >= header1_->auxRecordCount) return 0;
    const int32_t size = index1_->AuxSize(i);
    const uint32_t offset = index1_->AuxOffset(i);
    // The 96 bytes count from the start of the atom, so a size of 100 yields 4 bytes.
    if (size <= 96 || offset == 0) return 0;
    const auto s = static_cast<uint32_t>(size);
    if (!ReadRange(destination, uint64_t{offset} + 96, s - 96)) return 0;
    return s - 96;
}

}  // namespace V3DSDK
