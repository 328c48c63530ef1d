/*
 * Converts between UTF-16 text and bytes for ASCII and UTF-8. Encode and Decode return how much
 * input they consumed and report the output size through written, so a caller can tell where
 * conversion stopped and go on from there. A null destination turns the same code into a counting
 * pass that ignores size, and EncodedLength and DecodedLength rely on this. The converters keep no
 * state between calls, so one shared instance of each is enough.
 */
#include "kitharbor/kelmcore/Encodings.h"

namespace kelmcore::util {

void IKCEncoding::Describe(std::string& out) const { out += Name()->Utf8(); }

// Measures what Encode would write. If encoding stops early, the result covers only the part
// before the stop.
int32_t IKCEncoding::EncodedLength(const char16_t* chars, int32_t count, uint8_t replacement) const {
    int32_t written = 0;
    Encode(chars, count, replacement, nullptr, 0, &written);
    return written;
}

int32_t IKCEncoding::DecodedLength(const uint8_t* bytes, int32_t count) const {
    int32_t written = 0;
    Decode(bytes, count, nullptr, 0, &written);
    return written;
}

namespace {

class AsciiEncoding final : public IKCEncoding {
public:
    int32_t Encode(const char16_t* chars, int32_t count, uint8_t replacement, uint8_t* destination, int32_t size,
                   int32_t* written) const override {
        int32_t i = 0, out = 0;
        for (; i < count; ++i) {
            char16_t c = chars[i];
            uint8_t byte;
            if (c > 127) {
                // Without a replacement, conversion stops in front of the character: "aéb" returns
                // 1 with one byte written. With '?' it returns 3 and writes "a?b". A surrogate
                // pair counts as two characters here and gives two replacement bytes.
                if (replacement == 0)
                    break;
                byte = replacement;
            } else {
                byte = uint8_t(c);
            }
            if (destination != nullptr) {
                if (out >= size)
                    break;
                destination[out] = byte;
            }
            ++out;
        }
        if (written != nullptr)
            *written = out;
        return i;
    }
    int32_t Decode(const uint8_t* bytes, int32_t count, char16_t* destination, int32_t size,
                   int32_t* written) const override {
        int32_t n = count;
        if (destination != nullptr) {
            // A negative size is treated as no room, so nothing is written or consumed.
            if (size < n)
                n = size < 0 ? 0 : size;
            // Bytes are widened unchanged, so 0xE9 becomes U+00E9.
            for (int32_t i = 0; i < n; ++i)
                destination[i] = char16_t(bytes[i]);
        }
        if (written != nullptr)
            *written = n;
        return n;
    }
    int64_t MaxBytes(int64_t count) const override { return count; }
    bool IsASCIICompatible() const override { return true; }
    bool IsUnicode() const override { return false; }
    uint32_t MaxChar() const override { return 127; }
    data::IKCString* Name() const override { return data::Literal("US-ASCII"); }
    const char* ClassName() const override { return "kelmcore::util::ASCII"; }
};

class Utf8Encoding final : public IKCEncoding {
public:
    // The replacement byte is ignored, since every code unit has an encoding here.
    int32_t Encode(const char16_t* chars, int32_t count, uint8_t, uint8_t* destination, int32_t size,
                   int32_t* written) const override {
        int32_t i = 0, out = 0;
        while (i < count) {
            uint32_t cp = chars[i];
            int32_t used = 1;
            // U+1F600 arrives as D83D DE00: 0x10000 + 0x3D * 0x400 + 0x200. A high surrogate that
            // is the last unit of the input counts as unpaired and is encoded by itself in three
            // bytes, so text passed in pieces should not be cut inside a pair.
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
                cp = 0x10000 + (cp - 0xD800) * 0x400 + (chars[i + 1] - 0xDC00u);
                used = 2;
            }
            int32_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp <= 0xFFFF ? 3 : 4;
            if (destination != nullptr) {
                // A code point is written whole or not at all; a pair is never split.
                if (size - out < n)
                    break;
                uint8_t* d = destination + out;
                switch (n) {
                case 1: d[0] = uint8_t(cp); break;
                case 2:
                    d[0] = uint8_t(0xC0 | (cp >> 6));
                    d[1] = uint8_t(0x80 | (cp & 0x3F));
                    break;
                case 3:
                    d[0] = uint8_t(0xE0 | (cp >> 12));
                    d[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
                    d[2] = uint8_t(0x80 | (cp & 0x3F));
                    break;
                default:
                    d[0] = uint8_t(0xF0 | (cp >> 18));
                    d[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
                    d[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
                    d[3] = uint8_t(0x80 | (cp & 0x3F));
                    break;
                }
            }
            out += n;
            i += used;
        }
        if (written != nullptr)
            *written = out;
        return i;
    }

    int32_t Decode(const uint8_t* bytes, int32_t count, char16_t* destination, int32_t size,
                   int32_t* written) const override {
        // The sum of the marker bits that the loop below shifts in along with the payload, indexed
        // by the number of extra bytes. For C3 A9 the loop gives 0x30C0 + 0xA9 = 0x3169, and
        // subtracting 0x3080 leaves 0xE9.
        static constexpr uint32_t kOffsets[4] = {0, 0x3080, 0xE2080, 0x3C82080};
        int32_t i = 0, out = 0;
        while (i < count) {
            uint8_t lead = bytes[i];
            if (lead >= 0xF8)
                break;  // not a lead byte of any sequence: never consumed
            int32_t extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            if (count - i < extra + 1)
                break;  // an incomplete sequence at the end stays unconsumed
            uint32_t cp = 0;
            for (int32_t k = 0; k <= extra; ++k) {
                cp = (cp << 6) + bytes[i + k];
            }
            cp -= kOffsets[extra];
            // Must agree with the branches below, because the counting pass relies on it alone. A
            // value above 0x10FFFF needs one unit, as it becomes U+FFFD: F4 90 80 80 gives
            // 0x110000.
            int32_t n = (cp > 0xFFFF && cp <= 0x10FFFF) ? 2 : 1;
            if (destination != nullptr) {
                // Stops before i moves, so a surrogate pair is never half written and its bytes
                // remain for the next call.
                if (size - out < n)
                    break;
                if (cp <= 0xFFFF) {
                    destination[out] = char16_t(cp);
                } else if (cp <= 0x10FFFF) {
                    // The 20 bits above 0x10000 are split in halves: 0x1F600 leaves 0xF600, which
                    // gives D83D and DE00.
                    destination[out] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
                    destination[out + 1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    destination[out] = char16_t(0xFFFD);
                }
            }
            out += n;
            i += extra + 1;
        }
        if (written != nullptr)
            *written = out;
        return i;
    }
    // The worst case is 3 bytes for a single unit; a pair takes 4 bytes for two units, below the 6
    // allowed. The 64-bit result leaves room for any 32-bit count.
    int64_t MaxBytes(int64_t count) const override { return 3 * count; }
    bool IsASCIICompatible() const override { return true; }
    bool IsUnicode() const override { return true; }
    uint32_t MaxChar() const override { return 0x10FFFF; }
    data::IKCString* Name() const override { return data::Literal("UTF-8"); }
    const char* ClassName() const override { return "kelmcore::util::UTF8"; }
};

}  // namespace

// The static is initialized once, even when threads make the first call together, and each call
// returns the same pointer without adding a reference.
IKCEncoding* ASCII() {
    static IKCEncoding* encoding = new AsciiEncoding;
    return encoding;
}

IKCEncoding* UTF8() {
    static IKCEncoding* encoding = new Utf8Encoding;
    return encoding;
}

}  // namespace kelmcore::util
