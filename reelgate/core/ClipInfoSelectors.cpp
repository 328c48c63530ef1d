#include "reelgate/core/ClipInfoSelectors.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/VEDDecodeQueue.h"

namespace fs = std::filesystem;

namespace reelgate {

namespace {

// The metadata text that tells the monitor colour space.
constexpr size_t kMonitorColourSpace = 14;

void CopyCut(char* field, size_t width, const std::string& text) {
    const size_t n = std::min(text.size(), width - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// A new file beside `final`, under a hidden name of its own (".name.copy-" and random digits),
// opened for writing; -1 when none can be made.
int CreateBeside(const fs::path& final, fs::path& made) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        made = final.parent_path() / ("." + final.filename().string() + ".copy-" + std::to_string(r));
        const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes all of the bytes; false on an error (a full disk among them).
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies `from` to `to`, telling `progress` the fraction done (false from it stops the copy).
// The bytes go to a new file beside `to` that takes its name only when it holds them all: a
// copy that fails (a full disk, an unreadable source, a host that stops it) leaves no
// part-written file, and a file that had the name stays as it was. (The copy is not synced:
// local disks report a full disk as the bytes are written, network ones at the latest when the
// file is closed.) 0, or the
// copy's result: 21 when the source cannot be read, 22 when the destination cannot be written
// or the copy was stopped.
template <typename Progress>
int32_t CopyWhole(const fs::path& from, const fs::path& to, Progress&& progress) {
    Descriptor in;
    in.fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (in.fd < 0 || fstat(in.fd, &st) != 0) return kResultCopyFailed;
    fs::path part;
    Descriptor out;
    out.fd = CreateBeside(to, part);
    if (out.fd < 0) return kResultCopyRefused;
    int32_t result = 0;
    std::vector<char> chunk(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const ssize_t got = read(in.fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = kResultCopyFailed;
            break;
        }
        if (got == 0) break;
        if (!WriteAll(out.fd, chunk.data(), size_t(got))) {
            result = kResultCopyRefused;
            break;
        }
        done += uint64_t(got);
        if (!progress(st.st_size > 0 ? double(done) / double(st.st_size) : 1.0)) {
            result = kResultCopyRefused;
            break;
        }
    }
    // What a disk could not take may show only when the file is closed.
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0 && result == 0) result = kResultCopyRefused;
    if (result == 0 && rename(part.c_str(), to.c_str()) != 0) result = kResultCopyRefused;
    if (result != 0) unlink(part.c_str());
    return result;
}

}  // namespace

std::string ClipDetailsText(const ClipRecord& c) {
    std::string t = "\nVed V3D Details:\n\n";
    auto line = [&](const char* label, const std::string& value) { t += label + value + "\n"; };
    auto optional = [&](const char* label, size_t offset) {
        const std::string v = c.Text(offset);
        if (!v.empty()) line(label, v);
    };
    optional("Camera Firmware Version: ", ClipRecord::kFirmware);
    line("Minimum Color Version: ", std::to_string(c.I32(ClipRecord::kMinimumColourVersion)));
    line("Resolution: ", std::to_string(c.Width()) + "x" + std::to_string(c.Height()));
    line("FrameRate Num: ", std::to_string(c.RateNumerator()));
    line("FrameRate Den: ", std::to_string(c.RateDenominator()));
    optional("Reel ID: ", ClipRecord::kReelId);
    line("Timecode Preference: ", c.I32(ClipRecord::kTimecodePreference) == 0 ? "Edge" : "Absolute");
    optional("Edge Timecode: ", ClipRecord::kEdgeTimecode);
    optional("Absolute Timecode: ", ClipRecord::kAbsoluteTimecode);
    optional("Camera ID: ", ClipRecord::kCameraId);
    optional("Clip ID: ", ClipRecord::kClipId);
    for (size_t i = 0; i < ClipRecord::kMetadataTextCount; ++i) {
        const std::string v = c.Text(ClipRecord::kMetadataTexts + i * ClipRecord::kTextSize);
        if (v.empty()) continue;
        if (i == kMonitorColourSpace)
            line(kClipMetadataTexts[i].label, v == "0" ? "Rec. 709" : "VEDSpace");
        else
            line(kClipMetadataTexts[i].label, v);
    }
    return t;
}

std::string ReelName(const ClipRecord& c) {
    const std::string reel = c.Text(ClipRecord::kReelId);
    if (reel.empty()) return "untitled";
    return c.Text(ClipRecord::kCameraId) + reel + "_C" + c.Text(ClipRecord::kClipId);
}

int32_t HandleGetClipDetails(HostClipDetailsRec* rec) {
    if (!rec) return 0;
    if (!rec->buffer) {
        rec->outSize = kDetailsSize;
        return 0;
    }
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(rec->privateData);
    if (!clip) return 0;
    CopyCut(rec->buffer, kDetailsSize, ClipDetailsText(*clip));
    return 0;
}

int32_t HandleGetTimecode(HostTimecodeRec* rec) {
    if (!rec) return 0;
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(rec->privateData);
    if (!clip) return 0;
    SourceSettings s;
    if (rec->inPrefs) std::memcpy(s.bytes.data(), rec->inPrefs, SourceSettings::kSize);
    int32_t choice = s.TimecodeChoice();
    if (choice != 0 && choice != 1) choice = clip->I32(ClipRecord::kTimecodePreference) == 0 ? 0 : 1;
    const std::string tc = clip->Text(choice == 0 ? ClipRecord::kEdgeTimecode : ClipRecord::kAbsoluteTimecode);
    CopyCut(rec->timecode, sizeof rec->timecode, tc);
    CopyCut(rec->timecode2, sizeof rec->timecode2, tc);
    rec->rateNumerator = rec->rateNumerator2 = int32_t(clip->RateNumerator());
    rec->rateDenominator = rec->rateDenominator2 = int32_t(clip->RateDenominator());
    const std::string reel = ReelName(*clip);
    CopyCut(rec->reelName, sizeof rec->reelName, reel);
    CopyCut(rec->reelName2, sizeof rec->reelName2, reel);
    CopyCut(rec->lookName, sizeof rec->lookName, qelvcore::utility::UTF16to8(s.LookName()));
    rec->outFlag = 1;
    return 0;
}

int32_t HandleImportAudio(HostAudioRec* rec) {
    if (!rec) return 0;
    std::shared_ptr<ClipRecord> clip = ShareClipRecord(rec->privateData);
    if (!clip) return 0;
    if (le::I64(&clip->bytes[ClipRecord::kAudioStream]) <= 0) return kResultMissing;
    // The host's record holds one buffer for the stream it selected: only the first entry of
    // its array is ever read.
    if (clip->AudioChannelCount() == 0 || rec->inSampleFrames < 0 || !rec->buffers || !rec->buffers[0])
        return kResultMissing;
    ServerLease lease(clip->FileId(), Qbx::MakeString(clip->Path()));
    if (rec->inPosition == 0) le::PutI64(&clip->bytes[ClipRecord::kAudioPosition], 0);
    const int64_t position = le::I64(&clip->bytes[ClipRecord::kAudioPosition]);
    ServerCommand block;
    // The record carries the selected stream: the server answers with that stream's samples.
    std::memcpy(&block.bytes[cmd::kClipRecord], clip->bytes.data(), ClipRecord::kSize);
    block.SetPathFromRecord(*clip);
    block.SetFileId(clip->FileId());
    le::PutI64(&block.bytes[cmd::kAudioPosition], position);
    block.SetI32(cmd::kAudioCount, rec->inSampleFrames);
    block.SetCode(kServerReadAudio);
    ServerReply reply;
    if (!SendLeased(lease, block, &reply)) return kResultFileFailure;
    const uint8_t* samples = nullptr;
    int32_t count = 0;
    // The reply is checked against its section; samples beyond what the host asked for are
    // cut so nothing is written past the host's buffer.
    if (!ReplyAudioSamples(reply, INT32_MAX, &samples, &count)) return kResultFileFailure;
    const int32_t frames = std::min(count, rec->inSampleFrames);
    std::memcpy(rec->buffers[0], samples, size_t(frames) * 4);
    le::PutI64(&clip->bytes[ClipRecord::kAudioPosition], position + frames);
    return 0;
}

namespace {

// A folder selector 56 made for its answer, kept until a copy into it starts or the plug-in
// shuts down. The folder is ours while it is the directory we made (device and inode).
struct MadeFolder {
    std::string clip, base;
    fs::path folder;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex& MadeFoldersLock() {
    static std::mutex lock;
    return lock;
}

std::vector<MadeFolder>& MadeFolders() {
    static std::vector<MadeFolder> folders;
    return folders;
}

bool StillOurs(const MadeFolder& m) {
    struct stat st{};
    return lstat(m.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == m.device &&
           st.st_ino == m.inode;
}

}  // namespace

int32_t HandleGetCopyDestination(HostStandardParms* parms, HostCopyDestinationRec* rec) {
    if (!rec || !rec->inClipPath || !rec->inDestination || !rec->inClipPath[0] || !rec->inDestination[0])
        return kResultMissing;
    const fs::path clip = qelvcore::utility::UTF16to8(rec->inClipPath);
    const fs::path destination = qelvcore::utility::UTF16to8(rec->inDestination);
    fs::path clipFolder = clip.parent_path();
    if (!clipFolder.has_filename()) clipFolder = clipFolder.parent_path();
    const std::string folderName = clipFolder.filename().string();
    // The clip's folder name, made unique in the destination's folder by making the folder:
    // a name is ours only when we made its folder, so two hosts asking at once never share
    // one. Asked again for the same clip and destination before a copy went there, the folder
    // made for the earlier answer is the answer while it is ours and empty, so questions alone
    // leave no folders behind; those no copy used go at shutdown. Where no folder can be made,
    // the first name not taken is the answer (the copy then says why it cannot write there).
    const fs::path base = destination.parent_path();
    std::error_code ec;
    fs::path unique;
    {
        std::lock_guard<std::mutex> lock(MadeFoldersLock());
        std::vector<MadeFolder>& made = MadeFolders();
        for (auto it = made.begin(); it != made.end() && unique.empty();) {
            if (it->clip != clip.string() || it->base != base.string()) {
                ++it;
            } else if (StillOurs(*it) && fs::is_empty(it->folder, ec)) {
                unique = it->folder;
            } else {
                it = made.erase(it);  // filled or replaced by someone else: no longer ours to hand out
            }
        }
        if (unique.empty()) {
            fs::create_directories(base, ec);
            unique = base / folderName;
            for (int n = 1;; ++n) {
                if (mkdir(unique.c_str(), 0777) == 0) {
                    struct stat st{};
                    if (lstat(unique.c_str(), &st) == 0)
                        made.push_back({clip.string(), base.string(), unique, st.st_dev, st.st_ino});
                    break;
                }
                if (errno != EEXIST && !fs::exists(unique, ec)) break;
                unique = base / (folderName + " " + std::to_string(n));
            }
        }
    }
    const std::u16string result = Qbx::MakeString((unique / clip.filename()).string());
    HostMemoryFuncs* mem = parms && parms->funcs ? parms->funcs->memFuncs : nullptr;
    char16_t* block = mem ? static_cast<char16_t*>(mem->newPtr(int32_t(2 * (result.size() + 1)))) : nullptr;
    if (block) std::memcpy(block, result.c_str(), 2 * (result.size() + 1));
    rec->outPath = block;
    return 0;
}

void RemoveUnusedCopyDestinations() {
    std::lock_guard<std::mutex> lock(MadeFoldersLock());
    // Only an empty folder goes: whatever the host put there itself stays.
    for (const MadeFolder& m : MadeFolders())
        if (StillOurs(m)) rmdir(m.folder.c_str());
    MadeFolders().clear();
}

int32_t HandleCopyFile(HostCopyFilesRec* rec) {
    if (!rec || !rec->inClipPath || !rec->inDestination || !rec->inClipPath[0] || !rec->inDestination[0])
        return kResultMissing;
    const fs::path clip = qelvcore::utility::UTF16to8(rec->inClipPath);
    const fs::path target = fs::path(qelvcore::utility::UTF16to8(rec->inDestination)).parent_path();
    {
        // A folder made for an answer is the copy's from now on.
        std::lock_guard<std::mutex> lock(MadeFoldersLock());
        std::erase_if(MadeFolders(), [&](const MadeFolder& m) { return m.folder == target; });
    }
    std::error_code ec;
    fs::create_directories(target, ec);
    std::vector<fs::path> files;
    const std::string stem = clip.stem().string();
    if (stem.size() <= 3) {
        files.push_back(clip);
    } else {
        const std::string prefix = stem.substr(0, stem.size() - 3);
        std::vector<fs::path> listed;
        for (const fs::directory_entry& e : fs::directory_iterator(clip.parent_path(), ec))
            if (e.is_regular_file(ec)) listed.push_back(e.path());
        std::sort(listed.begin(), listed.end());  // a stable listing order
        for (const fs::path& p : listed)
            if (p.stem().string().rfind(prefix, 0) == 0) files.push_back(p);
    }
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
        const int32_t result = CopyWhole(files[i], target / files[i].filename(), [&](double f) {
            const int32_t value = int32_t((f / double(n) + double(i) / double(n)) * 1000);
            return !rec->progress || rec->progress(value, 1000, rec->userData) != 0;
        });
        // The files copied before stay; the one that failed left nothing.
        if (result != 0) return result;
    }
    return 0;
}

}  // namespace reelgate
