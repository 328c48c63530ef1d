// Feeds arbitrary bytes to the part-name parser and to the loading of a clip spanned over
// numbered parts: the part discovery up and down from the given part, the identity check, the
// clip totals, and every per-part and cross-part query of the loaded clip.
//
// Input: byte 0 holds the number of parts less one (bits 0-1) and the part to load (bits 2-3);
// then a name of at most 64 bytes ended by '\n'; then the parts, each a 32-bit little-endian
// length and that many bytes (the last part takes whatever is left). The name's part number
// numbers the parts upward from it; a name without one gives a single part.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "reelgate/v3dsdk/container/PartNumberedName.h"
#include "reelgate/v3dsdk/container/SpannedClip.h"

using namespace V3DSDK;

namespace {

constexpr size_t kMaxName = 64;

// Every formatting the discovery can ask for, on the raw text.
void ExerciseName(const std::string& text) {
    PartNumberedName name;
    name.Parse(text.c_str());
    if (!name.HasNumber()) return;
    const uint32_t number = static_cast<uint32_t>(name.Number());
    for (uint32_t n : {0u, 1u, number, number + 1, number ? number - 1 : 0u, name.MaxNumber(),
                       name.MaxNumber() + 1})
        name.Format(n);
}

// One folder per process for the part files, removed when the process ends.
struct Folder {
    std::string path;
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "reelgate-spanned-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
};

const std::string& FolderPath() {
    static const Folder folder;
    return folder.path;
}

void Query(SpannedClip& clip) {
    ByteBuffer frame(clip.RawFrameBufferSize());
    for (uint32_t n = 0; n <= clip.FrameCount() + 1 && n < 64; ++n) {
        frame.Rewind();
        clip.ReadRawFrame(0, n, &frame);
        clip.ReadRawFrame(1, n, &frame);
        clip.EdgeTimecodeText(n);
        clip.AbsoluteTimecodeText(n);
    }
    ByteBuffer block(clip.MaxAudioBlockSize());
    for (uint32_t n = 0; n <= clip.AudioBlockCount() + 1 && n < 64; ++n) clip.ReadAudioBlock(n, &block);
    ByteBuffer aux(clip.MaxAuxSize());
    for (uint32_t n = 0; n <= clip.AuxCount() + 1 && n < 64; ++n) clip.ReadAuxRecord(n, &aux);
    std::vector<uint8_t> samples(8 * 4 * 1024);
    const uint64_t total = clip.AudioSampleCount();
    for (uint64_t position : {uint64_t{0}, total / 2, total ? total - 1 : 0, total})
        for (uint32_t channels : {1u, 2u, 8u})
            clip.ReadAudioSamples(position, 1024, samples.data(), channels);
    for (uint32_t i = 0; i <= clip.PartCount(); ++i) {
        uint32_t frames = 0, blocks = 0;
        clip.PartName(i, &frames, &blocks);
        for (uint32_t j : {0u, 1u, frames ? frames - 1 : 0u, frames}) {
            uint64_t offset, size;
            clip.PartFrameLocation(i, j, offset, size);
        }
        for (uint32_t j : {0u, blocks ? blocks - 1 : 0u, blocks}) {
            uint64_t offset, size;
            clip.PartAudioBlockLocation(i, j, offset, size);
        }
    }
    clip.ReopenFiles();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (8u << 20) || FolderPath().empty()) return 0;
    const uint32_t partCount = (data[0] & 3) + 1;
    const uint32_t loadIndex = ((data[0] >> 2) & 3) % partCount;
    size_t at = 1;
    std::string text;
    while (at < size && data[at] != '\n' && text.size() < kMaxName) text += static_cast<char>(data[at++]);
    if (at < size && data[at] == '\n') ++at;
    ExerciseName(text);

    // The same text as a file name in the fuzzer's own folder.
    std::string leaf;
    for (char c : text) leaf += c == '/' || c == '\0' ? '_' : c;
    if (leaf.empty() || leaf == "." || leaf == "..") leaf = "A001_C001_001.V3D";
    const std::string base = FolderPath() + "/" + leaf;
    PartNumberedName numbered;
    numbered.Parse(base.c_str());
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < partCount; ++i) {
        if (!numbered.HasNumber()) {
            paths.push_back(base);
            break;
        }
        const char* name = numbered.Format(static_cast<uint32_t>(numbered.Number()) + i);
        if (!name) break;
        paths.emplace_back(name);
    }

    std::vector<std::string> written;
    for (size_t i = 0; i < paths.size() && at <= size; ++i) {
        size_t length = size - at;
        if (i + 1 < paths.size() && length >= 4) {
            const uint32_t n = data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                               static_cast<uint32_t>(data[at + 3]) << 24;
            at += 4;
            length = std::min<size_t>(n, size - at);
        }
        FILE* f = std::fopen(paths[i].c_str(), "wb");
        if (!f) break;
        std::fwrite(data + at, 1, length, f);
        std::fclose(f);
        written.push_back(paths[i]);
        at += length;
    }

    if (!written.empty()) {
        SpannedClip clip;
        ClipHeaderRecord info;
        MetadataStore store;
        const std::string& load = written[std::min<size_t>(loadIndex, written.size() - 1)];
        if (clip.Load(load.c_str(), &info, &store) == 0) Query(clip);
        clip.Close();
    }
    for (const std::string& p : written) std::remove(p.c_str());
    return 0;
}
