/*
 * Plays a decoding video card in software, with up to three cards in one mutex-guarded state. A
 * caller opens a device and a context, allocates an input and an output buffer, uploads a
 * code-stream with Transfer and fills a job record. IssueAndWait then decodes, scales, converts
 * colours and packs pixels on the calling thread, and a second Transfer fetches the result. Calls
 * check their arguments and answer with status codes. The functions in the test namespace place
 * cards, inject failures, hold processing and read the counters.
 */
#include "outside/dvs_client/DvsClient.h"

#include <openjpeg.h>

#include "outside/jpeg2000/J2kDecoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace dvs {

struct Device {
    uint32_t index = 0;
    // Set for an open that claims the card, so that CloseDevice knows whether there is a claim to
    // give up.
    bool decoding = false;
};
struct Context {
    Device* device = nullptr;
};
struct CardBuffer {
    // 2 is an input buffer and 3 an output buffer; AttachInput and AttachOutput refuse the other
    // kind.
    int kind = 0;
    // An input buffer uses word 2 as its size in bytes. An output buffer uses words 0, 1 and 2 as
    // width, height and pixel format.
    uint32_t desc[6] = {};
    std::vector<uint8_t> bytes;
};
// Collects what one decode needs. It owns neither the buffers nor the table, so these must stay
// alive until IssueAndWait has returned.
struct JobRecord {
    CardBuffer* input = nullptr;
    CardBuffer* output = nullptr;
    uint32_t inputSize = 0;
    bool haveColour = false;
    // Process reads entries 0 to 8 as a 3 x 3 matrix, row by row, and 14 to 16 as the offsets of
    // the three rows.
    double colour[19] = {};
    bool haveTable = false;
    // A pointer in this process, held as a number; Process reads 32-bit entries through it.
    uint64_t tableAddress = 0;
    // Zero in either one means that the output buffer's own size is used for that direction.
    uint32_t decodeWidth = 0, decodeHeight = 0;
};

namespace {

struct FormatInfo {
    int32_t pixelGranularity, byteGranularity, bytesPerPixel;
};

// Shared by all devices and guarded by the mutex. The condition variable wakes jobs that wait for
// hold to clear.
struct State {
    std::mutex mutex;
    std::condition_variable released;
    test::Card cards[3];
    // Set by SetCard; a card can be opened only if this and the card's own present flag are both
    // true.
    bool present[3] = {};
    bool openByUs[3] = {};
    std::map<uint32_t, FormatInfo> formats;
    int retryAllocations = 0;
    int failProcessings = 0;
    int32_t failStatus = 0;
    bool warnUpload = false;
    bool hold = false;
    bool playing = false;
    uint32_t shown = 0, queued = 0, dropped = 0;
    test::Counters counters;
};

State& S() {
    // Created on first use and never deleted, so it remains usable for threads or destructors that
    // still run at program exit.
    static State* s = new State;
    return *s;
}

int32_t DefaultBytesPerPixel(uint32_t format) {
    switch (format) {
    case kFormatBgr8: return 3;
    case kFormatBgra8: case kFormatBgra8BottomUp: case kFormatRgb10: return 4;
    case kFormatRgb16: return 6;
    case kFormatBr12: return 4;  // nine bytes per pair, rounded down
    default: return 0;
    }
}

uint32_t Rotate8Right(const uint8_t v[4]) {
    // The last byte ends up on top: {1, 2, 3, 4} packs to 0x01020304 and becomes 0x04010203.
    const uint32_t packed = uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
    return packed >> 8 | packed << 24;
}

// Reads the index through the pointer, so a device must not be passed in again once it has been
// closed.
bool Valid(Device* d) { return d && d->index < 3; }

// OpenJPEG reading from memory.
struct Memory {
    const uint8_t* data;
    size_t size, pos;
};
OPJ_SIZE_T Read(void* out, OPJ_SIZE_T n, void* user) {
    Memory* m = static_cast<Memory*>(user);
    // OpenJPEG takes -1 as the end of the stream. Before that, a read near the end may return
    // fewer bytes than asked for.
    if (m->pos >= m->size) return static_cast<OPJ_SIZE_T>(-1);
    const size_t k = std::min(n, m->size - m->pos);
    std::memcpy(out, m->data + m->pos, k);
    m->pos += k;
    return k;
}
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
    Memory* m = static_cast<Memory*>(user);
    // A skip beyond the end fails and leaves the position where it was.
    if (n < 0 || m->pos + n > m->size) return -1;
    m->pos += n;
    return n;
}
OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
    Memory* m = static_cast<Memory*>(user);
    if (n < 0 || static_cast<size_t>(n) > m->size) return OPJ_FALSE;
    m->pos = n;
    return OPJ_TRUE;
}
void Quiet(const char*, void*) {}

struct Picture {
    uint32_t w = 0, h = 0;
    std::vector<std::vector<int32_t>> comps;
};

// Decodes one code-stream held in memory and keeps up to three components. It succeeds only for a
// non-empty picture whose kept components all have the size of the first.
bool DecodeWithOpenJpeg(const uint8_t* data, size_t size, Picture& out) {
    Memory m{data, size, 0};
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    opj_setup_decoder(codec, &p);
    // In strict mode a code-stream that is cut short fails instead of giving a partly filled
    // picture.
    opj_decoder_set_strict_mode(codec, OPJ_TRUE);
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_TRUE);
    // There is no free function because m lives on this stack frame; it has to outlast the stream,
    // which is destroyed below.
    opj_stream_set_user_data(stream, &m, nullptr);
    opj_stream_set_user_data_length(stream, size);
    opj_stream_set_read_function(stream, Read);
    opj_stream_set_skip_function(stream, Skip);
    opj_stream_set_seek_function(stream, Seek);
    opj_image_t* image = nullptr;
    bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
              opj_end_decompress(codec, stream);
    if (ok && image->numcomps >= 1) {
        out.w = image->comps[0].w;
        out.h = image->comps[0].h;
        // Components after the third are ignored, as Process uses three at most.
        for (uint32_t c = 0; c < image->numcomps && c < 3; ++c) {
            if (image->comps[c].w != out.w || image->comps[c].h != out.h) ok = false;
            else out.comps.emplace_back(image->comps[c].data, image->comps[c].data + size_t{out.w} * out.h);
        }
    } else {
        ok = false;
    }
    if (image) opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return ok && out.w && out.h;
}

// One code-stream. The card decodes the ATK kernel that OpenJPEG refuses with the engine's own
// decoder (outside/jpeg2000).
bool DecodeCodestream(const uint8_t* data, size_t size, Picture& out) {
    if (!j2k::DeclaresKernel(data, size) && !j2k::UsesCameraLblock(data, size))
        return DecodeWithOpenJpeg(data, size, out);
    try {
        j2k::Codestream stream(data, size);
        const uint32_t n = std::min<uint32_t>(3, static_cast<uint32_t>(stream.Components().size()));
        // Errors of this decoder and failed allocations arrive as exceptions; they are turned into
        // false so that both decoders report alike.
        std::vector<j2k::Plane> planes = stream.Decode(n);
        out.w = planes[0].width;
        out.h = planes[0].height;
        for (j2k::Plane& p : planes) {
            if (p.width != out.w || p.height != out.h) return false;
            out.comps.push_back(std::move(p.samples));
        }
        return out.w && out.h;
    } catch (const j2k::Error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Reads n bytes, at most four, with the highest byte first.
uint32_t Be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A strip directory (second-generation frames): each strip's code-stream is decoded and its
// columns without the overlaps, and rows without the margins, are placed in the picture.
bool DecodeStrips(const uint8_t* data, size_t size, Picture& out) {
    // The header is the strip count from 1 to 4, a zero byte, then width and height. Positions and
    // sizes are stored doubled, so a stored 3840 means 1920 pixels.
    if (size < 6 || data[0] < 1 || data[0] > 4 || data[1] != 0) return false;
    const uint32_t count = data[0];
    const uint32_t width = Be(data + 2, 2) / 2, height = Be(data + 4, 2) / 2;
    // Ensures that the whole directory is there before it is read; three strips need 6 + 30 = 36
    // bytes.
    if (size < 6 + 10 * size_t{count} || width == 0 || height == 0) return false;
    struct Strip {
        uint32_t x, length, top, bottom, left, right;
        const uint8_t* data;
    };
    std::vector<Strip> strips;
    // The code-streams follow the directory back to back, in directory order.
    size_t at = 6 + 10 * size_t{count};
    uint32_t base = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t* e = data + 6 + 10 * j;
        Strip s{Be(e, 2) / 2, Be(e + 2, 4), e[6] / 2u, e[7] / 2u, e[8] / 2u, e[9] / 2u, nullptr};
        // Comparing with what remains avoids an overflow, since at never exceeds size.
        if (s.length > size - at) return false;
        s.data = data + at;
        at += s.length;
        // The left overlap of the strip at x 0 is the origin against which the other strips are
        // placed.
        if (s.x == 0) base = s.left;
        strips.push_back(s);
    }
    // Data pointers were assigned in directory order above, so the strips can now be put in
    // picture order, where each one ends where the next begins.
    std::stable_sort(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) { return a.x < b.x; });
    if (strips[0].x != 0) return false;
    out.w = width;
    out.h = height;
    out.comps.clear();
    for (size_t j = 0; j < strips.size(); ++j) {
        const Strip& s = strips[j];
        Picture p;
        if (!DecodeCodestream(s.data, s.length, p)) return false;
        // x counts from the strip's overlap, so its own columns start later: with base 0, x 952
        // and left 8, they start at 960.
        const uint32_t start = s.x == 0 ? 0 : s.x + s.left - base;
        const uint32_t end = j + 1 == strips.size() ? width : strips[j + 1].x + strips[j + 1].left - base;
        // A subtraction that wrapped below zero gives a huge number and is refused here too. The
        // decoded size must be exactly the kept area plus its overlaps and margins, or the copy
        // below would read the wrong samples.
        if (end < start || end > width || p.h != height + s.top + s.bottom ||
            uint64_t{p.w} != uint64_t{s.left} + s.right + (end - start))
            return false;
        // The first strip fixes the number of components, and the following ones must match it.
        if (out.comps.empty()) out.comps.assign(p.comps.size(), std::vector<int32_t>(size_t{width} * height, 0));
        if (p.comps.size() != out.comps.size()) return false;
        for (size_t c = 0; c < p.comps.size(); ++c)
            for (uint32_t y = 0; y < height; ++y)
                std::copy_n(p.comps[c].data() + size_t{y + s.top} * p.w + s.left, end - start,
                            out.comps[c].data() + size_t{y} * width + start);
    }
    return !out.comps.empty();
}

bool DecodeStream(const uint8_t* data, size_t size, Picture& out) {
    // FF 4F is the marker that opens a JPEG 2000 code-stream. A strip directory starts with 1 to
    // 4, so the two cannot be confused.
    if (size >= 2 && data[0] == 0xFF && data[1] == 0x4F) return DecodeCodestream(data, size, out);
    return DecodeStrips(data, size, out);
}

int32_t Clamp(int64_t v, int32_t hi) { return static_cast<int32_t>(v < 0 ? 0 : v > hi ? hi : v); }

// Packs one pixel. v holds red, green and blue with 16 bits each, and narrower formats keep their
// top bits.
void Put(uint8_t* row, uint32_t format, uint32_t x, const uint16_t v[3]) {
    switch (format) {
    case kFormatBgr8:
        row[3 * x] = v[2] >> 8, row[3 * x + 1] = v[1] >> 8, row[3 * x + 2] = v[0] >> 8;
        break;
    case kFormatBgra8: case kFormatBgra8BottomUp:
        row[4 * x] = v[2] >> 8, row[4 * x + 1] = v[1] >> 8, row[4 * x + 2] = v[0] >> 8, row[4 * x + 3] = 255;
        break;
    case kFormatRgb10: {
        // Red sits in bits 31 to 22, green in 21 to 12, blue in 11 to 2, and the lowest two bits
        // stay zero. The high byte is stored first, so white becomes FF FF FF FC.
        const uint32_t w = uint32_t(v[0] >> 6) << 22 | uint32_t(v[1] >> 6) << 12 | uint32_t(v[2] >> 6) << 2;
        row[4 * x] = w >> 24, row[4 * x + 1] = w >> 16, row[4 * x + 2] = w >> 8, row[4 * x + 3] = w;
        break;
    }
    case kFormatRgb16:
        for (int c = 0; c < 3; ++c) row[6 * x + 2 * c] = v[c] & 0xFF, row[6 * x + 2 * c + 1] = v[c] >> 8;
        break;
    case kFormatBr12: {
        // Six 12-bit values per pair; pixel x is the first or second half.
        uint8_t* p = row + 9 * (x / 2);
        // A pair takes 72 bits, so the second pixel starts at bit 36, in the middle of the fifth
        // byte.
        const uint32_t first = (x % 2) * 36;
        const uint16_t vals[3] = {uint16_t(v[2] >> 4), uint16_t(v[1] >> 4), uint16_t(v[0] >> 4)};
        for (int c = 0; c < 3; ++c)
            for (int b = 0; b < 12; ++b) {
                const uint32_t bit = first + 12 * c + b;
                // Bit 0 is the top bit of the first byte; bit 36 is mask 0x08 in byte 4. Bits are
                // set or cleared one by one because that byte also holds part of the neighbouring
                // pixel.
                const uint8_t mask = uint8_t(0x80 >> (bit % 8));
                if (vals[c] >> (11 - b) & 1) p[bit / 8] |= mask;
                else p[bit / 8] &= uint8_t(~mask);
            }
        break;
    }
    default:
        break;
    }
}

// Runs a whole job and returns 0, or 0x21 for an incomplete record, 0x22 for an input size beyond
// the buffer, 0x23 for a failed decode and 0x24 for an output that does not fit.
int32_t Process(JobRecord* job) {
    if (!job->input || !job->output || !job->haveColour || job->inputSize == 0) return 0x21;
    const CardBuffer& in = *job->input;
    const uint8_t* data = in.bytes.data();
    if (job->inputSize > in.bytes.size()) return 0x22;
    Picture pic;
    if (!DecodeStream(data, job->inputSize, pic)) return 0x23;
    CardBuffer& out = *job->output;
    const uint32_t ow = out.desc[0], oh = out.desc[1], format = out.desc[2];
    const uint32_t dw = job->decodeWidth ? job->decodeWidth : ow;
    const uint32_t dh = job->decodeHeight ? job->decodeHeight : oh;
    const int32_t* table = reinterpret_cast<const int32_t*>(job->tableAddress);
    const uint64_t rowBytes = RowBytes(format, ow);
    // Row bytes are zero for an unknown format. The size check keeps the row writes below inside
    // the buffer.
    if (rowBytes == 0 || out.bytes.size() < rowBytes * oh) return 0x24;
    const double* k = job->colour;
    // Each row gets its offset as a fourth column, which is scaled by 65535 when applied.
    const double m[3][4] = {{k[0], k[1], k[2], k[14]}, {k[3], k[4], k[5], k[15]}, {k[6], k[7], k[8], k[16]}};
    for (uint32_t y = 0; y < oh; ++y) {
        // The bottom-up format stores the first picture row last.
        const uint32_t row = format == kFormatBgra8BottomUp ? oh - 1 - y : y;
        uint8_t* dst = out.bytes.data() + rowBytes * row;
        const uint32_t sy = static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(uint64_t{y} * dh / oh)} * pic.h / dh);
        for (uint32_t x = 0; x < ow; ++x) {
            // Takes the nearest sample in two steps, from output to decode size and then to the
            // picture. With widths 960, 1920 and 3840, x 100 becomes 200 and then 400.
            const uint32_t sx = static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(uint64_t{x} * dw / ow)} * pic.w / dw);
            const size_t at = size_t{sy} * pic.w + sx;
            const int32_t g = pic.comps[0][at];
            // The second and third components are blue and red differences around 2048 at half
            // scale. With green 1000 and a third component of 2148, red is 1000 + 2 * 100 = 1200.
            const int32_t bd = pic.comps.size() > 1 ? pic.comps[1][at] - 2048 : 0;
            const int32_t rd = pic.comps.size() > 2 ? pic.comps[2][at] - 2048 : 0;
            // The factor 16 takes 12-bit values to the 16-bit range, so 4095 becomes 65520.
            const double rgb[3] = {16.0 * Clamp(g + 2 * rd, 4095), 16.0 * Clamp(g, 4095), 16.0 * Clamp(g + 2 * bd, 4095)};
            uint16_t v[3];
            for (int c = 0; c < 3; ++c) {
                const double s = m[c][0] * rgb[0] + m[c][1] * rgb[1] + m[c][2] * rgb[2] + m[c][3] * 65535.0;
                int32_t o = Clamp(static_cast<int64_t>(s), 65535);
                // The table holds 4096 entries per channel, indexed by the top 12 bits. Channel 1
                // at 65535 reads entry 4096 + 4095 = 8191.
                if (job->haveTable) o = Clamp(table[c * 4096 + (o >> 4)], 65535);
                v[c] = static_cast<uint16_t>(o);
            }
            Put(dst, format, x, v);
        }
    }
    return 0;
}

}  // namespace

uint64_t RowBytes(uint32_t format, uint32_t width) {
    // An odd last pixel still takes a full nine-byte pair: width 5 gives 2 * 9 + 9 = 27 bytes.
    if (format == kFormatBr12) return uint64_t{width / 2} * 9 + (width % 2 ? 9 : 0);
    return uint64_t{width} * static_cast<uint32_t>(DefaultBytesPerPixel(format));
}

int OpenDevice(Device** out, const char* text, int, uint32_t flags, int, int) {
    if (!out || !text) return kParameter;
    *out = nullptr;
    unsigned index = 0;
    char tail = 0;
    // The extra %c catches text behind the number: "PCI,card:1x" fills two fields and is refused,
    // as only a result of 1 passes.
    if (std::sscanf(text, "PCI,card:%u%c", &index, &tail) != 1) return kDeviceNotFound;
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    // Attempts are counted before the card is looked for, so failed opens count as well; indexes
    // from 7 upwards share the last slot.
    s.counters.openAttempts[std::min(index, 7u)]++;
    if (index >= 3 || !s.present[index] || !s.cards[index].present) return kDeviceNotFound;
    // A claimed card refuses probes too, whereas an open probe does not stop a later claim.
    if (s.cards[index].inUse || s.openByUs[index]) return kDeviceInUse;
    Device* d = new Device;
    d->index = index;
    d->decoding = flags == 0x100;
    s.openByUs[index] = d->decoding;  // probes (0x40000) share the device
    s.counters.openDevices++;
    *out = d;
    return kOk;
}

int CloseDevice(Device* d) {
    if (!Valid(d)) return kParameter;
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    // Closing a probe must not give up a claim that another handle may hold on the same card.
    if (d->decoding) s.openByUs[d->index] = false;
    s.counters.openDevices--;
    delete d;
    return kOk;
}

int VideoBoardInformation(Device* d, int32_t* out) {
    if (!Valid(d) || !out) return kParameter;
    std::lock_guard<std::mutex> l(S().mutex);
    // Cards with odorir set are refused here, while DeviceInformation answers 24 for them and 3
    // for the others.
    if (S().cards[d->index].odorir) return kWrongHardware;
    *out = 1;
    return kOk;
}

int DeviceInformation(Device* d, int32_t* kind) {
    if (!Valid(d) || !kind) return kParameter;
    std::lock_guard<std::mutex> l(S().mutex);
    *kind = S().cards[d->index].odorir ? 24 : 3;
    return kOk;
}

int QueryValue(Device* d, int code, int index, int32_t* out) {
    if (!Valid(d) || !out) return kParameter;
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    const test::Card& c = s.cards[d->index];
    switch (code) {
    case 2: *out = static_cast<int32_t>(Rotate8Right(c.driver)); return kOk;
    case 81: *out = static_cast<int32_t>(Rotate8Right(c.firmware)); return kOk;
    case 133: *out = c.transferGranularity; return kOk;
    case 181: *out = c.lanes; return kOk;
    case 87:
        // Code 87 alone looks at the index, which must be 0 or 1, and then shares the answer of
        // the sensor codes.
        if (index != 0 && index != 1) return kParameter;
        [[fallthrough]];
    case 121: case 122: case 123: case 124: case 125: case 126: case 127: case 128:
    case 141: case 180:
        // Unreadable sensors give status 9. Otherwise the value depends only on the code: 121
        // gives 40 + 121 % 7 = 42.
        if (!c.sensorsReadable) return 9;
        *out = 40 + code % 7;
        return kOk;
    default:
        return kParameter;
    }
}

int Limit(int which) { return which == 1 ? 1 : which == 2 ? 3 : 0; }

int OpenProcessing(Device* d, Context** out) {
    if (!Valid(d) || !out) return kParameter;
    *out = new Context{d};
    return kOk;
}

int CloseProcessing(Device* d, Context* c) {
    // A context can be closed only through the device it was opened on.
    if (!Valid(d) || !c || c->device != d) return kParameter;
    delete c;
    return kOk;
}

int SetProcessingOption(Device* d, Context* c, int, int) {
    return Valid(d) && c ? kOk : kParameter;
}

int FormatInformation(Device* d, uint32_t format, const void* request, void* answer, int size, int count) {
    if (!Valid(d) || !request || !answer || size != 348 || count != 1) return kParameter;
    const int32_t bpp = DefaultBytesPerPixel(format);
    // Unknown formats are refused before the overrides are searched, so SetFormatInformation can
    // change a known format but not add one.
    if (bpp == 0) return kParameter;
    FormatInfo f{16, 16, bpp};
    {
        std::lock_guard<std::mutex> l(S().mutex);
        auto it = S().formats.find(format);
        if (it != S().formats.end()) f = it->second;
    }
    // The answer is 87 words, 348 bytes, all zero except the three set below.
    int32_t words[87] = {};
    words[31] = f.bytesPerPixel;
    words[32] = f.byteGranularity;
    words[58] = f.pixelGranularity;
    std::memcpy(answer, words, 348);
    return kOk;
}

int CreateJobRecord(Device* d, Context* c, JobRecord** out) {
    if (!Valid(d) || !c || !out) return kParameter;
    *out = new JobRecord;
    return kOk;
}

int DestroyJobRecord(Device* d, Context* c, JobRecord* r) {
    if (!Valid(d) || !c || !r) return kParameter;
    delete r;
    return kOk;
}

int AllocateBuffer(Device* d, Context* c, CardBuffer** out, int kind, int descSize, const void* desc) {
    if (!Valid(d) || !c || !out || !desc || descSize != 24 || (kind != 2 && kind != 3)) return kParameter;
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    // An injected retry uses up one count and allocates nothing, so the caller can simply ask
    // again.
    if (s.retryAllocations > 0) {
        --s.retryAllocations;
        return kRetry;
    }
    CardBuffer* b = new CardBuffer;
    b->kind = kind;
    std::memcpy(b->desc, desc, 24);
    // Input buffers state their size directly; for output buffers it is row bytes times height.
    const uint64_t bytes = kind == 2 ? b->desc[2] : RowBytes(b->desc[2], b->desc[0]) * b->desc[1];
    // Zero also covers an unknown output format, whose row size is 0. The upper limit is 2 GiB.
    if (bytes == 0 || bytes > (1ull << 31)) {
        delete b;
        return kParameter;
    }
    b->bytes.assign(bytes, 0);
    s.counters.liveBuffers++;
    *out = b;
    return kOk;
}

// Job records that still point to this buffer are not updated, so they must be released or given
// another buffer before the next issue.
int FreeBuffer(Device* d, Context* c, CardBuffer* b) {
    if (!Valid(d) || !c || !b) return kParameter;
    std::lock_guard<std::mutex> l(S().mutex);
    S().counters.liveBuffers--;
    delete b;
    return kOk;
}

uint64_t BufferSize(const CardBuffer* b) { return b ? b->bytes.size() : 0; }

int Transfer(Device* d, Context* c, CardBuffer* b, int direction, void* host, uint64_t offset,
             uint64_t length, int) {
    // The length is compared with the space behind the offset, so a huge offset and length cannot
    // wrap around and pass.
    if (!Valid(d) || !c || !b || !host || offset > b->bytes.size() || length > b->bytes.size() - offset)
        return kParameter;
    if (direction == 1) {
        bool warn;
        {
            std::lock_guard<std::mutex> l(S().mutex);
            // Host-to-card transfers move whole units of the card's transfer granularity.
            const int32_t g = S().cards[d->index].transferGranularity;
            if (g > 1 && (offset % uint64_t(g) != 0 || length % uint64_t(g) != 0)) return kParameter;
            // The flag is copied under the lock, but the bytes are moved after it is released, so
            // callers must not use one buffer from two threads at once. An upload that warns has
            // still copied everything.
            warn = S().warnUpload;
        }
        std::memcpy(b->bytes.data() + offset, host, length);
        return warn ? kTransferWarning : kOk;
    }
    if (direction != 0) return kParameter;
    std::memcpy(host, b->bytes.data() + offset, length);
    return kOk;
}

// Has to come before SetInput, which checks the data size against the attached buffer.
int AttachInput(Device* d, Context* c, JobRecord* r, CardBuffer* b) {
    if (!Valid(d) || !c || !r || !b || b->kind != 2) return kParameter;
    r->input = b;
    return kOk;
}

int SetInput(Device* d, Context* c, JobRecord* r, int kind, const void* data, int size) {
    if (!Valid(d) || !c || !r || kind != 1 || size != 28 || !data) return kParameter;
    uint32_t w[7];
    std::memcpy(w, data, 28);
    // Word 0 is the data's card address: an offset into the attached input buffer.
    if (!r->input || w[0] != 0 || w[1] == 0 || w[1] > r->input->bytes.size()) return kParameter;
    // The used length may be smaller than the buffer, and Process decodes only that many bytes.
    r->inputSize = w[1];
    return kOk;
}

int SetParameterBlock(Device* d, Context* c, JobRecord* r, int kind, const void* data, int size) {
    if (!Valid(d) || !c || !r || !data) return kParameter;
    // This block is accepted without being stored; only the colour block below affects the result.
    if (kind == 1 && size == 12) return kOk;
    if (kind == 2 && size == 152) {
        // 152 bytes are the 19 doubles of the colour field. Process refuses a job that never
        // received them.
        std::memcpy(r->colour, data, 152);
        r->haveColour = true;
        return kOk;
    }
    return kParameter;
}

int SetTable(Device* d, Context* c, JobRecord* r, int kind, const void* data, int size) {
    if (!Valid(d) || !c || !r || kind != 1 || size != 32 || !data) return kParameter;
    uint64_t address;
    uint32_t entries;
    std::memcpy(&address, data, 8);
    std::memcpy(&entries, static_cast<const uint8_t*>(data) + 8, 4);
    // The table must be declared with 65536 entries, although Process reads just the first 3 *
    // 4096. Only the address is kept, so the caller's table must outlive the job.
    if (!address || entries != 65536) return kParameter;
    r->tableAddress = address;
    r->haveTable = true;
    std::lock_guard<std::mutex> l(S().mutex);
    S().counters.tablesSent++;
    return kOk;
}

int SetOutputSize(Device* d, Context* c, JobRecord* r, int kind, const void* data, int size) {
    if (!Valid(d) || !c || !r || kind != 1 || size != 24 || !data) return kParameter;
    uint32_t w[6];
    std::memcpy(w, data, 24);
    r->decodeWidth = w[0];
    r->decodeHeight = w[1];
    return kOk;
}

int AttachOutput(Device* d, Context* c, JobRecord* r, CardBuffer* b) {
    if (!Valid(d) || !c || !r || !b || b->kind != 3) return kParameter;
    r->output = b;
    return kOk;
}

// Returns kOk whenever the arguments are valid; whether the decode worked is told by status alone.
// The decode runs outside the lock, so other calls can proceed meanwhile.
int IssueAndWait(Device* d, Context* c, JobRecord* r, int, int32_t* status) {
    if (!Valid(d) || !c || !r || !status) return kParameter;
    State& s = S();
    {
        std::unique_lock<std::mutex> l(s.mutex);
        // Blocks for as long as HoldProcessing keeps the flag set; the flag is checked again after
        // each wake-up.
        s.released.wait(l, [&] { return !s.hold; });
        s.counters.processings++;
        if (s.failProcessings > 0) {
            // An injected failure uses up one count and skips the decode, which leaves the output
            // buffer as it was.
            --s.failProcessings;
            *status = s.failStatus;
            return kOk;
        }
    }
    *status = Process(r);
    return kOk;
}

// Clears the record for reuse, so buffers, colours and table have to be set again. The buffers
// themselves are not freed.
int ReleaseJob(Device* d, Context* c, JobRecord* r) {
    if (!Valid(d) || !c || !r) return kParameter;
    *r = JobRecord{};
    return kOk;
}

int PlaybackStatus(Device* d, uint32_t* shown, uint32_t* queued, uint32_t* dropped, int reset) {
    if (!Valid(d)) return kParameter;
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    if (!s.playing) return 11;
    // Reports the values from before this poll's step. Any of the three pointers may be null.
    if (shown) *shown = s.shown;
    if (queued) *queued = s.queued;
    if (dropped) *dropped = s.dropped;
    // Each poll sees the stream move on: one more frame shown and one more dropped.
    s.shown++;
    s.dropped++;
    // Comes after the step, so the next poll reports 0 dropped frames; the shown count carries on.
    if (reset) s.dropped = 0;
    return kOk;
}

namespace test {

void Reset() {
    State& s = S();
    std::lock_guard<std::mutex> l(s.mutex);
    for (int i = 0; i < 3; ++i) s.present[i] = false, s.cards[i] = Card{};
    s.formats.clear();
    s.retryAllocations = s.failProcessings = 0;
    s.failStatus = 0;
    s.warnUpload = s.hold = s.playing = false;
    // Devices and buffers that are still open survive a reset and lower these two counts when they
    // are closed or freed, so the counts carry over.
    const int open = s.counters.openDevices, live = s.counters.liveBuffers;
    s.counters = Counters{};
    s.counters.openDevices = open;
    s.counters.liveBuffers = live;
    // Jobs held back by HoldProcessing must be woken, as hold has just been cleared.
    s.released.notify_all();
}

void SetCard(uint32_t index, const Card& card) {
    // An index outside the three slots is ignored without any report.
    if (index >= 3) return;
    std::lock_guard<std::mutex> l(S().mutex);
    S().cards[index] = card;
    S().present[index] = true;
}

void SetFormatInformation(uint32_t format, int32_t pixel, int32_t byte, int32_t bpp) {
    std::lock_guard<std::mutex> l(S().mutex);
    // Replaces the default answer for this format until Reset clears the overrides.
    S().formats[format] = FormatInfo{pixel, byte, bpp};
}

void AnswerRetryOnAllocation(int n) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().retryAllocations = n;
}

void FailProcessing(int n, int32_t status) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().failProcessings = n;
    S().failStatus = status;
}

void WarnOnUpload(bool warn) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().warnUpload = warn;
}

void HoldProcessing(bool hold) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().hold = hold;
    // Wakes the waiting jobs on either change; when hold was set, they find it still true and go
    // on waiting.
    S().released.notify_all();
}

void StartPlayback(uint32_t shown, uint32_t queued, uint32_t dropped) {
    std::lock_guard<std::mutex> l(S().mutex);
    S().playing = true;
    S().shown = shown, S().queued = queued, S().dropped = dropped;
}

Counters Read() {
    std::lock_guard<std::mutex> l(S().mutex);
    // Returns a copy taken under the lock, which later calls do not change.
    return S().counters;
}

}  // namespace test

}  // namespace dvs
