#include "kitharbor/DorvInstallJournalIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace kitharbor::journal {

std::string identityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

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
    const auto time = [&](const timespec& t) {
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_sec)).ptr;
        put('.');
        at = std::to_chars(at, end, static_cast<int64_t>(t.tv_nsec)).ptr;
    };
    number(st.st_dev);
    put(':');
    number(st.st_ino);
    if (S_ISDIR(st.st_mode)) {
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
            put('-');  // what will stand there: its change time is not known before
    }
    put('\t');
    number(st.st_uid);
    put(':');
    number(st.st_gid);
    return std::string(text, at);
}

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

std::vector<std::string> attributesOf(const struct stat& st) {
    return {std::to_string(st.st_mode & 07777), std::to_string(st.st_uid), std::to_string(st.st_gid),
            timeText(st.st_atim), timeText(st.st_mtim), identityOf(st), std::to_string(st.st_size),
            timeText(st.st_ctim)};
}

bool numberOf(std::string_view text, uint64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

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

bool same(const Identity& recorded, const struct stat& st, unsigned parts) {
    if (!recorded.known || recorded.device != st.st_dev || recorded.inode != st.st_ino)
        return false;
    if (recorded.folder)
        parts &= ~static_cast<unsigned>(kSize | kModified | kChanged);
    return (!(parts & kSize) || (recorded.hasSize && recorded.size == static_cast<uint64_t>(st.st_size))) &&
           (!(parts & kModified) || (recorded.hasModified && sameTime(recorded.modified, st.st_mtim))) &&
           (!(parts & kChanged) || (recorded.hasChanged && sameTime(recorded.changed, st.st_ctim))) &&
           (!(parts & kOwner) || (recorded.hasOwner && recorded.uid == st.st_uid && recorded.gid == st.st_gid));
}

Saved savedOf(const std::vector<std::string>& f) {
    Saved s;
    if (f.size() < 3)
        return s;
    s.valid = true;
    s.copy = fs::path(f[2]).filename().string();  // an earlier version wrote the copy's whole path
    if (f.size() >= 11) {
        uint64_t mode = 0, uid = 0, gid = 0, device = 0, inode = 0;
        s.mode = numberOf(f[3], mode) ? static_cast<mode_t>(mode & 07777) : 0;
        s.stood.hasOwner = numberOf(f[4], uid) && numberOf(f[5], gid);
        s.stood.uid = static_cast<uid_t>(uid);
        s.stood.gid = static_cast<gid_t>(gid);
        timeOf(f[6], s.accessed);
        s.stood.hasModified = timeOf(f[7], s.stood.modified);
        s.stood.known = pairOf(f[8], ':', device, inode);
        s.stood.device = static_cast<dev_t>(device);
        s.stood.inode = static_cast<ino_t>(inode);
        s.stood.hasSize = numberOf(f[9], s.stood.size);
        s.stood.hasChanged = timeOf(f[10], s.stood.changed);
    }
    s.copied = identityAt(f, 11);
    return s;
}

Identity earlierWroteOf(const std::vector<std::string>& f) {
    Identity id;
    uint64_t device = 0, inode = 0;
    if (f.size() < 4 || !pairOf(f[2], ':', device, inode))
        return id;
    id.known = true;
    id.device = static_cast<dev_t>(device);
    id.inode = static_cast<ino_t>(inode);
    id.folder = f[3] == "-";
    id.hasSize = numberOf(f[3], id.size);
    return id;
}

bool willStand(const std::vector<Identity>* will, const struct stat& st) {
    return will != nullptr &&
           std::any_of(will->begin(), will->end(), [&](const Identity& id) { return same(id, st, kSize | kModified | kOwner); });
}

Standing standingOf(const struct stat& st, const Saved* saved, const Identity* wrote,
                    const std::vector<Identity>* will) {
    if ((wrote != nullptr && same(*wrote, st, kWhole)) || willStand(will, st))
        return Standing::own;
    if (saved != nullptr && same(saved->stood, st, kSize | kModified | kOwner | (S_ISREG(st.st_mode) ? 0u : unsigned{kChanged})))
        return Standing::untouched;
    return Standing::another;
}

Standing earlierStandingOf(const struct stat& st, const Saved* saved, const Identity* wrote) {
    if (saved != nullptr && saved->stood.known && saved->stood.device == st.st_dev && saved->stood.inode == st.st_ino)
        return same(saved->stood, st, kSize | kModified | kChanged) ? Standing::untouched : Standing::own;
    if (wrote != nullptr && wrote->known)
        return same(*wrote, st, kSize) ? Standing::own : Standing::another;
    return st.st_uid == ::geteuid() ? Standing::own : Standing::another;
}

bool keptAsItWas(const struct stat& st, const Saved& saved, const Identity& kept) {
    if (kept.known)
        return same(kept, st, kWhole);  // a "kept" record is the later one
    if (saved.copied.known)
        return same(saved.copied, st, kWhole);
    return same(saved.stood, st, kSize | kModified | kOwner);
}

}  // namespace kitharbor::journal
