/*
 * Pulls version data out of program files held in memory, from PE images through the resource tree
 * and from ELF images through note sections. FindVersionResource copies the version block out of
 * the image; Translations and StringValue work on that copy, not on the image, and walk its nested
 * blocks with find and readBlock. FindElfProductVersion stands apart and gives the text directly.
 * Nothing is kept between calls, and malformed input ends in an empty result.
 */
#include "kitharbor/zrfc/VersionResource.h"

#include "kitharbor/zrfc/DorvString.h"

#include <algorithm>

namespace kitharbor::version {

namespace {

// Little-endian reads that fail instead of running past the data.
struct Bytes {
    const uint8_t* data;
    size_t size;

    // The offset is checked first so that the subtraction cannot wrap. With size 10, offset 8 and
    // length 4 fail, as only 2 bytes remain.
    bool has(size_t offset, size_t length) const { return offset <= size && length <= size - offset; }
    bool u16(size_t offset, uint16_t& v) const {
        if (!has(offset, 2))
            return false;
        v = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
        return true;
    }
    bool u32(size_t offset, uint32_t& v) const {
        if (!has(offset, 4))
            return false;
        // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more
        // shifted by 24 does not fit a signed int.
        v = static_cast<uint32_t>(data[offset]) | (static_cast<uint32_t>(data[offset + 1]) << 8) |
            (static_cast<uint32_t>(data[offset + 2]) << 16) | (static_cast<uint32_t>(data[offset + 3]) << 24);
        return true;
    }
};

struct Section {
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Maps an address of the loaded image to a file offset through the first section whose raw data
// holds all the length bytes. For a section at 0x1000 with 0x200 raw bytes at file offset 0x400,
// rva 0x1010 gives 0x410. The sums are 64-bit so that a huge length cannot wrap. The file size is
// not looked at here, so reads at the result still need their own check.
std::optional<size_t> rvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t length) {
    for (const Section& s : sections) {
        const uint64_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && static_cast<uint64_t>(rva) - s.virtualAddress + length <= span &&
            static_cast<uint64_t>(rva) - s.virtualAddress + length <= s.rawSize)
            return static_cast<size_t>(s.rawOffset) + (rva - s.virtualAddress);
    }
    return std::nullopt;
}

constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr int kMaxEntries = 4096;

// The first entry of a resource directory (optionally the one with `id`); answers its
// OffsetToData field.
std::optional<uint32_t> directoryEntry(const Bytes& b, size_t base, size_t directory, std::optional<uint32_t> id) {
    uint16_t named = 0, ids = 0;
    // The 16-byte directory header ends with two counts, named entries and then numbered ones; the
    // 8-byte entries follow in that order.
    if (!b.u16(base + directory + 12, named) || !b.u16(base + directory + 14, ids))
        return std::nullopt;
    const int count = std::min<int>(named + ids, kMaxEntries);
    for (int i = 0; i < count; ++i) {
        uint32_t name = 0, target = 0;
        const size_t entry = base + directory + 16 + static_cast<size_t>(i) * 8;
        if (!b.u32(entry, name) || !b.u32(entry + 4, target))
            return std::nullopt;
        // A named entry has the high bit set in this field, so it cannot match a small id such as
        // 16.
        if (!id || name == *id)
            return target;
    }
    return std::nullopt;
}

// One block of a VS_VERSIONINFO tree.
struct Block {
    std::u16string key;
    size_t valueStart = 0, valueEnd = 0;  // bytes of the value
    size_t childrenStart = 0, end = 0;
    uint16_t type = 0;
};

size_t align4(size_t v) { return (v + 3) & ~size_t(3); }

std::optional<Block> readBlock(const Bytes& b, size_t offset, size_t limit) {
    uint16_t length = 0, valueLength = 0, type = 0;
    if (!b.u16(offset, length) || !b.u16(offset + 2, valueLength) || !b.u16(offset + 4, type))
        return std::nullopt;
    // The length covers the 6-byte header, so a smaller one is malformed. Refusing it also
    // guarantees that find moves forward with each child.
    if (length < 6 || offset + length > limit)
        return std::nullopt;
    Block block;
    block.end = offset + length;
    block.type = type;
    size_t p = offset + 6;
    for (;;) {
        uint16_t c = 0;
        if (p + 2 > block.end || !b.u16(p, c))
            return std::nullopt;
        p += 2;
        if (c == 0)
            break;
        block.key.push_back(static_cast<char16_t>(c));
    }
    // Padding counts from the start of the data, not of the block. A root block with the key
    // VS_VERSION_INFO has its key end at 6 + 32 = 38, so the value starts at 40; with 52 value
    // bytes the children start at 92.
    p = align4(p);
    // Text blocks (type 1) give their value length in 16-bit units, binary ones in bytes. The
    // clamps below keep an overstated length inside the block.
    const size_t valueBytes = type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
    block.valueStart = std::min(p, block.end);
    block.valueEnd = std::min(block.valueStart + valueBytes, block.end);
    block.childrenStart = std::min(align4(block.valueEnd), block.end);
    return block;
}

// The block at `path` below the root block.
std::optional<Block> find(const Bytes& b, const std::vector<std::u16string>& path) {
    auto current = readBlock(b, 0, b.size);
    if (!current)
        return std::nullopt;
    // Goes down one level per path element, taking the first child whose key matches; an empty
    // path would give the root.
    for (const std::u16string& wanted : path) {
        std::optional<Block> next;
        size_t p = current->childrenStart;
        while (p < current->end) {
            auto child = readBlock(b, p, current->end);
            // Without a valid length the next sibling cannot be located, so the search of this
            // level ends here.
            if (!child)
                break;
            if (DorvLowerCase(child->key) == DorvLowerCase(wanted)) {
                next = child;
                break;
            }
            p = align4(child->end);
        }
        if (!next)
            return std::nullopt;
        current = next;
    }
    return current;
}

}  // namespace

std::optional<std::vector<uint8_t>> FindVersionResource(const uint8_t* image, size_t size) {
    const Bytes b{image, size};
    if (image == nullptr || size < 64 || image[0] != 'M' || image[1] != 'Z')
        return std::nullopt;
    uint32_t pe = 0;
    // 24 bytes cover the 4-byte signature and the 20-byte COFF header.
    if (!b.u32(0x3C, pe) || !b.has(pe, 24) || image[pe] != 'P' || image[pe + 1] != 'E' || image[pe + 2] != 0 ||
        image[pe + 3] != 0)
        return std::nullopt;
    const size_t coff = pe + 4;
    uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
    if (!b.u16(coff + 2, sectionCount) || !b.u16(coff + 16, optionalSize))
        return std::nullopt;
    const size_t optional = coff + 20;
    if (!b.u16(optional, magic))
        return std::nullopt;
    size_t directoryCountAt = 0;
    // The magic tells PE32 from PE32+, whose wider fields move the directory count from 92 to 108.
    if (magic == 0x10B)
        directoryCountAt = optional + 92;
    else if (magic == 0x20B)
        directoryCountAt = optional + 108;
    else
        return std::nullopt;
    uint32_t directoryCount = 0, resourceRva = 0, resourceSize = 0;
    // The resource directory is the third data directory (index 2), so at least three must be
    // declared and fit in the optional header. Each takes 8 bytes, which puts its address 16 bytes
    // after the first entry.
    if (!b.u32(directoryCountAt, directoryCount) || directoryCount < 3 ||
        directoryCountAt + 4 + 3 * 8 > optional + optionalSize || !b.u32(directoryCountAt + 4 + 16, resourceRva) ||
        !b.u32(directoryCountAt + 4 + 20, resourceSize) || resourceRva == 0)
        return std::nullopt;
    std::vector<Section> sections;
    // The section table starts after the declared size of the optional header, whatever its magic.
    const size_t table = optional + optionalSize;
    for (size_t i = 0; i < sectionCount; ++i) {
        Section s{};
        const size_t at = table + i * 40;
        if (!b.u32(at + 8, s.virtualSize) || !b.u32(at + 12, s.virtualAddress) || !b.u32(at + 16, s.rawSize) ||
            !b.u32(at + 20, s.rawOffset))
            return std::nullopt;
        sections.push_back(s);
    }
    const auto base = rvaToOffset(sections, resourceRva, 16);
    if (!base)
        return std::nullopt;
    // Type, then name, then language: the first of each below RT_VERSION.
    std::optional<uint32_t> entry = directoryEntry(b, *base, 0, kVersionType);
    // The high bit marks an offset to a subdirectory. The type and name entries must have it, and
    // the language entry must not, as it points to the data entry. These offsets count from the
    // resource directory's start.
    for (int level = 0; level < 2 && entry; ++level) {
        if (!(*entry & 0x80000000u))
            return std::nullopt;
        entry = directoryEntry(b, *base, *entry & 0x7FFFFFFFu, std::nullopt);
    }
    if (!entry || (*entry & 0x80000000u))
        return std::nullopt;
    uint32_t dataRva = 0, dataSize = 0;
    if (!b.u32(*base + *entry, dataRva) || !b.u32(*base + *entry + 4, dataSize))
        return std::nullopt;
    // Unlike the offsets above, the data entry holds an address of the loaded image, so it goes
    // through the sections again.
    const auto data = rvaToOffset(sections, dataRva, dataSize);
    if (!data || !b.has(*data, dataSize))
        return std::nullopt;
    return std::vector<uint8_t>(image + *data, image + *data + dataSize);
}

std::vector<std::pair<uint16_t, uint16_t>> Translations(const std::vector<uint8_t>& info) {
    const Bytes b{info.data(), info.size()};
    std::vector<std::pair<uint16_t, uint16_t>> out;
    const auto block = find(b, {u"VarFileInfo", u"Translation"});
    if (!block)
        return out;
    // Bytes left over after the last whole pair are ignored. The reads need no check, since the
    // value range lies within the data.
    for (size_t p = block->valueStart; p + 4 <= block->valueEnd; p += 4) {
        uint16_t language = 0, codePage = 0;
        b.u16(p, language);
        b.u16(p + 2, codePage);
        out.emplace_back(language, codePage);
    }
    return out;
}

std::optional<std::u16string> StringValue(const std::vector<uint8_t>& info, const std::u16string& table,
                                          const std::u16string& name) {
    const Bytes b{info.data(), info.size()};
    const auto block = find(b, {u"StringFileInfo", table, name});
    if (!block)
        return std::nullopt;
    // The text ends at the first zero or at the end of the value. A key that exists without text
    // gives an empty string, a missing key gives nothing.
    std::u16string value;
    for (size_t p = block->valueStart; p + 2 <= block->valueEnd; p += 2) {
        uint16_t c = 0;
        b.u16(p, c);
        if (c == 0)
            break;
        value.push_back(static_cast<char16_t>(c));
    }
    return value;
}

namespace {

// Makes no bounds check, so the caller must have checked the range; bytes is at most 8.
uint64_t readLittle(const uint8_t* p, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i)
        value |= uint64_t(p[i]) << (8 * i);
    return value;
}

// Whether [offset, offset + length) lies inside the image.
bool inside(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

}  // namespace

std::optional<std::u16string> FindElfProductVersion(const uint8_t* image, size_t size) {
    if (!image || size < 52 || image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F')
        return std::nullopt;
    const bool wide = image[4] == 2;
    if ((image[4] != 1 && !wide) || image[5] != 1)  // ELF32 or ELF64, little-endian
        return std::nullopt;
    if (wide && size < 64)
        return std::nullopt;
    const uint64_t sectionTable = wide ? readLittle(image + 0x28, 8) : readLittle(image + 0x20, 4);
    const uint64_t entrySize = readLittle(image + (wide ? 0x3A : 0x2E), 2);
    const uint64_t count = readLittle(image + (wide ? 0x3C : 0x30), 2);
    // Checking the whole table once covers the header reads in the loop. Both factors come from
    // 16-bit fields, so the product cannot overflow.
    if (entrySize < (wide ? 64u : 40u) || !inside(sectionTable, entrySize * count, size))
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* header = image + sectionTable + i * entrySize;
        if (readLittle(header + 4, 4) != 7)  // SHT_NOTE
            continue;
        const uint64_t offset = wide ? readLittle(header + 0x18, 8) : readLittle(header + 0x10, 4);
        const uint64_t length = wide ? readLittle(header + 0x20, 8) : readLittle(header + 0x14, 4);
        if (!inside(offset, length, size))
            continue;
        uint64_t at = 0;
        // at never exceeds length, because each step is checked before it is added; the
        // subtraction therefore cannot wrap.
        while (length - at >= 12) {
            const uint8_t* note = image + offset + at;
            const uint64_t nameSize = readLittle(note, 4), descriptorSize = readLittle(note + 4, 4);
            const uint64_t type = readLittle(note + 8, 4);
            // Name and descriptor are each padded to 4 bytes, so a 6-byte name takes 8. The 64-bit
            // arithmetic keeps the largest 32-bit size from wrapping.
            const uint64_t namePadded = (nameSize + 3) / 4 * 4, descriptorPadded = (descriptorSize + 3) / 4 * 4;
            // A note that overruns its section ends only this section; later ones are still
            // searched.
            if (namePadded > length - at - 12 || descriptorPadded > length - at - 12 - namePadded)
                break;
            const uint8_t* name = note + 12;
            const uint8_t* descriptor = name + namePadded;
            // The size of 6 counts the terminating zero, which is compared too.
            if (type == 1 && nameSize == 6 && std::equal(name, name + 6, reinterpret_cast<const uint8_t*>("Talvo"))) {
                std::u16string text;
                for (uint64_t k = 0; k < descriptorSize && descriptor[k] != 0; ++k) {
                    // One unprintable byte before the zero rejects the file's version altogether;
                    // no later note is tried.
                    if (descriptor[k] < 0x20 || descriptor[k] > 0x7E)
                        return std::nullopt;
                    text.push_back(static_cast<char16_t>(descriptor[k]));
                }
                return text;
            }
            at += 12 + namePadded + descriptorPadded;
        }
    }
    return std::nullopt;
}

}  // namespace kitharbor::version
