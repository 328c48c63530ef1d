/*
 * Turns the result of a stat call into tab-separated text, reads such text back, and compares a
 * recorded identity with a fresh stat. The writer and the parser share one field order: device and
 * inode, size, modification time, change time, owner and group. A change to one therefore needs
 * the same change in the other. Text is first split into fields, then parsed from a given
 * position, so an identity may sit among other fields of a longer record.
 */
#include "platform/fileidentity/FileIdentity.h"

#include <charconv>

namespace platform::fileidentity {

std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// A 5-byte file without change time might read "2049:131", "5", "1700000000.7", "-", "1000:1000",
// joined by tabs.
std::string identityText(const struct stat& st, bool withChangeTime) {
    char text[160];
    char* at = text;
    char* const end = text + sizeof text;
    const auto number = [&](uint64_t value) { at = std::to_chars(at, end, value).ptr; };
    // The text has room for every field at its longest; the check keeps a write inside it
    // whatever a number's conversion returned.
    const auto put = [&](char c) {
        if (at < end) *at++ = c;
    };
    // Nanoseconds are written without leading zeros, so ".7" means 7 nanoseconds and not a decimal
    // fraction; timeOf reads it the same way.
    const auto time = [&](const timespec& t) {
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_sec)).ptr;
        put('.');
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_nsec)).ptr;
    };
    number(st.st_dev);
    put(':');
    number(st.st_ino);
    if (S_ISDIR(st.st_mode)) {
        // Three dashes hold the places of size and times, keeping the owner in the fifth field.
        // identityAt recognises a folder by them.
        for (int i = 0; i < 3; ++i) {
            put('\t');
            put('-');
        }
    } else {
        put('\t');
        number(static_cast<uint64_t>(st.st_size));
        put('\t');
        time(st.st_mtim);
        put('\t');
        if (withChangeTime)
            time(st.st_ctim);
        else
            put('-');
    }
    put('\t');
    number(st.st_uid);
    put(':');
    number(st.st_gid);
    return std::string(text, at);
}

// Keeps empty fields: n tabs give n + 1 fields, and an empty text gives one empty field.
std::vector<std::string> identityFields(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        const size_t tab = text.find('\t', start);
        fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The whole text must be an unsigned decimal number. "12x" fails but still leaves 12 in `value`,
// so callers must go by the result.
bool numberOf(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Splits at the first separator, so "1:2:3" fails because "2:3" is no number.
bool pairOf(std::string_view text, char separator, uint64_t& first, uint64_t& second) {
    const size_t at = text.find(separator);
    return at != std::string_view::npos && numberOf(text.substr(0, at), first) && numberOf(text.substr(at + 1), second);
}

bool timeOf(std::string_view text, timespec& t) {
    uint64_t seconds = 0, nanoseconds = 0;
    if (!pairOf(text, '.', seconds, nanoseconds) || nanoseconds >= 1000000000)
        return false;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(nanoseconds);
    return true;
}

Identity identityOfStat(const struct stat& st) {
    Identity id;
    id.known = id.hasSize = id.hasModified = id.hasChanged = id.hasOwner = true;
    id.folder = S_ISDIR(st.st_mode);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    id.uid = st.st_uid;
    id.gid = st.st_gid;
    return id;
}

// Each field sets its own flag: a "-" for the change time clears only hasChanged, and the rest
// stays usable.
Identity identityAt(const std::vector<std::string>& f, size_t first) {
    Identity id;
    if (f.size() < first + kIdentityFields)
        return id;
    uint64_t device = 0, inode = 0, uid = 0, gid = 0;
    id.known = pairOf(f[first], ':', device, inode);
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.folder = f[first + 1] == "-" && f[first + 2] == "-" && f[first + 3] == "-";
    id.hasSize = numberOf(f[first + 1], id.size);
    id.hasModified = timeOf(f[first + 2], id.modified);
    id.hasChanged = timeOf(f[first + 3], id.changed);
    id.hasOwner = pairOf(f[first + 4], ':', uid, gid);
    id.uid = static_cast<uid_t>(uid);
    id.gid = static_cast<gid_t>(gid);
    return id;
}

// Device and inode must match whatever `parts` says. A part that is asked for but was not recorded
// counts as a difference.
bool same(const Identity& recorded, const struct stat& st, unsigned parts) {
    if (!recorded.known || recorded.device != st.st_dev || recorded.inode != st.st_ino)
        return false;
    // Folders are recorded without size and times, so those bits are dropped; the owner is still
    // compared if asked for.
    if (recorded.folder)
        parts &= ~static_cast<unsigned>(kSize | kModified | kChanged);
    return (!(parts & kSize) || (recorded.hasSize && recorded.size == static_cast<uint64_t>(st.st_size))) &&
           (!(parts & kModified) || (recorded.hasModified && sameTime(recorded.modified, st.st_mtim))) &&
           (!(parts & kChanged) || (recorded.hasChanged && sameTime(recorded.changed, st.st_ctim))) &&
           (!(parts & kOwner) || (recorded.hasOwner && recorded.uid == st.st_uid && recorded.gid == st.st_gid));
}

}  // namespace platform::fileidentity
