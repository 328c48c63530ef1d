#include "reelgate/core/ClipInfoSelectors.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/FileSelectors.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"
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

// What a copy, or the pass over a folder's leftovers, had to leave or wait for is said through the
// host's error suite: the user learns which file stays, and why.
void SayCopyNotes(const fs::path& folder, const Said& said) {
    if (said.empty()) return;
    std::string text = folder.string() + ":";
    for (const std::string& s : said) text += "\n" + s + ".";
    PostHostEvent(2, qelvcore::config::Localize("$$$/Flumen/VEDImporter/ClipCopyNoteTitle=Clip Copy"), text);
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
    // What a copy killed while it wrote left in a folder of the clip's name goes, and a folder
    // that held nothing else is made anew and can be the answer.
    const fs::path base = destination.parent_path();
    std::error_code ec;
    fs::path unique;
    Said said;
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
            const ChoosingLock choosing(base);
            unique = base / folderName;
            for (int n = 1;; ++n) {
                bool ours = mkdir(unique.c_str(), 0777) == 0;
                const int error = ours ? 0 : errno;
                if (!ours && error == EEXIST && ReclaimLeftFolder(unique, choosing, &said))
                    ours = mkdir(unique.c_str(), 0777) == 0;
                if (ours) {
                    struct stat st{};
                    if (lstat(unique.c_str(), &st) == 0)
                        made.push_back({clip.string(), base.string(), unique, st.st_dev, st.st_ino});
                    break;
                }
                if (error != EEXIST && !fs::exists(unique, ec)) break;
                unique = base / (folderName + " " + std::to_string(n));
            }
        }
    }
    SayCopyNotes(unique, said);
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
    // What a copy killed while it wrote into this folder left goes first (CopyFilesInto).
    Said said;
    std::vector<fs::path> files;
    const std::string stem = clip.stem().string();
    // The files of a clip: the clip file alone, or every file whose name begins as its own does
    // but for the last three characters (the part number). The clip the copy replaces is the
    // target folder's files of the same rule.
    // Of the folder's other files, only the earlier clip's own parts (the names a clip of that
    // name has) are replaced: the user's files beside them stay, whatever their names.
    const std::string clipName = clip.filename().string();
    const std::function<bool(const std::string&)> replaced = [clipName](const std::string& name) {
        return IsPartOfClip(name, clipName);
    };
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
    // All of the clip's files or none take their names, in place of the whole earlier clip: a
    // copy that fails or is stopped leaves no part of the clip, and the earlier clip as it was.
    const size_t n = files.size();
    const int32_t result = CopyFilesInto(
        files, target,
        [&](size_t i, double f) {
            const int32_t value = int32_t((f / double(n) + double(i) / double(n)) * 1000);
            return !rec->progress || rec->progress(value, 1000, rec->userData) != 0;
        },
        replaced, &said);
    SayCopyNotes(target, said);
    return result;
}

}  // namespace reelgate
