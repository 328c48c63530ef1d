/*
 * Writes what a stat tells of a file as journal fields, reads such fields back, and judges from
 * them what stands at a path now. savedOf and earlierWroteOf build the recorded side; standingOf,
 * or earlierStandingOf for journals that are not exact, compares it with a fresh stat, and
 * rollBack removes, puts back or leaves the file by the answer. keptAsItWas does the same check on
 * the kept copy before it is used.
 */
#include "kitharbor/DorvInstallJournalIdentity.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace fs = std::filesystem;

namespace kitharbor::journal {

// The order is the file format: these eight values become fields 3 to 10, which savedOf reads by
// index. The mode is written in decimal, so 0644 becomes "420".
std::vector<std::string> attributesOf(const struct stat& st) {
    return {std::to_string(st.st_mode & 07777), std::to_string(st.st_uid), std::to_string(st.st_gid),
            timeText(st.st_atim), timeText(st.st_mtim), identityOf(st), std::to_string(st.st_size),
            timeText(st.st_ctim)};
}

Saved savedOf(const std::vector<std::string>& f) {
    Saved s;
    if (f.size() < 3)
        return s;
    s.valid = true;
    s.copy = fs::path(f[2]).filename().string();  // an earlier version wrote the copy's whole path
    // Three leading fields and eight attributes make 11. A shorter line still names its copy, but
    // leaves stood without an identity.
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
    // Own is tested before untouched, so a file that matches both records counts as the command's.
    if ((wrote != nullptr && same(*wrote, st, kWhole)) || willStand(will, st))
        return Standing::own;
    if (saved != nullptr && same(saved->stood, st, kSize | kModified | kOwner | (S_ISREG(st.st_mode) ? 0u : unsigned{kChanged})))
        return Standing::untouched;
    return Standing::another;
}

Standing earlierStandingOf(const struct stat& st, const Saved* saved, const Identity* wrote) {
    // The same device and inode mean the old file is still there: unchanged it is untouched, and
    // rewritten in place, say from 100 to 120 bytes, it counts as the command's own.
    if (saved != nullptr && saved->stood.known && saved->stood.device == st.st_dev && saved->stood.inode == st.st_ino)
        return same(saved->stood, st, kSize | kModified | kChanged) ? Standing::untouched : Standing::own;
    if (wrote != nullptr && wrote->known)
        return same(*wrote, st, kSize) ? Standing::own : Standing::another;
    // Reached only without a usable record, so the owner is all that is left to judge by.
    return st.st_uid == ::geteuid() ? Standing::own : Standing::another;
}

bool keptAsItWas(const struct stat& st, const Saved& saved, const Identity& kept) {
    if (kept.known)
        return same(kept, st, kWhole);  // a "kept" record is the later one
    if (saved.copied.known)
        return same(saved.copied, st, kWhole);
    // Reached when neither record is known. Change time is left out, since the rename that moved
    // the file here can alter it.
    return same(saved.stood, st, kSize | kModified | kOwner);
}

}  // namespace kitharbor::journal
