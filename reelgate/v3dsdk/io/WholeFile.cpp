#include "reelgate/v3dsdk/io/WholeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace V3DSDK {

namespace {

thread_local std::string t_text;

// Records why a save of `path` did not write; false.
bool Fail(const std::string& path, const std::string& why) {
    t_text = path + ": " + why;
    return false;
}

std::string Cause() { return std::strerror(errno); }

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names, its symbolic links followed (up to a depth) as the system follows a
// link in a shared folder (fs.protected_symlinks): a link in a folder that all users may write
// and that has the sticky bit is followed only when it is this user's or the folder owner's, so
// that another user's link there never makes a save write a file of this user's. False, with
// the failure said, for a link that is not followed.
bool Follow(const std::string& path, std::string& file) {
    std::string at = path;
    for (int depth = 0; depth < 16; ++depth) {
        struct stat link{}, folder{};
        if (lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            file = at;
            return true;
        }
        const std::string in = FolderOf(at);
        if (stat(in.c_str(), &folder) != 0) return Fail(at, "the folder of the link cannot be looked at: " + Cause());
        const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
        if (shared && link.st_uid != geteuid() && link.st_uid != folder.st_uid)
            return Fail(at, "a link of user " + std::to_string(link.st_uid) + " in " + in +
                                ", a folder all users may write (sticky, of user " + std::to_string(folder.st_uid) +
                                "), is not followed; nothing was written");
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) return Fail(at, "the link cannot be read: " + Cause());
        const std::string to(target, size_t(n));
        at = to[0] == '/' || at.find('/') == std::string::npos ? to : in + "/" + to;
    }
    return Fail(path, "more links than are followed");
}

// Whether `entry` is a name a save of `name` gives its new file (".NAME.saving-" and digits).
bool IsSavingName(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".saving-";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < entry.size(); ++i)
        if (entry[i] < '0' || entry[i] > '9') return false;
    return true;
}

// Removes the new files that saves of `name` in the folder left when they were cut off: a save
// holds its new file locked from the moment it has the name until it was renamed into place, so a
// file of this user's under such a name that no one holds locked belongs to no save that lives.
// A live save's file, another user's, and anything that is no regular file stay.
void RemoveCutOffSaves(int dir, const std::string& name) {
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0) close(listed);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string found = entry->d_name;
        if (!IsSavingName(found, name)) continue;
        int fd = openat(dir, found.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) fd = openat(dir, found.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{}, named{};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, found.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino)
            unlinkat(dir, found.c_str(), 0);
        close(fd);
    }
    closedir(listing);
}

constexpr char kAcl[] = "system.posix_acl_access";

// What `call` fills in, asked first for its size and then into a buffer of that size, as the
// extended attribute calls are; once more where it grew meanwhile (ERANGE). False where it fails.
template <class Call>
bool Sized(Call call, std::string& out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.resize(size_t(size));
        const ssize_t got = call(out.data(), out.size());
        if (got >= 0) {
            out.resize(size_t(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// The value of the extended attribute `name` of the file `path` (not following a link); false
// where it has none or it cannot be read.
bool Attribute(const std::string& path, const char* name, std::string& value) {
    return Sized([&](char* into, size_t size) { return lgetxattr(path.c_str(), name, into, size); }, value);
}

// The names of the user's extended attributes (user.*) of the file `path`, or why they cannot be
// listed.
std::vector<std::string> UserAttributes(const std::string& path, std::string& why) {
    std::vector<std::string> names;
    std::string list;
    if (!Sized([&](char* into, size_t size) { return llistxattr(path.c_str(), into, size); }, list)) {
        if (errno != ENOTSUP) why = "its extended attributes cannot be listed (" + Cause() + ")";
        return names;
    }
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        const std::string name = list.substr(at, end - at);
        if (name.compare(0, 5, "user.") == 0) names.push_back(name);
        at = end == std::string::npos ? list.size() : end + 1;
    }
    return names;
}

// An ACL as the system.posix_acl_access and system.posix_acl_default attributes hold it: a
// 4-byte version (2), then entries of a 16-bit tag, 16-bit rights and a 32-bit id, little-endian,
// in the order of their tags (the numbers below are in that order) and, within a tag, of their ids.
struct AclEntry {
    uint16_t tag = 0, rights = 0;
    uint32_t id = UINT32_MAX;
};
constexpr uint16_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04, kNamedGroupEntry = 0x08,
                   kMaskEntry = 0x10, kOthersEntry = 0x20;

uint32_t LittleEndian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

// The entries of an ACL's bytes; false for bytes that are no ACL of this version.
bool ParseAcl(const std::string& bytes, std::vector<AclEntry>& acl) {
    acl.clear();
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || LittleEndian(bytes, 0, 4) != 2) return false;
    for (size_t at = 4; at < bytes.size(); at += 8)
        acl.push_back({uint16_t(LittleEndian(bytes, at, 2)), uint16_t(LittleEndian(bytes, at + 2, 2)),
                       LittleEndian(bytes, at + 4, 4)});
    return true;
}

std::string AclBytes(std::vector<AclEntry> acl) {
    std::stable_sort(acl.begin(), acl.end(),
                     [](const AclEntry& a, const AclEntry& b) { return a.tag != b.tag ? a.tag < b.tag : a.id < b.id; });
    std::string bytes;
    const auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(char(value >> (8 * i)));
    };
    put(2, 4);
    for (const AclEntry& e : acl) {
        put(e.tag, 2);
        put(e.rights, 2);
        put(e.id, 4);
    }
    return bytes;
}

AclEntry* Entry(std::vector<AclEntry>& acl, uint16_t tag, uint32_t id = UINT32_MAX) {
    for (AclEntry& e : acl)
        if (e.tag == tag && (id == UINT32_MAX || e.id == id)) return &e;
    return nullptr;
}

// The permission bits an ACL gives a file: its owner's, its mask's (else its group's) and others'
// rights. Kept beside them: the set-id and sticky bits of `mode`.
mode_t ModeOf(std::vector<AclEntry>& acl, mode_t mode) {
    const AclEntry* owner = Entry(acl, kOwnerEntry);
    const AclEntry* group = Entry(acl, kMaskEntry) ? Entry(acl, kMaskEntry) : Entry(acl, kGroupEntry);
    const AclEntry* others = Entry(acl, kOthersEntry);
    return (mode & 07000) | mode_t((owner ? owner->rights & 7 : 0) << 6) | mode_t((group ? group->rights & 7 : 0) << 3) |
           mode_t(others ? others->rights & 7 : 0);
}

// Whether `user` belongs to the group `gid`, as the user database says: 1 yes, 0 no, -1 unknown
// (a user it does not know).
int IsOfGroup(uid_t user, gid_t gid) {
    struct passwd entry{}, *found = nullptr;
    std::vector<char> text(16384);
    if (getpwuid_r(user, &entry, text.data(), text.size(), &found) != 0 || !found) return -1;
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int count = int(groups.size());
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0)
            return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
        groups.resize(size_t(count) + 64);
    }
    return -1;
}

// Gives the new file `fd` what of the earlier file `file` (`earlier`) the saver may give it; what
// it cannot give, it gives up without letting more users in, and it goes to `lost`. Another
// user's file that becomes the saver's keeps its owner's rights through an ACL entry; where none
// can be given and the file's mode would not give them, the save is refused: false, and `why`.
bool KeepWhoMayUseIt(int fd, const std::string& file, const struct stat& earlier, std::vector<std::string>& lost,
                     std::string& why) {
    const uid_t me = geteuid();
    mode_t mode = earlier.st_mode & 07777;
    // Only root gives a file to another user; a group is given where the saver is of it.
    const uid_t owner = me == 0 ? earlier.st_uid : uid_t(-1);
    const bool groupKept = fchown(fd, owner, earlier.st_gid) == 0;
    if (!groupKept) {
        // The new file has the saver's group (or the folder's): the earlier group's rights go.
        mode &= ~mode_t(S_ISGID | 070);
        lost.push_back("the group " + std::to_string(earlier.st_gid) + " and its rights (" + Cause() + ")");
    }
    struct stat made{};
    fstat(fd, &made);
    const bool ownerKept = made.st_uid == earlier.st_uid;
    const uint16_t ownerRights = uint16_t((earlier.st_mode >> 6) & 7);
    std::string bytes;
    std::vector<AclEntry> acl;
    const bool hadAcl = Attribute(file, kAcl, bytes);
    if (hadAcl && !ParseAcl(bytes, acl)) {
        mode &= ~mode_t(070);
        lost.push_back("the ACL, which is of a kind this save does not know, and the group's rights");
    }
    if (AclEntry* group = Entry(acl, kGroupEntry); group && !groupKept) group->rights = 0;
    // The earlier owner's rights, given through an entry of its own. The mask then lets them
    // through, and lets no one else more than before: each entry it limits is limited as it was.
    if (!ownerKept && ownerRights != 0) {
        if (acl.empty())
            acl = {{kOwnerEntry, uint16_t((mode >> 6) & 7)}, {kGroupEntry, uint16_t((mode >> 3) & 7)},
                   {kOthersEntry, uint16_t(mode & 7)}};
        AclEntry* mask = Entry(acl, kMaskEntry);
        const uint16_t limit = mask ? mask->rights : 7;
        for (AclEntry& e : acl)
            if (e.tag == kUserEntry || e.tag == kGroupEntry || e.tag == kNamedGroupEntry) e.rights &= limit;
        if (AclEntry* entry = Entry(acl, kUserEntry, earlier.st_uid)) entry->rights = ownerRights;
        else acl.push_back({kUserEntry, ownerRights, uint32_t(earlier.st_uid)});
        uint16_t through = ownerRights;
        for (const AclEntry& e : acl)
            if (e.tag == kUserEntry || e.tag == kGroupEntry || e.tag == kNamedGroupEntry) through |= e.rights;
        if (mask) mask->rights = uint16_t(limit | ownerRights);
        else acl.push_back({kMaskEntry, through});
    }
    // A new file takes the ACL its folder gives new files: it goes first (the file is then the
    // saver's alone), and the earlier file's is given in its place.
    if (fremovexattr(fd, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        mode &= ~mode_t(077);
        lost.push_back("the rights of the group and of others, as the ACL of new files in its folder cannot be taken "
                       "off (" + Cause() + ")");
    }
    bool aclGiven = false;
    if (!acl.empty()) {
        const std::string given = AclBytes(acl);
        aclGiven = fsetxattr(fd, kAcl, given.data(), given.size(), 0) == 0;
        if (aclGiven) {
            // With an ACL the permission bits of the group are its mask.
            mode = ModeOf(acl, mode);
        } else {
            const std::string cause = Cause();
            // The group bits were the earlier ACL's mask, more than it may have given the group.
            if (hadAcl) {
                mode &= ~mode_t(070);
                lost.push_back("the ACL and the group's rights (" + cause + ")");
            }
            // Without an entry of its own the earlier owner has what the mode gives others, or
            // its group where it is of that group.
            const int ofGroup = ownerKept ? 0 : IsOfGroup(earlier.st_uid, made.st_gid);
            const uint16_t others = uint16_t(mode & 7), group = uint16_t((mode >> 3) & 7);
            const uint16_t left = ofGroup == 1 ? group : ofGroup == 0 ? others : uint16_t(group & others);
            if (!ownerKept && (ownerRights & ~left) != 0) {
                why = "is user " + std::to_string(earlier.st_uid) + "'s, and saved as user " + std::to_string(made.st_uid) +
                      "'s file it would no longer give user " + std::to_string(earlier.st_uid) +
                      " its rights, which no ACL entry can keep on this file system (" + cause + "); left as it is";
                return false;
            }
        }
    }
    if (!ownerKept)
        lost.push_back("the owner, user " + std::to_string(earlier.st_uid) + " (the file is now user " +
                       std::to_string(made.st_uid) + "'s" +
                       (aclGiven && ownerRights != 0 ? "; an ACL entry gives user " + std::to_string(earlier.st_uid) +
                                                           " the rights it had"
                                                     : "") +
                       ")");
    // An access ACL that was given set the permission bits from its entries; the mode is set
    // only where it is to be more than those (set-id and sticky bits) or they are not what was
    // asked (a file system that keeps the two apart). A change of mode rewrites the ACL.
    struct stat given{};
    if ((!aclGiven || fstat(fd, &given) != 0 || (given.st_mode & 07777) != mode) && fchmod(fd, mode) != 0)
        lost.push_back("the mode " + Octal(mode) + " (" + Cause() + ")");
    std::string unlisted;
    for (const std::string& name : UserAttributes(file, unlisted)) {
        std::string value;
        if (!Attribute(file, name.c_str(), value) || fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
            lost.push_back("the attribute " + name + " (" + Cause() + ")");
    }
    if (!unlisted.empty()) lost.push_back(unlisted);
    if (earlier.st_nlink > 1)
        lost.push_back("its " + std::to_string(earlier.st_nlink - 1) + " other link" + (earlier.st_nlink > 2 ? "s" : "") +
                       ", which keep the earlier content");
    return true;
}

}  // namespace

const std::string& WholeFileText() { return t_text; }

bool RefuseWholeFile(const std::string& path, const std::string& why) { return Fail(path, why); }

Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

int CreateLockedAt(int dir, const std::string& name, mode_t mode) {
    const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // A remover holds the lock only for a moment. Without locks on this file system no remover
    // takes the file either.
    bool heldElsewhere = false;
    for (int wait = 0;; ++wait) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            heldElsewhere = false;
            break;
        }
        heldElsewhere = errno == EWOULDBLOCK || errno == EINTR;
        if (!heldElsewhere || wait == 2000) break;
        usleep(1000);
    }
    // A remover that opened the file before the lock was taken, and took it away, leaves a name
    // that is no longer this file.
    struct stat mine{}, named{};
    const bool same = fstat(fd, &mine) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    if (same && !heldElsewhere) return fd;
    if (same) unlinkat(dir, name.c_str(), 0);
    close(fd);
    errno = EEXIST;
    return -1;
}

int CreateHiddenBeside(int dir, const std::string& name, const std::string& kind, std::string& made, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t token = 0;
        if (getrandom(&token, sizeof token, 0) != sizeof token) token = uint64_t(getpid()) * 1000003u + uint64_t(attempt);
        made = "." + name + "." + kind + "-" + std::to_string(token);
        const int fd = CreateLockedAt(dir, made, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteFileWhole(const std::string& path, const void* bytes, size_t size, size_t most) {
    t_text.clear();
    if (path.empty() || path.back() == '/') return Fail(path, "names no file");
    std::string file;
    if (!Follow(path, file)) return false;
    if (size > most)
        return Fail(file, "the save's " + std::to_string(size) + " bytes are more than the " + std::to_string(most) +
                              " its readers take; nothing was written");
    const std::string folder = FolderOf(file);
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return Fail(file, "its folder cannot be opened: " + Cause());
    struct stat earlier{}, in{};
    const bool hadEarlier = fstatat(dir.fd, name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0;
    if (hadEarlier && !S_ISREG(earlier.st_mode)) return Fail(file, "is not a regular file; left as it is");
    if (hadEarlier && (earlier.st_mode & 0222) == 0)
        return Fail(file, "its owner made it read-only (mode " + Octal(earlier.st_mode) + "); left as it is");
    if (hadEarlier && faccessat(dir.fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(file, "this user may not write it (user " + std::to_string(earlier.st_uid) + ", group " +
                              std::to_string(earlier.st_gid) + ", mode " + Octal(earlier.st_mode) + "): " + Cause() +
                              "; left as it is");
    // In a folder with the sticky bit only the file's owner, the folder's or root replaces a name.
    if (hadEarlier && fstat(dir.fd, &in) == 0 && (in.st_mode & S_ISVTX) && geteuid() != 0 &&
        earlier.st_uid != geteuid() && in.st_uid != geteuid())
        return Fail(file, "is user " + std::to_string(earlier.st_uid) + "'s in " + folder +
                              ", a folder with the sticky bit, where only its owner may replace it; left as it is");
    RemoveCutOffSaves(dir.fd, name);
    // A file saved again is the saver's alone (0600, and the ACL the folder gives new files
    // limited to that) until it has the earlier file's rights, so that no one else holds a
    // descriptor of it that those rights would not give. A new name is made with the rights of
    // any new file of the user's there (0666 less the umask, the folder's default ACL): the
    // rights it ends with.
    std::string temporary;
    const Descriptor fd(CreateHiddenBeside(dir.fd, name, "saving", temporary, hadEarlier ? 0600 : 0666));
    if (fd.fd < 0) return Fail(file, "no new file can be made beside it: " + Cause());
    std::vector<std::string> lost;
    std::string refused;
    if (hadEarlier && !KeepWhoMayUseIt(fd.fd, file, earlier, lost, refused)) {
        unlinkat(dir.fd, temporary.c_str(), 0);
        return Fail(file, refused);
    }
    // Locked until it has its name: a later save takes it for a cut-off one's only then.
    const bool whole = WriteAll(fd.fd, static_cast<const char*>(bytes), size) && fsync(fd.fd) == 0;
    if (!whole || renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) != 0) {
        const std::string cause = Cause();
        unlinkat(dir.fd, temporary.c_str(), 0);
        return Fail(file, "could not be written (" + cause + "); it is as it was");
    }
    fsync(dir.fd);
    if (!lost.empty()) {
        t_text = file + ": saved whole as a new file; not kept:";
        for (size_t i = 0; i < lost.size(); ++i) t_text += (i ? "; " : " ") + lost[i];
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

size_t ReadUpTo(int fd, void* data, size_t size) {
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

int OpenRegularFileForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st{};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;  // there is a file, but not one to read
        return -1;
    }
    return fd;
}

}  // namespace V3DSDK
