#include "reelgate/v3dsdk/clip/VmdSidecar.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/clip/tests/LibraryDepth.h"
#include "reelgate/v3dsdk/io/WholeFile.h"
#include "reelgate/v3dsdk/io/tests/SmallDisk.h"

using namespace V3DSDK;
namespace fs = std::filesystem;

namespace {

std::string PathOf(const std::string& name) { return (suite::test::testFolder() / name).string(); }

// A settings record with a distinct value in every field the sidecar holds.
ImageProcessingSettings Distinct() {
    ImageProcessingSettings s;
    s.iso = 1280;
    s.colorspace = 3;
    s.gammaspace = 7;
    s.sharpness = 2;
    s.denoise = -4;
    s.blacklevel = 100;
    s.whitelevel = 900;
    s.drx = 0.5f;
    s.flut = -1.25f;
    s.shadow = 0.75f;
    s.kelvin = 3200.5f;
    s.tint = -12.25f;
    s.saturation = 1.5f;
    s.brightness = 2.125f;
    s.contrast = -0.375f;
    s.tonegamma = 0.8f;
    s.exposurecompensation = 1.12345f;
    s.gain = {1.1f, 1.2f, 1.3f};
    for (int c = 0; c < 3; ++c) s.liftgammagain[c] = {-0.1f * c, 1.0f + 0.5f * c, 1.25f + 0.25f * c};
    ToneCurve* curves[4] = {&s.lumacurve, &s.redcurve, &s.greencurve, &s.bluecurve};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 10; ++i) curves[k]->Values()[i] = static_cast<float>(k * 10 + i) / 32;
    return s;
}

void ExpectSameLook(const ImageProcessingSettings& a, const ImageProcessingSettings& b) {
    // Everything but version and detail travels; the record is compared word by word.
    ImageProcessingSettings x = a, y = b;
    x.version = y.version = 0;
    x.detail = y.detail = 0;
    EXPECT_EQ(0, std::memcmp(&x, &y, sizeof x));
}

std::string Sidecar(const std::string& look, const std::string& primary = "L1") {
    return "<?xml version=\"1.0\" ?>\n<sidecar><looks><primary type=\"guid\" value=\"" + primary +
           "\"/><looklist><other id=\"L0\"/><anything id=\"L1\"><lookmodules>" + look +
           "</lookmodules></anything></looklist></looks></sidecar>\n";
}

}  // namespace

TEST(VmdSidecar, PathDropsThePartNumber) {
    const char* cases[][2] = {
        {"A001_C002_0101XY_001.V3D", "A001_C002_0101XY.VMD"},
        {"clip01.V3D", "clip.VMD"},
        {"clip.V3D", "clip.VMD"},
        {"/some/folder/0001.V3D", "/some/folder/0001.VMD"},
        {"C:\\clips\\0001.V3D", "C:\\clips\\0001.VMD"},
        {"C:\\clips\\A001_001.V3D", "C:\\clips\\A001.VMD"},
        {"x001.V3D", "x001.VMD"},
        {"_001.V3D", "_001.VMD"},
        {"a_b_12_34.V3D", "a_b_12.VMD"},
        {"clip", "clip.VMD"},
        // A '.' in a folder name is not the file's extension.
        {"/data/v1.2/clip_07", "/data/v1.2/clip.VMD"},
    };
    for (const auto& c : cases) EXPECT_EQ(SidecarPath(c[0]), c[1]) << c[0];
    EXPECT_EQ(SidecarPath(nullptr), "");
}

TEST(VmdSidecar, EveryFieldIsWrittenAndReadBack) {
    const std::string path = PathOf("A001.VMD");
    const ImageProcessingSettings written = Distinct();
    ASSERT_TRUE(WriteVmdLook(path.c_str(), written));
    const std::string text = suite::test::readFile(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>", 0), 0u);
    EXPECT_NE(text.find("<!DOCTYPE VAVEZE>"), std::string::npos);
    EXPECT_NE(text.find("<sidecar version=\"2.0\" type=\"RSX\">"), std::string::npos);
    EXPECT_NE(text.find("<kelvin type=\"float\" value=\"3200.50000\" />"), std::string::npos);
    EXPECT_NE(text.find("<iso type=\"int\" value=\"1280\" />"), std::string::npos);
    EXPECT_NE(text.find("<denoise type=\"int\" value=\"-4\" />"), std::string::npos);
    EXPECT_NE(text.find("<contrast type=\"float\" value=\"-0.37500\" />"), std::string::npos);
    EXPECT_NE(text.find("<module name=\"V3DIPS\" order=\"0\">"), std::string::npos);
    std::smatch m;
    const std::regex primary("<primary type=\"guid\" value=\"([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12})\" />");
    ASSERT_TRUE(std::regex_search(text, m, primary));
    const std::string guid = m[1];
    EXPECT_NE(text.find("<look id=\"" + guid + "\">"), std::string::npos);

    ImageProcessingSettings read;
    read.detail = 1;
    ASSERT_TRUE(ReadVmdLook(path.c_str(), read));
    ExpectSameLook(read, written);
    EXPECT_EQ(read.detail, 1);  // not in the sidecar

    // A second write keeps the look's identifier and replaces the values in place.
    ImageProcessingSettings second = written;
    second.kelvin = 7000;
    second.exposurecompensation = 0.000001f;  // five decimals: reads back as 0
    ASSERT_TRUE(WriteVmdLook(path.c_str(), second));
    const std::string again = suite::test::readFile(path);
    EXPECT_NE(again.find(guid), std::string::npos);
    EXPECT_EQ(again.find("3200.50000"), std::string::npos);
    size_t count = 0;
    for (size_t at = again.find("<kelvin"); at != std::string::npos; at = again.find("<kelvin", at + 1)) ++count;
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(ReadVmdLook(path.c_str(), read));
    EXPECT_EQ(read.kelvin, 7000);
    EXPECT_EQ(read.exposurecompensation, 0);
}

TEST(VmdSidecar, ReadingAppliesOnlyWhatIsThere) {
    struct Case {
        const char* name;
        std::string text;
        bool found;
        float kelvin, tint;
    };
    const Case cases[] = {
        {"only kelvin", Sidecar("<module name=\"V3DIPS\"><kelvin value=\"4300\"/></module>"), true, 4300, 0},
        {"leading number", Sidecar("<m name=\"V3DIPS\"><kelvin value=\" 4300.5abc\"/><tint value=\"x\"/></m>"),
         true, 4300.5f, 0},
        {"no value attribute", Sidecar("<module name=\"V3DIPS\"><kelvin type=\"float\"/></module>"), true,
         5600, 0},
        {"primary names no look", Sidecar("<module name=\"V3DIPS\"><kelvin value=\"4300\"/></module>", "L9"),
         false, 5600, 0},
        {"other module", Sidecar("<module name=\"vaz.adu.rur\"/>"), false, 5600, 0},
        {"broken XML", "<sidecar><looks>", false, 5600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PathOf("R.VMD");
        suite::test::writeFile(path, c.text);
        ImageProcessingSettings s;
        s.tint = 0;
        EXPECT_EQ(ReadVmdLook(path.c_str(), s), c.found);
        EXPECT_EQ(s.kelvin, c.kelvin);
        EXPECT_EQ(s.tint, c.tint);
        EXPECT_EQ(s.iso, 320u);
    }
    ImageProcessingSettings s;
    EXPECT_FALSE(ReadVmdLook(PathOf("missing.VMD").c_str(), s));
    EXPECT_FALSE(ReadVmdLook(nullptr, s));
}

TEST(VmdSidecar, HdrChoicesRoundTrip) {
    const std::string path = PathOf("H.VMD");
    HdrBlendSettings blend;
    EXPECT_EQ(ReadVmdHdrLook(path.c_str(), blend), -2);
    blend.blendAlgorithm = HdrBlendSettings::kZadevOruviv;
    blend.bias = 0.25f;
    ASSERT_TRUE(WriteVmdHdrLook(path.c_str(), blend, -1));
    HdrBlendSettings read;
    EXPECT_EQ(ReadVmdHdrLook(path.c_str(), read), -1);
    EXPECT_EQ(read.blendAlgorithm, HdrBlendSettings::kZadevOruviv);
    EXPECT_EQ(read.bias, 0.25f);
    // The look module is there too, and the writer's module is marked.
    const std::string text = suite::test::readFile(path);
    EXPECT_NE(text.find("<module name=\"vaz.adu.rur\" order=\"1\" enabled=\"true\">"), std::string::npos);
    EXPECT_NE(text.find("<blend_type type=\"string\" value=\"Zadev Oruviv\" />"), std::string::npos);

    // The A frame after a blend leaves the bias in the file.
    ASSERT_TRUE(WriteVmdHdrLook(path.c_str(), blend, 0));
    EXPECT_EQ(ReadVmdHdrLook(path.c_str(), read), 0);
    EXPECT_NE(suite::test::readFile(path).find("blend_bias"), std::string::npos);
    ASSERT_TRUE(WriteVmdHdrLook(path.c_str(), blend, 1));
    EXPECT_EQ(ReadVmdHdrLook(path.c_str(), read), 1);
    blend.blendAlgorithm = HdrBlendSettings::kSimple;
    blend.bias = -1;
    ASSERT_TRUE(WriteVmdHdrLook(path.c_str(), blend, -1));
    EXPECT_EQ(ReadVmdHdrLook(path.c_str(), read), -1);
    EXPECT_EQ(read.blendAlgorithm, HdrBlendSettings::kSimple);
    EXPECT_EQ(read.bias, -1);
    EXPECT_FALSE(WriteVmdHdrLook(path.c_str(), blend, 2));

    struct Case {
        const char* module;
        int result;
        uint32_t algorithm;
        float bias;
    };
    const Case cases[] = {
        {"<blend_type value=\"Blend\"/><blend_enabled value=\"true\"/><blend_bias value=\"0.5\"/>", -1,
         HdrBlendSettings::kSimple, 0.5f},
        {"<blend_type value=\"Blend\"/><blend_bias value=\"0.5\"/>", -2, 7, 9},
        {"<blend_bias value=\"-0.5\"/>", -1, 7, -0.5f},
        {"<blend_type/>", -1, 7, 9},
        {"<blend_type value=\"HDRv\"/>", -1, HdrBlendSettings::kSimple, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        suite::test::writeFile(path, Sidecar(std::string("<module name=\"vaz.adu.rur\">") + c.module + "</module>"));
        HdrBlendSettings b;
        b.blendAlgorithm = 7;
        b.bias = 9;
        EXPECT_EQ(ReadVmdHdrLook(path.c_str(), b), c.result);
        EXPECT_EQ(b.blendAlgorithm, c.algorithm);
        EXPECT_EQ(b.bias, c.bias);
    }
}

TEST(VmdSidecar, UserInformationRoundTripsInBase64) {
    const std::string path = PathOf("U.VMD");
    std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\xC3\xA9t\xC3\xA9</x:xmpmeta>";
    xmp += std::string("\0\x01\xFF", 3);
    ASSERT_TRUE(WriteVmdUserInfo(path.c_str(), "XMP", xmp.c_str()));
    std::string read;
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    EXPECT_EQ(read, xmp.substr(0, xmp.find('\0')));  // a C text ends at its NUL
    EXPECT_FALSE(ReadVmdUserInfo(path.c_str(), "other", read));
    // The list keeps one entry, which the newest write renames.
    ASSERT_TRUE(WriteVmdUserInfo(path.c_str(), "other", "abc"));
    EXPECT_FALSE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "other", read));
    EXPECT_EQ(read, "abc");
    EXPECT_NE(suite::test::readFile(path).find(">YWJj</userinfo>"), std::string::npos);
    EXPECT_FALSE(WriteVmdUserInfo(path.c_str(), nullptr, "abc"));
    EXPECT_FALSE(WriteVmdUserInfo(path.c_str(), "XMP", nullptr));
    // The look survives user-information writes and the other way round.
    ASSERT_TRUE(WriteVmdLook(path.c_str(), Distinct()));
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "other", read));
    ImageProcessingSettings s;
    ASSERT_TRUE(ReadVmdLook(path.c_str(), s));
    ExpectSameLook(s, Distinct());
}

// A sidecar with another link is saved whole under the name saved, and says once that the link
// was not kept: that name reads the new document, the other the earlier one whole, and the next
// save builds on the new one.
TEST(VmdSidecar, ALinkedSidecarIsSavedWholeAndTheOtherLinkKeepsTheEarlierOne) {
    const std::string path = PathOf("H.VMD"), other = PathOf("H_linked.VMD");
    ASSERT_TRUE(WriteVmdUserInfo(path.c_str(), "XMP", std::string(3000, 'x').c_str()));
    fs::create_hard_link(path, other);
    ASSERT_TRUE(WriteVmdUserInfo(path.c_str(), "XMP", "short"));
    EXPECT_NE(WholeFileText().find("other link"), std::string::npos) << WholeFileText();
    std::string read;
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    EXPECT_EQ(read, "short");
    ASSERT_TRUE(ReadVmdUserInfo(other.c_str(), "XMP", read));
    EXPECT_EQ(read, std::string(3000, 'x'));
    ASSERT_TRUE(WriteVmdLook(path.c_str(), Distinct()));
    EXPECT_EQ(WholeFileText(), "");
    ImageProcessingSettings s;
    ASSERT_TRUE(ReadVmdLook(path.c_str(), s));
    ExpectSameLook(s, Distinct());
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    EXPECT_EQ(read, "short");
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(fs::hard_link_count(other), 1u);
}

// A save whose sidecar the readers would refuse (more than their 16 MiB) is refused before
// anything is written, with its cause: user information of 12.5 MiB (16.7 MiB in base64) answers
// false and the earlier sidecar, with the look saved just before, stays whole and readable; a
// later save of a size the readers take (11 MiB) goes through.
TEST(VmdSidecar, ASaveLargerThanTheReadersTakeIsRefusedAndTheEarlierSidecarStays) {
    const std::string path = PathOf("L.VMD");
    ASSERT_TRUE(WriteVmdLook(path.c_str(), Distinct()));
    const uintmax_t size = fs::file_size(path);
    EXPECT_FALSE(WriteVmdUserInfo(path.c_str(), "XMP", std::string(12u << 20 | 1u << 19, 'u').c_str()));
    EXPECT_NE(WholeFileText().find("its readers take; nothing was written"), std::string::npos) << WholeFileText();
    EXPECT_EQ(fs::file_size(path), size);
    ImageProcessingSettings s;
    ASSERT_TRUE(ReadVmdLook(path.c_str(), s));
    ExpectSameLook(s, Distinct());
    std::string read;
    EXPECT_FALSE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    ASSERT_TRUE(WriteVmdUserInfo(path.c_str(), "XMP", std::string(11u << 20, 'u').c_str()));
    EXPECT_LE(fs::file_size(path), uintmax_t(16) << 20);
    ASSERT_TRUE(ReadVmdUserInfo(path.c_str(), "XMP", read));
    EXPECT_TRUE(read == std::string(11u << 20, 'u'));
    ASSERT_TRUE(ReadVmdLook(path.c_str(), s));
    ExpectSameLook(s, Distinct());
}

TEST(VmdSidecar, Base64) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64Encode(v[0]), v[1]);
        EXPECT_EQ(Base64Decode(v[1]), v[0]);
    }
    EXPECT_EQ(Base64Encode(std::string("\xFB\xFF", 2)), "+/8=");
    EXPECT_EQ(Base64Decode("Zm9v YmFy"), "foo");  // stops at the first character outside
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");      // a final single character gives nothing
    EXPECT_EQ(Base64Decode("Zm=9v"), "f");
}

TEST(VmdSidecar, AnUnloadableSidecarIsLeftAsItIs) {
    const std::string broken = "<?xml version=\"1.0\"?>\n<sidecar><looks><primary value=\"a\"></sidecar>";
    const std::string path = PathOf("B.VMD");
    suite::test::writeFile(path, broken);
    HdrBlendSettings blend;
    // Each refusal gives its own cause, not what the save before it said.
    const std::string linked = PathOf("linked.VMD");
    ASSERT_TRUE(WriteVmdLook(linked.c_str(), Distinct()));
    fs::create_hard_link(linked, PathOf("second.VMD"));
    ASSERT_TRUE(WriteVmdLook(linked.c_str(), Distinct()));
    ASSERT_NE(WholeFileText().find("other link"), std::string::npos) << WholeFileText();
    EXPECT_FALSE(WriteVmdLook(path.c_str(), Distinct()));
    EXPECT_EQ(WholeFileText().rfind(path + ": cannot be read as a sidecar", 0), 0u) << WholeFileText();
    EXPECT_FALSE(WriteVmdHdrLook(path.c_str(), blend, 0));
    EXPECT_FALSE(WriteVmdUserInfo(path.c_str(), "XMP", "x"));
    EXPECT_EQ(suite::test::readFile(path), broken);
    // An empty file is not a sidecar either; a folder cannot be read.
    suite::test::writeFile(PathOf("E.VMD"), "");
    EXPECT_FALSE(WriteVmdLook(PathOf("E.VMD").c_str(), Distinct()));
    EXPECT_EQ(fs::file_size(PathOf("E.VMD")), 0u);
    fs::create_directory(PathOf("D.VMD"));
    EXPECT_FALSE(WriteVmdLook(PathOf("D.VMD").c_str(), Distinct()));
    // A missing folder: nothing can be saved.
    EXPECT_FALSE(WriteVmdLook(PathOf("none/X.VMD").c_str(), Distinct()));

    // A sidecar written by someone else keeps its other content, gains what is missing.
    const std::string foreign = "<!-- made elsewhere -->\n<sidecar version=\"1.0\"><extra keep=\"1\"/></sidecar>";
    suite::test::writeFile(path, foreign);
    ASSERT_TRUE(WriteVmdLook(path.c_str(), Distinct()));
    const std::string text = suite::test::readFile(path);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_LT(text.find("<!DOCTYPE VAVEZE>"), text.find("<!-- made elsewhere -->"));
    EXPECT_NE(text.find("<extra keep=\"1\" />"), std::string::npos);
    EXPECT_NE(text.find("<sidecar version=\"2.0\" type=\"RSX\">"), std::string::npos);
}

TEST(VmdSidecar, GuidTexts) {
    char a[40], b[40];
    MakeGuidText(a);
    MakeGuidText(b);
    EXPECT_EQ(std::strlen(a), 36u);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_STRNE(a, b);
}

TEST(VmdSidecar, DeepNestingIsRefusedUnread) {
    std::string deep = "<sidecar>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    deep += "</sidecar>";
    const std::string path = PathOf("N.VMD");
    suite::test::writeFile(path, deep);
    ImageProcessingSettings s;
    EXPECT_FALSE(ReadVmdLook(path.c_str(), s));
    EXPECT_FALSE(WriteVmdLook(path.c_str(), s));
    EXPECT_EQ(suite::test::readFile(path), deep);

    // The bound follows the library's reading: markup that only looks like end tags does not
    // lower it. Where that reading is in doubt every later start tag counts; the library itself
    // never nests deeper than the bound.
    const std::pair<std::string, int> cases[] = {
        {"<a><b/></a>", 2},
        {"<a><!-- </a></a> --><b><c/></b></a>", 3},
        {"<a><![CDATA[</a>]]><b/></a>", 2},
        {"<?xml version=\"</a>\"?><a><b></b></a>", 2},
        {"<a><?xml version=\"</a></a>\"?><b><c/></b></a>", 3},
        {"</a></a><a>", 1},
        {"<a x='>'><b x=\"/>\"/></a>", 2},
        {"<a>\xE0</a><b/></a>", 2},  // a multi-byte character may hide the '<' that follows
        {"<\x1FxmlU standalone> <a><b/></a>", 2},  // no declaration: 0x1F is not '?' in any case
        // A byte-order mark after '<' is white space to the library (in UTF-8 documents).
        {"<?xml?><a><\xEF\xBB\xBF b c='1'><d><e/></d></a>", 4},
        // A numeric reference reads up to the next ';', over the end tags.
        {"<r><s>&#x</s></r> x41;<a><b><c/></b></a>", 5},
        {"<r><s>&#</s></r> #65;<a><b><c/></b></a>", 5},
    };
    for (const auto& [text, depth] : cases) {
        EXPECT_EQ(SidecarElementDepth(text), depth) << text;
        EXPECT_LE(test::LibraryDepth(text), depth) << text;
    }
}

// A look saved onto a full disk (a tmpfs of 64 KiB) is not saved, and the earlier sidecar stays
// whole and readable; once there is room again the next save goes through. A save killed at any
// byte it writes (RLIMIT_FSIZE ends the process there) leaves the earlier sidecar or the new one,
// whole. A FIFO of the sidecar's name is neither read nor written, and nothing waits on it.
TEST(VmdSidecar, ASaveOnAFullDiskOrKilledKeepsTheEarlierSidecarWhole) {
    const fs::path disk = suite::test::testFolder() / "disk";
    fs::create_directories(disk);
    ImageProcessingSettings first, second = Distinct();
    first.exposurecompensation = 0.5f;
    const std::string answer = suite::test::inChild([&] {
        if (std::string why = reelgate_test::MountSmallDisk(disk, "64k"); !why.empty()) return why;
        const std::string path = (disk / "A001.VMD").string();
        if (!WriteVmdLook(path.c_str(), first)) return std::string("the earlier look was not saved");
        const std::string earlier = suite::test::readFile(path);
        reelgate_test::FillDisk(disk);
        std::string wrong;
        if (WriteVmdLook(path.c_str(), second)) wrong += "saved on a full disk; ";
        if (suite::test::readFile(path) != earlier) wrong += "the earlier sidecar changed; ";
        ImageProcessingSettings read;
        if (!ReadVmdLook(path.c_str(), read) || read.exposurecompensation != 0.5f) wrong += "earlier look not read; ";
        if (std::distance(fs::directory_iterator(disk), fs::directory_iterator()) != 2) wrong += "files left; ";
        fs::remove(disk / "filler");
        if (!WriteVmdLook(path.c_str(), second) || !ReadVmdLook(path.c_str(), read) ||
            read.exposurecompensation != second.exposurecompensation)
            wrong += "not saved once there was room; ";
        return wrong;
    });
    EXPECT_EQ(answer, "");

    const std::string path = PathOf("K.VMD");
    ASSERT_TRUE(WriteVmdLook(path.c_str(), first));
    const std::string earlier = suite::test::readFile(path);
    int kept = 0, replaced = 0;
    // Every so many bytes, and the whole sidecar (not killed).
    for (size_t limit = 0; limit < 64 * 1024 && replaced == 0; limit += 97) {
        suite::test::writeFile(path, earlier);
        suite::test::inChild([&] {
            const rlimit none{0, 0}, most{limit, limit};
            setrlimit(RLIMIT_CORE, &none);
            setrlimit(RLIMIT_FSIZE, &most);
            return std::string(WriteVmdLook(path.c_str(), second) ? "" : "not saved");
        });
        ImageProcessingSettings read;
        const bool whole = ReadVmdLook(path.c_str(), read);
        kept += suite::test::readFile(path) == earlier;
        replaced += whole && read.exposurecompensation == second.exposurecompensation && read.kelvin == second.kelvin;
        EXPECT_TRUE(whole) << "killed at byte " << limit;
    }
    EXPECT_GT(kept, 10);
    EXPECT_EQ(replaced, 1);

    const std::string fifo = PathOf("F.VMD");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(suite::test::inChild([&] {
        ImageProcessingSettings s;
        return std::string(ReadVmdLook(fifo.c_str(), s) ? "read; " : "") + (WriteVmdLook(fifo.c_str(), s) ? "written" : "");
    }, {10}), "");
    EXPECT_TRUE(fs::is_fifo(fifo));
}
