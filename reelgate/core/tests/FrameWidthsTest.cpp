// Frames of clips whose width at the asked size is not a multiple of 16, and of clips of odd
// heights, read as a video host reads them: the real plug-in in the media host stand-in opens
// clips written from a real photograph (graf1.png of Debian's opencv-doc) and asks for frames at
// every size the clip offers, 8 bits and float a channel, through selector 47 and through an
// asynchronous importer (46) and the host's frame cache, from real decode servers. A host reads
// a frame row by row at the frame's row bytes; every frame must show the photograph there, row
// for row: its green channel is correlated with the green plane the clip was written from (a
// sheared frame falls from above 0.9 to below 0.2), better than with the plane one row up or
// down (a frame one row low matches the row above it better), and each of its rows, the first
// and the last too, follows the photograph's row it stands for.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/FrameRequest.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SourceSettings.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace reelgate;

namespace {

constexpr const char* kPhotoPath = "/usr/share/doc/opencv-doc/examples/data/graf1.png";

// The photograph, 8 bits a channel, red, green, blue.
struct Photo {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    // Channel c (0 red, 1 green, 2 blue) at (u, v) in 0..1 across the photograph, bilinear.
    double At(int c, double u, double v) const {
        const double x = std::fmin(std::fmax(u * width - 0.5, 0.0), width - 1.001);
        const double y = std::fmin(std::fmax(v * height - 0.5, 0.0), height - 1.001);
        const int32_t x0 = int32_t(x), y0 = int32_t(y);
        const double fx = x - x0, fy = y - y0;
        auto p = [&](int32_t px, int32_t py) { return double(rgb[(size_t(py) * width + px) * 3 + c]); };
        return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) + fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
    }
};

Photo LoadPhoto() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, kPhotoPath))
        throw std::runtime_error(std::string("cannot read ") + kPhotoPath +
                                 " (Debian's opencv-doc; scripts/setup-deps.sh installs it)");
    image.format = PNG_FORMAT_RGB;
    Photo photo;
    photo.width = int32_t(image.width);
    photo.height = int32_t(image.height);
    photo.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, photo.rgb.data(), 0, nullptr))
        throw std::runtime_error(std::string("cannot decode ") + kPhotoPath);
    return photo;
}

// The clip's four component planes (half its width and height) from the photograph in 12 bits:
// green twice, and half the blue and red differences from green around mid-scale. The planes
// take the photograph's whole width and as many of its rows as keep its proportions (a clip of
// few rows shows a strip of it, not the whole of it squeezed into them). The codes
// span 460 to 3775, above the black a clip without its own black level has (code 452) and
// below full scale, so that the decode clips little of the picture.
reelgate_test::Planes PhotoPlanes(const Photo& photo, uint32_t width, uint32_t height) {
    reelgate_test::Planes p;
    p.width = width;
    p.height = height;
    p.components.assign(4, std::vector<int32_t>(size_t(width) * height));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / width * photo.width / photo.height;
            const double r = 460 + photo.At(0, u, v) * 13, g = 460 + photo.At(1, u, v) * 13, b = 460 + photo.At(2, u, v) * 13;
            auto code = [](double value) { return int32_t(std::lround(std::fmin(std::fmax(value, 0.0), 4095.0))); };
            const size_t i = size_t(y) * width + x;
            p.components[0][i] = p.components[3][i] = code(g);
            p.components[1][i] = code((b - g) / 2 + 2048);
            p.components[2][i] = code((r - g) / 2 + 2048);
        }
    return p;
}

// The plane row that row y of a frame of h rows stands for, by the plane samples (n x n) each of
// its pixels averages; at full size (n = 1 and more rows than the plane) a plane row stands for
// two, and the last row of an odd height for the plane's last row.
int64_t PlaneRow(int64_t y, int32_t h, uint32_t ph, uint32_t n) {
    if (n > 1) return y * n - n / 2;
    return uint32_t(h) > ph ? std::min<int64_t>(y / 2, ph - 1) : y * ph / h;
}

// Correlation sums of two series.
struct Correlation {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, count = 0;
    void Add(double a, double b) { sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b, ++count; }
    double Value() const {
        const double cov = sab - sa * sb / count, va = saa - sa * sa / count, vb = sbb - sb * sb / count;
        return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
    }
};

// How a frame's green channel follows the green plane the clip was written from, averaged over
// the plane samples each pixel of the frame stands for (at full size, a plane sample stands for
// two by two pixels): the correlation over the whole frame with the plane `shift` pixel rows
// down, and the least correlation of one of the frame's rows with its plane row. Host frames
// hold the picture's last row first.
struct GreenMatch {
    double whole = 0, leastRow = 0;
};
GreenMatch MatchGreen(HostFrame f, const reelgate_test::Planes& source, int32_t shift = 0) {
    const int32_t w = mediahost::MediaHost::FrameWidth(f), h = mediahost::MediaHost::FrameHeight(f);
    const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
    const bool isFloat = mediahost::MediaHost::FrameFormat(f) == kHostPixelFormatBGRX32f;
    const uint8_t* px = reinterpret_cast<const uint8_t*>(mediahost::MediaHost::FramePixels(f));
    const uint32_t pw = source.width, ph = source.height;
    const std::vector<int32_t>& green = source.components[0];
    const uint32_t n = w <= int32_t(pw) ? pw / uint32_t(w) : 1;  // plane samples a pixel averages
    Correlation whole;
    GreenMatch match{0, 1};
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = px + int64_t(h - 1 - y) * rb;
        Correlation own;
        for (int32_t x = 0; x < w; ++x) {
            double a;
            if (isFloat) {
                float g;
                std::memcpy(&g, row + size_t(x) * 16 + 4, 4);
                a = g;
            } else {
                a = row[size_t(x) * 4 + 1];
            }
            // A reduced pixel is the wavelet's low pass centred on plane sample n x (x, y).
            const int64_t x0 = n > 1 ? int64_t(x) * n - n / 2 : w > int32_t(pw) ? x / 2 : int64_t(x) * pw / w;
            const int64_t y0 = PlaneRow(int64_t(y) + shift, h, ph, n);
            double b = 0;
            for (int64_t j = 0; j < n; ++j)
                for (int64_t i = 0; i < n; ++i)
                    b += green[size_t(std::clamp<int64_t>(y0 + j, 0, ph - 1)) * pw + size_t(std::clamp<int64_t>(x0 + i, 0, pw - 1))];
            whole.Add(a, b);
            own.Add(a, b);
        }
        match.leastRow = std::min(match.leastRow, own.Value());
    }
    match.whole = whole.Value();
    return match;
}

// The frame shows the photograph, row for row.
void ExpectThePhotograph(HostFrame f, const reelgate_test::Planes& source, const char* selector) {
    const GreenMatch here = MatchGreen(f, source);
    EXPECT_GT(here.whole, 0.9) << selector;
    EXPECT_GT(here.leastRow, 0.6) << selector << ": a row that does not show its row of the photograph";
    for (const int32_t shift : {-1, 1})
        EXPECT_GT(here.whole, MatchGreen(f, source, shift).whole) << selector << ": rows " << shift << " off";
}

// What the camera records of its picture settings: daylight white balance, unity gains, ISO 320.
std::vector<uint8_t> CameraTags() {
    return reelgate_test::TagBlock()
        .Floats(13, {5600.0f})
        .Floats(14, {0.0f})
        .Floats(20, {1.0f})
        .Floats(21, {1.0f, 1.0f, 1.0f})
        .U16s(59, {320})
        .Bytes();
}

struct ClipSize {
    uint32_t width, height;
};
void PrintTo(const ClipSize& s, std::ostream* out) { *out << s.width << " x " << s.height; }

struct FrameSizes : reelgate_test::PluginTest, ::testing::WithParamInterface<ClipSize> {
    static void SetUpTestSuite() { photo = new Photo(LoadPhoto()); }
    static void TearDownTestSuite() {
        delete photo;
        photo = nullptr;
    }
    static Photo* photo;
};
Photo* FrameSizes::photo = nullptr;

}  // namespace

// A clip of the given size written from the photograph in the camera's coding (five wavelet
// levels, fewer where a plane is too small for them): at each size the host is offered
// (selector 45) that the stream's levels reach and in both precisions, frame 0 read through 47
// and through 46 shows the photograph, row for row.
TEST_P(FrameSizes, EverySizeShowsThePhotographThroughBothSelectors) {
    const uint32_t clipWidth = GetParam().width, clipHeight = GetParam().height;
    reelgate_test::EncodeOptions o;
    o.irreversible = true;
    o.levels = 5;
    while ((clipHeight / 2) >> o.levels == 0 || (clipWidth / 2) >> o.levels == 0) --o.levels;
    o.codeBlockWidth = o.codeBlockHeight = 64;
    const reelgate_test::Planes planes = PhotoPlanes(*photo, clipWidth / 2, clipHeight / 2);
    const std::vector<uint8_t> stream = reelgate_test::EncodeJ2k(planes, o);
    const std::string path = (suite::test::testFolder() / "A001_C001_0101PW_001.V3D").string();
    reelgate_test::WriteBoxedClip(path, clipWidth, clipHeight, 1, 25, {stream}, CameraTags());
    const std::u16string path16 = Qbx::MakeString(path);
    void* record = reelgate_test::OpenClip(host, path16, 31);
    ASSERT_NE(record, nullptr);
    HostFileInfoRec info{};
    info.privateData = record;
    ASSERT_EQ(host.Call(37, nullptr, &info), 0);
    ASSERT_NE(info.prefs, nullptr);
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = record;
    ASSERT_EQ(host.Call(46, &create), 0);
    ASSERT_NE(create.outEntry, nullptr);

    for (int32_t index = 0; index <= 4; ++index) {
        HostFrameSizeRec size{};
        size.privateData = record;
        size.inIndex = index;
        ASSERT_EQ(host.Call(45, &size), 24);
        // The stream's levels reach the plane halved levels - 1 times; a smaller size gives no
        // frame.
        const bool reached = size.outWidth >= int32_t(clipWidth / 2) ||
                             (clipWidth / 2) >> (o.levels - 1) <= uint32_t(size.outWidth);
        for (const bool isFloat : {false, true}) {
            SCOPED_TRACE(std::to_string(size.outWidth) + " x " + std::to_string(size.outHeight) +
                         (isFloat ? " float" : " 8-bit"));
            SourceSettings settings;
            std::memcpy(settings.bytes.data(), info.prefs, SourceSettings::kSize);
            settings.bytes[SourceSettings::kFloatOutput] = isFloat ? 1 : 0;
            const HostFrameFormat format{size.outWidth, size.outHeight,
                                         isFloat ? kHostPixelFormatBGRX32f : kHostPixelFormatBGRX8u};

            HostFrame frame = nullptr;
            HostGetFrameRec get{};
            get.privateData = record;
            get.inFrameFormats = &format;
            get.inNumFrameFormats = 1;
            get.outFrame = &frame;
            get.inPrefs = settings.bytes.data();
            if (!reached) {
                EXPECT_NE(host.Call(47, nullptr, &get), 0);
                EXPECT_EQ(frame, nullptr);
                continue;
            }
            ASSERT_EQ(host.Call(47, nullptr, &get), 0);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(mediahost::MediaHost::FrameWidth(frame), size.outWidth);
            EXPECT_EQ(mediahost::MediaHost::FrameHeight(frame), size.outHeight);
            ExpectThePhotograph(frame, planes, "selector 47");
            mediahost::MediaHost::ReleaseFrame(frame);

            HostAsyncFrameRequestRec request{};
            request.importer = create.outImporter;
            request.request.inFrameFormats = &format;
            request.request.inNumFrameFormats = 1;
            request.request.inPrefs = settings.bytes.data();
            request.request.inPrefsSize = int32_t(SourceSettings::kSize);
            ASSERT_EQ(create.outEntry(0, &request), 0);
            host.WaitForThreadedWork();
            // The importer stores the frame of a one-track clip under track 1.
            SourceSettings track1 = settings;
            le::PutI32(&track1.bytes[SourceSettings::kHdrTrack], 1);
            HostFrame cached = nullptr;
            HostGetFrameRec fromCache = get;
            fromCache.privateData = create.outImporter;
            fromCache.outFrame = &cached;
            fromCache.inPrefs = track1.bytes.data();
            ASSERT_EQ(create.outEntry(3, &fromCache), 0);
            ASSERT_NE(cached, nullptr);
            ExpectThePhotograph(cached, planes, "selector 46");
            mediahost::MediaHost::ReleaseFrame(cached);
        }
    }
    EXPECT_EQ(create.outEntry(2, create.outImporter), 0);
    EXPECT_EQ(create.outEntry(4, create.outImporter), 0);
    host.StandardParms()->funcs->memFuncs->disposePtr(info.prefs);
    EXPECT_EQ(host.Call(9, nullptr, record), 0);
}

// Widths of 272 rows: 1032 (at full size, half, quarter and eighth), 1040 (at half), 2000 (at
// half) and 1000 (at eighth and sixteenth) are not multiples of 16 where noted; 1024 is one at
// every size.
INSTANTIATE_TEST_SUITE_P(Widths, FrameSizes,
                         ::testing::Values(ClipSize{1032, 272}, ClipSize{1040, 272}, ClipSize{2000, 272},
                                           ClipSize{1000, 272}, ClipSize{1024, 272}),
                         [](const ::testing::TestParamInfo<ClipSize>& i) { return std::to_string(i.param.width); });
// Odd heights: the mosaic's last row lies beyond the planes' rows; at full size it is the
// frame's last row, the others stand where the photograph's rows do. 17 rows give planes of 8,
// too few for more than three levels: the sixteenth is beyond them.
INSTANTIATE_TEST_SUITE_P(Heights, FrameSizes,
                         ::testing::Values(ClipSize{1032, 533}, ClipSize{1032, 539}, ClipSize{1032, 17}),
                         [](const ::testing::TestParamInfo<ClipSize>& i) { return std::to_string(i.param.height); });
