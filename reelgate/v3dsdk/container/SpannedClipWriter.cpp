/*
 * Splits a stream of frames over successive part files that share one clip identifier. Begin
 * stores the clip's settings and picks a numbered or a plain name, but creates no file; the first
 * WriteFrame creates part 1, since creating a part takes a frame. When the part file answers 1,
 * WriteFrame closes it and offers the same frame to the next part. Begin calls End first, so one
 * writer can serve several clips in turn.
 */
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"

#include <dirent.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace V3DSDK {

int SpannedClipWriter::Begin(const char* name, uint32_t version, uint32_t width, uint32_t height,
                             uint32_t rateNumerator, uint32_t rateDenominator,
                             uint32_t clipValue) {
    End();
    if (!name || !*name) return 1;
    version_ = version;
    width_ = width;
    height_ = height;
    rateNumerator_ = rateNumerator;
    rateDenominator_ = rateDenominator;
    clipValue_ = clipValue;
    auto parsed = std::make_unique<PartNumberedName>();
    parsed->Parse(name);
    if (parsed->HasNumber()) {
        partName_ = std::move(parsed);
        plainName_ = nullptr;
    } else {
        partName_.reset();
        plainName_ = name;
    }
    NewIdentifier(clipIdentifier_);
    return 0;
}

void SpannedClipWriter::End() {
    partName_.reset();
    file_.reset();
}

int SpannedClipWriter::CreatePart(const FrameAtom& frame, const FrameAtom* second) {
    NewIdentifier(partIdentifier_);
    const char* name = partName_ ? partName_->Format(partNumber_) : plainName_;
    if (!name) return 1;
    file_ = std::make_unique<PartFile>();
    file_->SetSizeLimit(sizeLimit_);
    return file_->Create(name, version_, clipIdentifier_, partIdentifier_, partNumber_,
                         nextFrameNumber_, width_, height_, rateNumerator_, rateDenominator_,
                         clipValue_, BaseName(name), frame, second);
}

bool SpannedClipWriter::WriteFrame(ByteBuffer* frame, uint32_t size, ByteBuffer* second,
                                   uint32_t secondSize) {
    if ((!partName_ && !plainName_) || size == 0 || !frame) return false;
    // A second buffer with no bytes is refused, not taken as a one-track frame; a null second
    // buffer is what selects one track.
    if (second && secondSize == 0) return false;
    const FrameAtom a{frame, size};
    const FrameAtom b{second, secondSize};
    const FrameAtom* pb = second ? &b : nullptr;
    if (!file_) {
        partNumber_ = 1;
        nextFrameNumber_ = 1;
        if (CreatePart(a, pb) != 0) {
            // Dropping the failed part makes the next call start again at part 1.
            file_.reset();
            return false;
        }
    }
    const int result = file_->WriteFrame(a, pb);
    if (result == 0) {
        ++nextFrameNumber_;
        return true;
    }
    if (result != 1) return false;
    file_->Close();
    // Part 999 is the last: when it is full, the number becomes 1000 and the frame is refused.
    if (++partNumber_ > 999) return false;
    if (CreatePart(a, pb) != 0) return false;
    if (file_->WriteFrame(a, pb) != 0) return false;
    ++nextFrameNumber_;
    return true;
}

int FolderHasV3DFiles(const char* folder) {
    if (!folder) return -1;
    std::string path(folder);
    // "C:\out" and "C:\out\" name the same folder.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    if (path.empty()) return -1;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return -1;
    int found = 0;
    // readdir returns null both at the end and on failure, so only a cleared errno tells them
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const size_t n = std::strlen(entry->d_name);
        if (n >= 4 && ::strncasecmp(entry->d_name + n - 4, ".V3D", 4) == 0) {
            found = 1;
            break;
        }
    }
    // Judged before closedir, which may change errno.
    const bool failed = found == 0 && errno != 0;
    ::closedir(dir);
    return failed ? -1 : found;
}

const char* BaseName(const char* path) {
    if (!path) return nullptr;
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        // A trailing separator starts no new base: "dir/sub/" gives "sub/", and "dir/a.V3D" gives
        // "a.V3D".
        if ((*p == '\\' || *p == '/') && p[1] && p[1] != '\\' && p[1] != '/') base = p + 1;
    }
    return base;
}

void NewIdentifier(uint8_t out[16]) {
    size_t got = 0;
    while (got < 16) {
        // getrandom may deliver fewer bytes or be interrupted, so the loop asks for the rest; any
        // other error fills the remainder from random_device.
        const ssize_t r = ::getrandom(out + got, 16 - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            std::random_device device;
            for (; got < 16; ++got) out[got] = static_cast<uint8_t>(device());
        }
    }
    // A version-4 GUID: the version nibble in byte 6 and the variant bits in byte 8 of the
    // network-order layout.
    out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);
    out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);
}

}  // namespace V3DSDK
