#include "reelgate/server/DecodeService.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reelgate/core/ClipFileCopy.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/v3dsdk/io/WholeFile.h"
#include "reelgate/v3dsdk/metadata/MetadataItems.h"

namespace reelgate::server {

using platform::sharedmem::NamedEvent;
using platform::sharedmem::SharedSection;

namespace {

// The payload starts on the first 512-byte boundary behind the fixed part (23803 + 14085 =
// 37888): the kit reads audio only into 512-byte aligned buffers, and the section itself is
// page aligned, so samples land in the reply without a copy; frames start there too.
constexpr int32_t kPayloadOffset = 14085;
constexpr size_t kPayloadStart = reply::kPayloadBase + kPayloadOffset;
static_assert(kPayloadStart % 512 == 0 && kPayloadStart >= reply::kFixedSize &&
              kPayloadStart - 512 < reply::kFixedSize);

std::string PathField(const uint8_t* field) {
    const uint8_t* end = std::find(field, field + cmd::kPathSize, 0);
    return std::string(reinterpret_cast<const char*>(field), end - field);
}

// A client that started us is alive while it is our parent (a reused process id cannot fool
// that); for any other client the process id must still exist.
bool ClientAlive(uint32_t pid, bool parentIsClient) {
    if (parentIsClient) return getppid() == pid_t(pid);
    return kill(pid_t(pid), 0) == 0;
}

// The pages of memory the server holds resident (/proc/self/statm); 0 when they cannot be read.
long ResidentPages() {
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    const char* p = std::strchr(text, ' ');
    return p ? std::strtol(p + 1, nullptr, 10) : 0;
}

}  // namespace

bool DecodeService::ParseArgument(const std::string& a, int32_t& serverId, uint32_t& clientPid) {
    const size_t us = a.find('_');
    if (us == std::string::npos || us == 0 || us + 1 >= a.size() || a.size() > 24) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (i != us && !(a[i] >= '0' && a[i] <= '9') && !(i == 0 && a[i] == '-')) return false;
    try {
        const long long id = std::stoll(a.substr(0, us));
        const unsigned long long pid = std::stoull(a.substr(us + 1));
        if (id < INT32_MIN || id > INT32_MAX || pid == 0 || pid > UINT32_MAX) return false;
        serverId = int32_t(id);
        clientPid = uint32_t(pid);
    } catch (...) {
        return false;
    }
    return true;
}

DecodeService::DecodeService(int32_t serverId, uint32_t clientPid)
    : serverId_(serverId), clientPid_(clientPid), parentIsClient_(getppid() == pid_t(clientPid)) {}

DecodeService::~DecodeService() = default;  // the data section's name goes with data_

bool DecodeService::Open(std::string* error) {
    if (!NamedEvent::open(MakeObjectName("Rglt_CEvent_", clientPid_, serverId_), clientEvent_, error)) return false;
    if (!NamedEvent::open(MakeObjectName("Rglt_SEvent_", clientPid_, serverId_), serverEvent_, error)) return false;
    return SharedSection::open(MakeObjectName("Rglt_CmdMap_", clientPid_, serverId_), false, cmd::kSize,
                               command_, error);
}

bool DecodeService::EnsureData(size_t size) {
    size = std::max(size, size_t(reply::kFixedSize));
    const std::string name = MakeObjectName("Rglt_DMap_", clientPid_, serverId_);
    if (!data_.valid()) {
        if (SharedSection::create(name, size, data_, &dataError_)) return true;
        if (errno == ENOSPC) noRoom_ = true;
        return false;
    }
    if (data_.grow(size)) return true;
    const int cause = errno;  // before the folder is looked up, which may set errno anew
    // The reply fails; it says why in its text field (the section stays as it was, and holds it).
    dataError_ = "section " + name + ": no room for " + std::to_string(size) + " bytes in " +
                 platform::sharedmem::objectPath(name).parent_path().string() + ": " + std::strerror(cause);
    const size_t n = std::min(dataError_.size(), reply::kTextSize - 1);
    std::memcpy(data_.data() + reply::kText, dataError_.data(), n);
    data_.data()[reply::kText + n] = 0;
    return false;
}

void DecodeService::PutStatus(int32_t status) { le::PutI32(data_.data() + reply::kStatus, status); }

int DecodeService::Run() {
    for (;;) {
        if (!clientEvent_.wait(std::chrono::milliseconds(200))) {
            if (!ClientAlive(clientPid_, parentIsClient_)) return 0;  // no server outlives its client
            continue;
        }
        clientEvent_.reset();
        ServerCommand c;
        std::memcpy(c.bytes.data(), command_.data(), cmd::kSize);
        if (c.Code() == kServerQuit) return 0;
        if (!Answer(c)) {
            std::fprintf(stderr, "reelgateServer: %s\n", dataError_.empty() ? "a command could not be answered" : dataError_.c_str());
            return noRoom_ ? kServerExitNoRoom : 1;
        }
        serverEvent_.set();
    }
}

bool DecodeService::Answer(const ServerCommand& c) {
    if (!EnsureData(reply::kFixedSize)) return false;
    std::memset(data_.data(), 0, reply::kFixedSize);
    PutStatus(1);
    if (!Serve(c)) return false;
    le::PutU64(data_.data() + reply::kTotalSize, data_.size());
    return true;
}

V3DSDK::Clip* DecodeService::ClipFor(const uint8_t* field) {
    const std::string path = PathField(field);
    if (path.empty()) return nullptr;
    if (!clip_ || clipPath_ != path) {
        clip_.reset();
        clipPath_.clear();
        // A clip is opened with its folder's names held still, after what a killed copy left
        // there was settled: never half-copied, nor while a copy names its files.
        const reelgate::ClipOpening opening(path);
        if (!opening.Ready()) {
            const std::string why = path + ": " + opening.Why();
            const size_t n = std::min(why.size(), reply::kTextSize - 1);
            std::memcpy(data_.data() + reply::kText, why.data(), n);
            data_.data()[reply::kText + n] = 0;
            return nullptr;
        }
        clip_ = std::make_unique<V3DSDK::Clip>(path.c_str());
        clipPath_ = path;
    }
    return clip_->Status() == V3DSDK::Clip::kLoaded ? clip_.get() : nullptr;
}

bool DecodeService::Serve(const ServerCommand& c) {
    switch (c.Code()) {
    case kServerHello: PutStatus(0); break;
    case kServerDecodeFrame: DecodeFrame(c); break;
    case kServerQuietFile:
        if (clip_ && clipPath_ == PathField(&c.bytes[cmd::kPath])) {
            clip_.reset();
            clipPath_.clear();
        }
        PutStatus(0);
        break;
    case kServerOpenClip: OpenClip(c); break;
    case kServerGetSettings: GetSettings(c); break;
    case kServerSaveVMD: SaveVmd(c); break;
    case kServerReadAudio: ReadAudio(c); break;
    case kServerGetDialogOptions: DialogOptions(c); break;
    case kServerGetFrameText: FrameText(c); break;
    case kServerSampleWhitePoint: WhitePoint(c); break;
    default: PutStatus(1); break;
    }
    return true;
}

void DecodeService::OpenClip(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    ClipRecord r;
    std::memcpy(r.bytes.data(), &c.bytes[cmd::kClipRecord], ClipRecord::kSize);
    r.SetFileId(le::I64(&c.bytes[cmd::kFileId]));
    std::memcpy(&r.bytes[ClipRecord::kPath], &c.bytes[cmd::kPath], cmd::kPathSize);
    r.bytes[ClipRecord::kPath + cmd::kPathSize - 1] = 0;
    r.PutI32(ClipRecord::kWidth, int32_t(clip->Width()));
    r.PutI32(ClipRecord::kHeight, int32_t(clip->Height()));
    le::PutU32(&r.bytes[ClipRecord::kAspectNumerator], 1);
    le::PutU32(&r.bytes[ClipRecord::kAspectDenominator], 1);
    // The rate exactly as the clip states it (24000/1001, not a rounded 23976/1000): the host
    // places frames and counts audio by it, and a rounded rate is off by a frame within seconds.
    const uint32_t rateDenominator = clip->MetadataInt(V3DSDK::Items::kFramerateDenominator);
    le::PutU32(&r.bytes[ClipRecord::kRateDenominator], rateDenominator ? rateDenominator : 1);
    le::PutU32(&r.bytes[ClipRecord::kRateNumerator], clip->MetadataInt(V3DSDK::Items::kFramerateNumerator));
    r.PutI32(ClipRecord::kFrameCount, int32_t(clip->FrameCount()));
    const uint32_t channels = clip->AudioChannelCount();
    r.PutI32(ClipRecord::kHasAudio, channels ? 1 : 0);
    const uint32_t sampleRate = clip->MetadataInt(V3DSDK::Items::kSampleRate);
    le::PutF32(&r.bytes[ClipRecord::kSampleRate], channels ? float(sampleRate ? sampleRate : 48000) : 0.0f);
    le::PutU32(&r.bytes[ClipRecord::kChannelMask], channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1);
    const char* edge = clip->EdgeTimecode(0);
    r.SetText(ClipRecord::kEdgeTimecode, edge ? edge : "");
    const char* absolute = clip->AbsoluteTimecode(0);
    r.SetText(ClipRecord::kAbsoluteTimecode, absolute ? absolute : "");
    // What the camera recorded about the clip; an item the clip lacks leaves its text empty.
    auto item = [clip](const char* name) {
        return name && clip->MetadataExists(name) ? clip->MetadataString(name) : std::string();
    };
    r.SetText(ClipRecord::kReelId, item(V3DSDK::Items::kReelId));
    r.SetText(ClipRecord::kCameraId, item(V3DSDK::Items::kCameraId));
    r.SetText(ClipRecord::kClipId, item(V3DSDK::Items::kClipId));
    r.SetText(ClipRecord::kFirmware, item(V3DSDK::Items::kCameraFirmwareVersion));
    for (size_t i = 0; i < ClipRecord::kMetadataTextCount; ++i)
        r.SetText(ClipRecord::kMetadataTexts + i * ClipRecord::kTextSize, item(kClipMetadataTexts[i].item));
    // 0 prefers the edge timecode; the kit stores 1 (absolute) when the camera said nothing.
    r.PutI32(ClipRecord::kTimecodePreference, int32_t(clip->MetadataInt(V3DSDK::Items::kUserTimecodePreference)));
    r.PutI32(ClipRecord::kHdrTracks, int32_t(clip->VideoTrackCount()));
    r.PutI32(ClipRecord::kMinimumColourVersion, clip->MinimumSettingsVersion());
    V3DSDK::ImageProcessingSettings defaults;
    clip->GetDefaultImageProcessingSettings(defaults);
    SourceSettingsFromKit(&r.bytes[ClipRecord::kDefaultImage], defaults);
    std::memcpy(data_.data() + reply::kClipRecord, r.bytes.data(), ClipRecord::kSize);
    PutStatus(0);
}

void DecodeService::GetSettings(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    SourceSettings s;
    s.SetVersion(SourceSettings::kCurrentVersion);
    le::PutI32(&s.bytes[SourceSettings::kTimecodeChoice], 2);
    V3DSDK::ImageProcessingSettings kit;
    clip->GetDefaultImageProcessingSettings(kit);
    SourceSettingsFromKit(s.Image(), kit);
    s.SetLookName(u"As Shot");
    std::memcpy(data_.data() + reply::kSettings, s.bytes.data(), SourceSettings::kSize);
    std::memcpy(data_.data() + reply::kDefaultImage, s.Image(), image::kSize);
    PutStatus(0);
}

void DecodeService::DecodeFrame(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    const int32_t frame = le::I32(&c.bytes[cmd::kFrameIndex]);
    const int32_t width = le::I32(&c.bytes[cmd::kWidth]);
    const int32_t height = le::I32(&c.bytes[cmd::kHeight]);
    const uint8_t* render = &c.bytes[cmd::kRender];
    const uint32_t mode = le::U32(render + render::kMode);
    const uint32_t pixelType = le::U32(render + render::kPixelType);
    const int32_t bpp = pixelType == uint32_t(kKitPixelFloat) ? 16 : pixelType == uint32_t(kKitPixel8) ? 4 : 0;
    if (frame < 0 || width <= 0 || height <= 0 || width > 65536 || height > 65536 || bpp == 0) return;
    // Rows are written at the row bytes of the host's frame, which the client copies them into,
    // when those hold a row; else packed.
    const uint64_t tight = uint64_t(width) * uint64_t(bpp);
    const int32_t hostRowBytes = le::I32(render + render::kRowBytes);
    const uint64_t rowBytes = hostRowBytes > 0 && uint64_t(hostRowBytes) >= tight ? uint64_t(hostRowBytes) : tight;
    const uint64_t bytes = rowBytes * uint64_t(height);
    if (bytes > (1ull << 31) || !EnsureData(kPayloadStart + bytes)) return;
    V3DSDK::ImageProcessingSettings settings;
    KitSettingsFromSource(settings, &c.bytes[cmd::kImage]);
    V3DSDK::VideoDecodeJob job;
    job.mode = mode;
    job.pixelType = pixelType;
    job.outputBuffer = data_.data() + kPayloadStart;
    job.bytesPerRow = uint32_t(rowBytes);
    job.outputBufferSize = uint32_t(bytes);
    job.settings = &settings;
    const int32_t track = le::I32(&c.bytes[cmd::kHdrTrack]);
    const long resident = ResidentPages();
    const int result = track == 2 ? clip->DecodeTrackFrame(1, uint32_t(frame), job)
                                  : clip->DecodeFrame(uint32_t(frame), job);
    // The decode must have produced exactly the size asked for.
    const uint32_t shift = mode == uint32_t(kDecodeFull) ? 0
                         : mode == uint32_t(kDecodeHalfPremium) || mode == uint32_t(kDecodeHalfGood) ? 1
                         : mode == uint32_t(kDecodeQuarter) ? 2 : mode == uint32_t(kDecodeEighth) ? 3 : 4;
    if (result != 0 || int32_t(clip->Width() >> shift) != width || int32_t(clip->Height() >> shift) != height) {
        // What a failed decode took (a damaged frame can make the codec reach far beyond the
        // frame's size) goes back to the system instead of staying with the server for every
        // later frame. A decode that took nothing, such as a frame refused by its header,
        // leaves what earlier frames keep for the next one.
        if (ResidentPages() > resident) malloc_trim(0);
        return;
    }
    le::PutI32(data_.data() + reply::kRowBytes, int32_t(rowBytes));
    le::PutI32(data_.data() + reply::kPayloadOffset, kPayloadOffset);
    // The items' values decide; MetadataType gives an item's kind, never 0 for a present item.
    data_.data()[reply::kMirror] = clip->MetadataExists("flip_horizontal") && clip->MetadataInt("flip_horizontal") != 0;
    data_.data()[reply::kFlip] = clip->MetadataExists("flip_vertical") && clip->MetadataInt("flip_vertical") != 0;
    PutStatus(0);
}

void DecodeService::ReadAudio(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    const uint64_t position = le::U64(&c.bytes[cmd::kAudioPosition]);
    const int32_t wanted = le::I32(&c.bytes[cmd::kAudioCount]);
    const uint32_t channels = clip->AudioChannelCount();
    // Stream s (from 1) is channel s - 1 of the clip, as the information selector counts them.
    const int64_t stream = le::I64(&c.bytes[cmd::kClipRecord + ClipRecord::kAudioStream]);
    if (wanted <= 0 || wanted > (1 << 22) || channels == 0 || stream < 1 || stream > int64_t(channels)) return;
    const uint64_t bytes = (uint64_t(wanted) * channels * 4 + 511) / 512 * 512;
    if (!EnsureData(kPayloadStart + bytes)) return;
    uint8_t* payload = data_.data() + kPayloadStart;
    uint32_t count = uint32_t(wanted);
    if (clip->ReadAudioSamples(position, &count, payload, uint32_t(bytes)) != 0) return;
    // The kit reads whole sample frames; the host has one buffer, for the selected stream, so
    // that stream's samples go back one after the other, moved forward in place: the sample for
    // place i lies at least 4 x i bytes further on, beyond every place written before it.
    const uint32_t frames = count;
    if (channels > 1 && frames > 0) {
        const size_t stride = size_t(channels) * 4;
        const uint8_t* from = payload + size_t(stream - 1) * 4;
        std::memmove(payload, from, 4);
        uint8_t* to = payload + 4;
        for (uint32_t i = 1; i < frames; ++i, to += 4) std::memcpy(to, from += stride, 4);
    }
    le::PutI32(data_.data() + reply::kPayloadOffset, kPayloadOffset);
    le::PutI32(data_.data() + reply::kSampleCount, int32_t(frames));
    PutStatus(0);
}

void DecodeService::FrameText(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    const int32_t frame = le::I32(&c.bytes[cmd::kFrameIndex]);
    if (frame < 0) return;
    const int32_t choice = le::I32(&c.bytes[cmd::kTimecodeChoice]);
    const char* text = choice == 0 ? clip->EdgeTimecode(uint32_t(frame))
                     : choice == 1 ? clip->AbsoluteTimecode(uint32_t(frame)) : clip->Timecode(uint32_t(frame));
    const std::string t = text ? text : "";
    std::memcpy(data_.data() + reply::kText, t.data(), std::min(t.size(), reply::kTextSize - 1));
    PutStatus(0);
}

void DecodeService::SaveVmd(const ServerCommand& c) {
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    V3DSDK::ImageProcessingSettings settings;
    KitSettingsFromSource(settings, &c.bytes[cmd::kImage]);
    const bool saved = clip->SaveSettingsToVmd(settings);
    if (saved) PutStatus(0);
    // Why, in the failed reply, or what of the earlier sidecar could not be kept, in the saved
    // one: the dialog tells the user.
    const std::string& why = V3DSDK::WholeFileText();
    if (saved && why.empty()) return;
    const size_t n = std::min(why.size(), reply::kTextSize - 1);
    std::memcpy(data_.data() + reply::kText, why.data(), n);
    data_.data()[reply::kText + n] = 0;
}

void DecodeService::DialogOptions(const ServerCommand& c) {
    // The settings dialog's ranges and lists are the kit's, the same for every clip: the limits
    // its bounds check applies (with the default as the third value), its ISO ratings and its
    // gamma and colour spaces (names and the values the settings record holds).
    if (!ClipFor(&c.bytes[cmd::kPath])) return;
    uint8_t* o = data_.data() + reply::kDialogOptions;
    std::memset(o, 0, reply::kDialogOptionsSize);
    const float ranges[13][3] = {{1700, 100000, 5600}, {-100, 100, 0}, {-7, 7, 0}, {0, 10, 1}, {0, 4, 1},
                                 {-1, 1, 0},           {-10, 10, 0},   {0, 1, 0},  {-2, 2, 0}, {-8, 8, 0},
                                 {-1, 1, 0},           {0, 4, 1},      {0, 2, 1}};
    for (size_t i = 0; i < 13; ++i)
        for (size_t j = 0; j < 3; ++j) le::PutF32(o + i * 12 + j * 4, ranges[i][j]);
    le::PutI32(o + 156, int32_t(std::size(V3DSDK::kIsoTable)));
    for (size_t i = 0; i < std::size(V3DSDK::kIsoTable); ++i) le::PutU32(o + 160 + i * 4, V3DSDK::kIsoTable[i]);
    auto list = [o](size_t count, size_t names, size_t codes, const V3DSDK::SettingsChoice* choices, uint32_t n) {
        le::PutI32(o + count, int32_t(n));
        for (uint32_t i = 0; i < n; ++i) {
            std::strncpy(reinterpret_cast<char*>(o + names + i * 256), choices[i].name, 255);
            le::PutI32(o + codes + i * 4, choices[i].value);
        }
    };
    list(264, 268, 6668, V3DSDK::kGammaSpaces, V3DSDK::kGammaSpaceCount);
    list(6772, 6776, 13176, V3DSDK::kColorSpaces, V3DSDK::kColorSpaceCount);
    PutStatus(0);
}

void DecodeService::WhitePoint(const ServerCommand& c) {
    // The given settings come back with the Kelvin and tint that make the sampled point of the
    // frame neutral; a point the kit cannot measure answers status 1.
    V3DSDK::Clip* clip = ClipFor(&c.bytes[cmd::kPath]);
    if (!clip) return;
    const uint8_t* settings = &c.bytes[cmd::kImage];
    V3DSDK::WhiteBalanceRequest request;
    request.version = le::I32(settings + image::kVersion);
    const int32_t frame = le::I32(&c.bytes[cmd::kPreviewFrame]);
    const float x = le::F32(&c.bytes[cmd::kSampleX]), y = le::F32(&c.bytes[cmd::kSampleY]);
    if (frame < 0 || clip->WhiteBalanceAt(request, uint32_t(frame), x, y) != 0) {
        PutStatus(1);
        return;
    }
    uint8_t* out = data_.data() + reply::kSettingsImage;
    std::memcpy(out, settings, image::kSize);
    le::PutF32(out + image::kKelvin, request.kelvin);
    le::PutF32(out + image::kTint, request.tint);
    PutStatus(0);
}

}  // namespace reelgate::server
