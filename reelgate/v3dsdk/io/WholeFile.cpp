#include "reelgate/v3dsdk/io/WholeFile.h"

#include <acl/libacl.h>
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

// An ACL read or made through libacl, freed when it goes.
struct HeldAcl {
    acl_t acl = nullptr;
    explicit HeldAcl(acl_t a = nullptr) : acl(a) {}
    HeldAcl(const HeldAcl&) = delete;
    HeldAcl& operator=(const HeldAcl&) = delete;
    ~HeldAcl() {
        if (acl) acl_free(acl);
    }
};

// The rights of an ACL's entry: read 4, write 2, execute 1, as in a mode.
unsigned RightsOf(acl_entry_t entry) {
    acl_permset_t set = nullptr;
    if (acl_get_permset(entry, &set) != 0) return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2u : 0u) |
           (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1u : 0u);
}

std::string RightsText(unsigned rights) {
    return std::string(rights & 4 ? "r" : "-") + (rights & 2 ? "w" : "-") + (rights & 1 ? "x" : "-");
}

// What an ACL gives, entry by entry, as the system reads it when it decides who may open the
// file: the owner's, the group's and others' rights, the mask (all rights where there is none),
// and the entries of named users and groups.
struct AclRights {
    unsigned owner = 0, group = 0, others = 0, mask = 7;
    bool extended = false;
    std::vector<std::pair<uint32_t, unsigned>> users, groups;

    // The permission bits: the owner's, the mask's (else the group's) and others' rights.
    mode_t Mode() const { return mode_t(owner << 6 | (extended ? mask : group) << 3 | others); }
};

AclRights RightsOfMode(mode_t mode) {
    AclRights a;
    a.owner = (mode >> 6) & 7;
    a.group = (mode >> 3) & 7;
    a.others = mode & 7;
    return a;
}

AclRights RightsOfAcl(acl_t acl) {
    AclRights a;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type(entry, &tag);
        const unsigned rights = RightsOf(entry);
        if (tag == ACL_USER_OBJ) a.owner = rights;
        else if (tag == ACL_GROUP_OBJ) a.group = rights;
        else if (tag == ACL_OTHER) a.others = rights;
        else if (tag == ACL_MASK) {
            a.mask = rights;
            a.extended = true;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void* id = acl_get_qualifier(entry);
            if (!id) continue;
            if (tag == ACL_USER) a.users.emplace_back(uint32_t(*static_cast<uid_t*>(id)), rights);
            else a.groups.emplace_back(uint32_t(*static_cast<gid_t*>(id)), rights);
            acl_free(id);
            a.extended = true;
        }
    }
    return a;
}

// Whether the process has no descriptor free. A look-up of the user database opens a file or a
// socket for each source it asks, and glibc passes on the answer of the last source it asked: a
// source that could not be opened is hidden behind a later one's "none" (as with "files systemd"),
// so a "none" answered while no descriptor is free was never the database's answer.
bool NoDescriptorLeft(std::string& cause) {
    const int fd = open("/", O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    cause = Cause();
    return errno == EMFILE || errno == ENFILE;
}

// Runs a reentrant look-up of the user database (getpwuid_r, getgrgid_r) of `what` into `text`,
// grown while the look-up says it is too small (ERANGE, as a group of thousands of members is):
// empty where the database answered, with `found` the entry or null where it has none; else
// that it could not be asked, with the error number the look-up answered, or the want of a
// descriptor where it answered "none" with none free. Each try reads the database again, so it
// starts from the room the thread's largest entry took.
template <class Entry, class Call>
std::string LookUp(const std::string& what, Call call, Entry& entry, Entry*& found, std::vector<char>& text) {
    thread_local size_t room = 16384;
    text.resize(room);
    int failed = 0;
    for (;;) {
        found = nullptr;
        failed = call(&entry, text.data(), text.size(), &found);
        if (failed != ERANGE || text.size() >= (size_t(1) << 26)) break;
        text.resize(text.size() * 4);
        room = text.size();
    }
    std::string cause = failed ? std::strerror(failed) : "";
    if (failed || (!found && NoDescriptorLeft(cause)))
        return "the user database could not be asked about " + what + " (" + cause + ")";
    return {};
}

// A user as the user database tells of it, asked only as far as needed: whether it knows the
// user, and whether a login of it is given a group (its own group, or one that getgrouplist
// gives its name: every entry of every source that lists it, as initgroups gives them at a
// login). A look-up that fails is said as such (`Failure`: what was asked, and its error); only
// an answer that there is no such user or group is taken as one. glibc answers "none" with 0
// and no entry, and a source that could not answer with an error number, whatever it is (ENOENT
// and ESRCH among them, as a directory service that cannot be reached answers).
class DatabaseUser {
public:
    explicit DatabaseUser(uid_t uid) {
        struct passwd entry{}, *found = nullptr;
        std::vector<char> text;
        failure_ = LookUp(
            "user " + std::to_string(uid),
            [&](struct passwd* e, char* t, size_t n, struct passwd** f) { return getpwuid_r(uid, e, t, n, f); }, entry,
            found, text);
        if (failure_.empty() && found) {
            known_ = true;
            name_ = found->pw_name;
            own_ = found->pw_gid;
        }
    }
    bool Known() const { return known_; }
    const std::string& Name() const { return name_; }
    const std::string& Failure() const { return failure_; }

    // Whether a login of the user is given the group `gid`. False also where the groups could not
    // be had (`Failure` says so).
    bool Of(gid_t gid) {
        if (gid == own_) return true;
        if (!listed_ && !List()) return false;
        return std::find(groups_.begin(), groups_.end(), gid) != groups_.end();
    }

    // Where Of said no: whether the database answers so too when asked for the group `gid`
    // (getgrouplist tells no failure of a source: it leaves out what a source could not answer).
    // False, with `Failure` said, where that look-up fails or the group's entry lists the user, and,
    // where `known` (the answer decides what the user keeps), where the database knows no such
    // group: glibc passes on the last source's "none", so a group whose source failed before the
    // last (the group file of "files systemd" that cannot be read) is one it knows no more than
    // a group that was removed, and a process of the user may be of either.
    bool NotOf(gid_t gid, bool known) {
        struct group entry{}, *found = nullptr;
        std::vector<char> text;
        failure_ = LookUp(
            "group " + std::to_string(gid),
            [&](struct group* e, char* t, size_t n, struct group** f) { return getgrgid_r(gid, e, t, n, f); }, entry,
            found, text);
        if (!failure_.empty()) return false;
        if (!found && known) {
            failure_ = "the user database knows no group " + std::to_string(gid);
            return false;
        }
        for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member)
            if (name_ == *member) {
                failure_ = "the groups the user database gives a login of " + name_ + " lack the group " + std::to_string(gid) +
                           ", whose entry lists it";
                return false;
            }
        return true;
    }

private:
    // The groups getgrouplist gives the user's name (its own group among them), asked again with
    // room for as many as it said there are, while they grow.
    bool List() {
        groups_.resize(256);
        for (int attempt = 0; attempt < 8; ++attempt) {
            int count = int(groups_.size());
            if (getgrouplist(name_.c_str(), own_, groups_.data(), &count) >= 0) {
                groups_.resize(size_t(count));
                listed_ = true;
                return true;
            }
            // A count no larger than the room given is a list it could not make (it had no memory).
            if (size_t(count) <= groups_.size()) {
                failure_ = "the user database could not list the groups of " + name_ + " (getgrouplist made no list)";
                return false;
            }
            groups_.resize(size_t(count));
        }
        failure_ = "the user database could not list the groups of " + name_ + " (they grew each time they were asked)";
        return false;
    }

    bool known_ = false, listed_ = false;
    std::string name_, failure_;
    gid_t own_ = 0;
    std::vector<gid_t> groups_;
};

// What a file gives a user who does not own it, as the user database tells it.
enum class Gives { kAll, kLess, kUntold };

// Whether a file of group `group` with the rights `a` gives the user `who`, who does not own it,
// all of `want` together, as the system decides it: the user's own entry, else the entries of
// the groups a login of it is given (the file's group, named groups; the mask limits each), one
// of which must give it all, else (of none of them) what others are given. What holds whichever
// groups the user is of (others and each group's entry give it alike) needs no word of the user
// database; else it must know the user, and where a look-up fails it cannot be told (kUntold).
// `through` names what gives it, or falls short, or the look-up that failed.
Gives GivesAll(const AclRights& a, gid_t group, uid_t who, unsigned want, std::string& through) {
    for (const auto& [id, rights] : a.users)
        if (id == who) {
            through = "its own ACL entry (" + RightsText(rights & a.mask) + ")";
            return (rights & a.mask & want) == want ? Gives::kAll : Gives::kLess;
        }
    std::vector<std::pair<uint32_t, unsigned>> entries{{uint32_t(group), a.group}};
    entries.insert(entries.end(), a.groups.begin(), a.groups.end());
    bool alike = (a.others & want) == want;
    for (const auto& [id, rights] : entries) alike = alike && (rights & a.mask & want) == want;
    if (alike) {
        through = "what others and each of its groups are given (" + RightsText(a.others) + ")";
        return Gives::kAll;
    }
    DatabaseUser user(who);
    const auto untold = [&] {
        through = user.Failure();
        return Gives::kUntold;
    };
    if (!user.Failure().empty()) return untold();
    if (!user.Known()) {
        through = "what others (" + RightsText(a.others) + ") and each of its groups are given alike, as the user "
                  "database does not know user " + std::to_string(who);
        return Gives::kLess;
    }
    bool member = false;
    for (const auto& [id, rights] : entries) {
        if (!user.Of(gid_t(id))) {
            if (!user.Failure().empty()) return untold();
            continue;
        }
        through = (member ? through + " or " : "the group ") + std::to_string(id) + " (" + RightsText(rights & a.mask) + ")";
        member = true;
        if ((rights & a.mask & want) == want) {
            through = "the group " + std::to_string(id) + " (" + RightsText(rights & a.mask) + ")";
            return Gives::kAll;
        }
    }
    if (member) return Gives::kLess;
    const bool byOthers = (a.others & want) == want;
    for (const auto& [id, rights] : entries)
        if (!user.NotOf(gid_t(id), byOthers && (rights & a.mask & want) != want)) return untold();
    through = "what others are given (" + RightsText(a.others) + "), as a login of " + user.Name() +
              " is given none of its groups";
    return byOthers ? Gives::kAll : Gives::kLess;
}

// Gives the new file `fd` what of the earlier file `file` (`earlier`) the saver may give it:
// its access ACL (or mode) as it was, entry by entry; what it cannot give, it gives up without
// letting more users in, and it goes to `lost`. Another user's file becomes the saver's, and is
// saved only where the saver had its owner's rights already and the file then gives its earlier
// owner the rights it had as its owner, through its group or what others are given (no entry is
// made for that); else false, and `why`.
bool KeepWhoMayUseIt(int fd, const std::string& file, const struct stat& earlier, std::vector<std::string>& lost,
                     std::string& why) {
    const uid_t me = geteuid();
    mode_t special = earlier.st_mode & 07000;
    // Only root gives a file to another user; a group is given where the saver is of it.
    const uid_t owner = me == 0 ? earlier.st_uid : uid_t(-1);
    const bool groupKept = fchown(fd, owner, earlier.st_gid) == 0;
    if (!groupKept) {
        // The new file has the saver's group (or the folder's): the earlier group's rights go.
        special &= ~mode_t(S_ISGID);
        lost.push_back("the group " + std::to_string(earlier.st_gid) + " and its rights (" + Cause() + ")");
    }
    struct stat made{};
    fstat(fd, &made);
    const bool ownerKept = made.st_uid == earlier.st_uid;
    const unsigned had = (earlier.st_mode >> 6) & 7;
    const auto user = [](uid_t id) { return "user " + std::to_string(id); };
    // A file that becomes the saver's gives the saver its owner's rights: it is saved only where
    // the saver had them already (a user that may write the file but not read it does not come
    // to read it).
    if (!ownerKept && faccessat(AT_FDCWD, file.c_str(), int(had), AT_EACCESS) != 0) {
        unsigned has = 0;
        for (const unsigned right : {4u, 2u, 1u})
            if (faccessat(AT_FDCWD, file.c_str(), int(right), AT_EACCESS) == 0) has |= right;
        why = "is " + user(earlier.st_uid) + "'s, and saved as " + user(made.st_uid) + "'s file it would give " +
              user(made.st_uid) + " the rights of its owner (" + RightsText(had) + "), more than the file gives it (" +
              RightsText(has) + "); left as it is";
        return false;
    }
    // The earlier file's access ACL, where it has one (libacl reads it); else its mode says all its
    // rights. One that cannot be read is not given, nor the group's rights (with an ACL, the
    // mode's group bits are its mask).
    HeldAcl acl;
    AclRights given = RightsOfMode(earlier.st_mode);
    const ssize_t aclSize = lgetxattr(file.c_str(), kAcl, nullptr, 0);
    const bool noAcl = aclSize < 0 && (errno == ENODATA || errno == ENOTSUP);
    if (aclSize > 0) acl.acl = acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    if (!acl.acl && !noAcl) {
        lost.push_back("the ACL, which cannot be read (" + Cause() + "), and the group's rights");
        given.group = 0;
    }
    if (acl.acl && !groupKept) {
        acl_entry_t entry = nullptr;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
            acl_tag_t tag = ACL_UNDEFINED_TAG;
            acl_permset_t set = nullptr;
            if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ && acl_get_permset(entry, &set) == 0) {
                acl_clear_perms(set);
                acl_set_permset(entry, set);
            }
        }
    }
    if (acl.acl) given = RightsOfAcl(acl.acl);
    if (!groupKept) given.group = 0;
    // A new file takes the ACL its folder gives new files: the earlier file's takes its place, or,
    // where it had none, it goes.
    const bool aclGiven = acl.acl && acl_set_fd(fd, acl.acl) == 0;
    if (!aclGiven) {
        const std::string cause = Cause();
        if (fremovexattr(fd, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
            given.group = given.others = 0;
            lost.push_back("the rights of the group and of others, as the ACL of new files in its folder cannot be taken "
                           "off (" + Cause() + ")");
        }
        // The group bits were the earlier ACL's mask, more than it may have given the group.
        if (acl.acl) {
            given = RightsOfMode(given.Mode() & ~mode_t(070));
            lost.push_back("the ACL and the group's rights (" + cause + ")");
        }
    }
    // An access ACL that was given set the permission bits from its entries; the mode is set
    // only where it is to be more than those (set-id and sticky bits) or they are not what was
    // asked (a file system that keeps the two apart). A change of mode rewrites the ACL.
    const mode_t mode = special | given.Mode();
    struct stat now{};
    if ((!aclGiven || fstat(fd, &now) != 0 || (now.st_mode & 07777) != mode) && fchmod(fd, mode) != 0)
        lost.push_back("the mode " + Octal(mode) + " (" + Cause() + ")");
    // The earlier owner keeps the rights it had where the file, now the saver's, still gives
    // them: an entry of its own would outlast the group's and others' rights it stands for.
    // Root's rights hang on no file's.
    if (!ownerKept) {
        std::string through;
        const Gives gives = earlier.st_uid == 0 ? Gives::kAll : GivesAll(given, made.st_gid, earlier.st_uid, had, through);
        if (gives == Gives::kUntold) {
            why = "is " + user(earlier.st_uid) + "'s, and whether saved as " + user(made.st_uid) + "'s file it would still give " +
                  user(earlier.st_uid) + " the rights it has (" + RightsText(had) + ") cannot be told: " + through +
                  "; left as it is";
            return false;
        }
        if (gives == Gives::kLess) {
            why = "is " + user(earlier.st_uid) + "'s, and saved as " + user(made.st_uid) + "'s file it would no longer give " +
                  user(earlier.st_uid) + " the rights it has (" + RightsText(had) + ") through " + through + "; left as it is";
            return false;
        }
        lost.push_back("the owner, " + user(earlier.st_uid) + " (the file is now " + user(made.st_uid) + "'s" +
                       (through.empty() ? "" : "; " + user(earlier.st_uid) + " keeps its rights through " + through) + ")");
    }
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
