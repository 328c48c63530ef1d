/*
 * Builds a small PE image with a version resource in memory, writes it to the fixture's drive C
 * and reads the product version back. The helpers stack up: little-endian writers, then nested
 * version blocks, then the image around them. One test reads the whole file, one feeds plain,
 * absent and shortened files, and one searches the blocks directly without a file.
 */
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/VersionResource.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes low byte first and grows the vector with zeros when needed, so writing at b.size()
// appends.
void put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void pad4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}
Bytes utf16z(const std::u16string& s) {
    Bytes b;
    // The added null character is encoded along with the text, which gives the key or value its
    // terminator.
    for (char16_t c : s + u'\0')
        put16(b, b.size(), c);
    return b;
}

// One VS_VERSIONINFO block laid out by hand: length, value length, type, key, padding, value,
// padding, children.
Bytes block(const std::u16string& key, const Bytes& value, uint16_t valueLength, uint16_t type,
            const std::vector<Bytes>& children = {}) {
    // Room for the three 16-bit header words, which are filled in last because the total length is
    // known only then.
    Bytes b(6, 0);
    const Bytes k = utf16z(key);
    b.insert(b.end(), k.begin(), k.end());
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        // Padding goes in front of a child and never after the last one, so a block's length
        // excludes trailing padding. As each child starts on a multiple of four, the padding
        // inside it is aligned in the parent too.
        pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    put16(b, 0, static_cast<uint16_t>(b.size()));
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

Bytes stringEntry(const std::u16string& name, const std::u16string& value) {
    // The value length of a text counts characters with the terminator, not bytes: Talvo gives 6
    // for 12 bytes.
    return block(name, utf16z(value), static_cast<uint16_t>(value.size() + 1), 1);
}

Bytes versionInfo() {
    // Only the signature is set and the other fixed fields stay zero, so the expected version can
    // come only from the strings.
    Bytes fixed(52, 0);
    put32(fixed, 0, 0xFEEF04BD);
    Bytes translations;
    // Stored low half first, the language 0407 comes before the code page 04E4, the same order as
    // in the table key 040704e4.
    put32(translations, 0, 0x04E40407);  // German, 1252: has no ProductVersion
    put32(translations, 4, 0x04B00409);  // English, 1200
    return block(u"VS_VERSION_INFO", fixed, 52, 0,
                 {block(u"StringFileInfo", {}, 0, 1,
                        {block(u"040704e4", {}, 0, 1, {stringEntry(u"FileVersion", u"1, 0")}),
                         block(u"040904B0", {}, 0, 1,
                               {stringEntry(u"CompanyName", u"Talvo"),
                                stringEntry(u"ProductVersion", u"11, 5, 0, 4951")})}),
                  block(u"VarFileInfo", {}, 0, 1, {block(u"Translation", translations, 8, 0)})});
}

// A PE32 image with one ".rsrc" section holding RT_VERSION / 1 / 0x409.
Bytes peImage(const Bytes& info) {
    // The headers fill 0x200 bytes, and the section's data is appended right behind them.
    Bytes image(0x200, 0);
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    std::memcpy(&image[0x40], "PE\0\0", 4);
    put16(image, 0x44, 0x14C);
    put16(image, 0x46, 1);
    put16(image, 0x54, 224);
    put16(image, 0x58, 0x10B);
    put32(image, 0x58 + 92, 16);
    // Three directories of 0x18 bytes each, for type, name and language, lie at 0, 0x18 and 0x30.
    // The data entry follows at 0x48 and the version block at 0x58.
    Bytes rsrc(0x58, 0);
    put16(rsrc, 0x0E, 1);
    put32(rsrc, 0x10, 16);
    // The high bit marks an offset to another directory; the language entry below lacks it and so
    // points to the data entry.
    put32(rsrc, 0x14, 0x80000018);
    put16(rsrc, 0x18 + 0x0E, 1);
    put32(rsrc, 0x28, 1);
    put32(rsrc, 0x2C, 0x80000030);
    put16(rsrc, 0x30 + 0x0E, 1);
    put32(rsrc, 0x40, 0x409);
    put32(rsrc, 0x44, 0x48);
    // The data entry holds an address in the loaded image, not an offset in the section, hence the
    // section's address 0x1000 is added.
    put32(rsrc, 0x48, 0x1000 + 0x58);
    put32(rsrc, 0x4C, static_cast<uint32_t>(info.size()));
    rsrc.insert(rsrc.end(), info.begin(), info.end());
    // The data directories start 96 bytes into the optional header at 0x58; at eight bytes each,
    // the resource entry, index 2, is 16 bytes further on.
    put32(image, 0x58 + 96 + 16, 0x1000);
    put32(image, 0x58 + 96 + 20, static_cast<uint32_t>(rsrc.size()));
    const size_t section = 0x58 + 224;
    std::memcpy(&image[section], ".rsrc", 5);
    put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
    put32(image, section + 12, 0x1000);
    put32(image, section + 16, static_cast<uint32_t>(rsrc.size()));
    // The raw data offset must equal the size the image has before the section is appended, 0x200.
    put32(image, section + 20, 0x200);
    image.insert(image.end(), rsrc.begin(), rsrc.end());
    return image;
}

class VersionResource : public zrfc_test::Machine {};

TEST_F(VersionResource, TheFirstTranslationWithAProductVersionDecides) {
    const Bytes image = peImage(versionInfo());
    suite::test::writeFile(onC("app/tool.exe"), std::string(image.begin(), image.end()));
    CDorvVersionNumber version;
    ASSERT_TRUE(CDorvOS::GetFileProductVersion(u"C:\\app\\tool.exe", version));
    EXPECT_EQ(version.ToString(), u"11.5.0.4951");
    EXPECT_EQ(version.major, 11);
    EXPECT_EQ(version.minor, 5);
    EXPECT_EQ(version.build, 0);
    EXPECT_EQ(version.suffix, u"4951");
}

TEST_F(VersionResource, FilesWithoutAResourceOrCutShortGiveFalse) {
    CDorvVersionNumber version;
    suite::test::writeFile(onC("app/plain.txt"), "MZ not a program");
    EXPECT_FALSE(CDorvOS::GetFileProductVersion(u"C:\\app\\plain.txt", version));
    EXPECT_FALSE(CDorvOS::GetFileProductVersion(u"C:\\app\\missing.exe", version));
    const Bytes image = peImage(versionInfo());
    // The cuts end inside the optional header, 16 bytes into the section, before the Translation
    // block (6 + 24 + 2 padding + 8 = 40 bytes) and one byte before its end.
    for (size_t cut : {size_t(0x60), size_t(0x210), image.size() - 40, image.size() - 1}) {
        suite::test::writeFile(onC("app/cut.exe"), std::string(image.begin(), image.begin() + cut));
        EXPECT_FALSE(CDorvOS::GetFileProductVersion(u"C:\\app\\cut.exe", version)) << cut;
    }
    // None of the failed calls may leave anything behind in the version object.
    EXPECT_TRUE(version.IsEmpty());
}

TEST_F(VersionResource, BlocksAreSearchedByKeyWithoutCase) {
    const Bytes info = versionInfo();
    const auto t = kitharbor::version::Translations(info);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], (std::pair<uint16_t, uint16_t>{0x0407, 0x04E4}));
    // The block spells these keys 040904B0 and CompanyName, so both lookups succeed only when case
    // is ignored.
    EXPECT_EQ(kitharbor::version::StringValue(info, u"040904b0", u"companyname"), u"Talvo");
    EXPECT_FALSE(kitharbor::version::StringValue(info, u"040704e4", u"ProductVersion"));
}

}  // namespace
