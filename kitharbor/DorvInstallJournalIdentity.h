// Which file stands at a path, as the install journal's records tell it: the identity of a file
// (its device, inode, size, times and owner) written as fields of a journal line and read back,
// the entry of a file the journal keeps ("saved"), and what stands at a path for an undo: nothing,
// the file that stood there before the command, the command's own, or another's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kitharbor::journal {

// Which file stood or stands at a path, as a journal line records it, parsed once from its
// fields: "<dev>:<ino>", size, modification and change times to the nanosecond, "<uid>:<gid>".
// A part the line does not hold (an entry of an earlier build, a field cut off or not a number)
// is not known, and a comparison that asks for it fails. A folder's identity is written without
// its size and times ("-"): what is put in it changes them, so they tell nothing of which folder
// it is. What a folder holds is recorded entry by entry instead, by "wrote" records of the paths
// below it.
struct Identity {
    bool known = false;   // its device and inode
    bool folder = false;  // written without size and times
    dev_t device = 0;
    ino_t inode = 0;
    bool hasSize = false, hasModified = false, hasChanged = false, hasOwner = false;
    uint64_t size = 0;
    timespec modified{}, changed{};
    uid_t uid = 0;
    gid_t gid = 0;
};

inline std::string timeText(const timespec& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec); }

// Which file a path holds: its device and inode ("<dev>:<ino>").
std::string identityOf(const struct stat& st);

// A file's whole identity, as the records of what a command left at a path and of a kept copy
// hold it (five fields, here joined by tabs): "<dev>:<ino>", size, modification and change times
// to the nanosecond, "<uid>:<gid>". A folder's size and times are left out ("-"): what is put in
// it changes them. (Written for every file a command writes: made without a string per number.)
std::string identityText(const struct stat& st, bool withChangeTime = true);

inline constexpr size_t kIdentityFields = 5;

// The fields of an identity text.
std::vector<std::string> identityFields(const std::string& text);

// The fields of what stood at a path: mode, owner, group, access and modification times, and
// which file it was: identity, size and change time (a "saved" entry's fields 3 to 10).
std::vector<std::string> attributesOf(const struct stat& st);

// The parts of an identity a comparison looks at, besides the device and inode (always).
enum Part : unsigned { kSize = 1, kModified = 2, kChanged = 4, kOwner = 8, kWhole = 15 };

bool numberOf(std::string_view text, uint64_t& value);

// Two numbers joined by `separator` ("<dev>:<ino>", "<uid>:<gid>", "<sec>.<nsec>").
bool pairOf(std::string_view text, char separator, uint64_t& first, uint64_t& second);

bool timeOf(std::string_view text, timespec& t);

Identity identityOfStat(const struct stat& st);

// The identity that `f` holds from field `first` on, as identityText writes it.
Identity identityAt(const std::vector<std::string>& f, size_t first);

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `st` is the file `recorded` names: the same device and inode, and the `parts` asked
// for. A folder's identity holds no size or times: those parts are not compared for it (its
// entries are, each by its own record).
bool same(const Identity& recorded, const struct stat& st, unsigned parts);

// A "saved" entry, parsed once: "saved", the path, the kept copy's name, then what stood at the
// path: mode, owner, group, access and modification times, "<dev>:<ino>", size and change time;
// then, for a copy made when it was announced, the copy's identity.
struct Saved {
    bool valid = false;  // it names a copy
    std::string copy;
    mode_t mode = 0;
    Identity stood;  // the file that stood at the path
    Identity copied;  // its copy made when announced (not known for a file moved there)
    timespec accessed{};
};

Saved savedOf(const std::vector<std::string>& f);

// A "wrote" record of the build before: "<dev>:<ino>" and the size ("-" for a folder) only.
Identity earlierWroteOf(const std::vector<std::string>& f);

// What stands at a path that a rollback would put back or remove, told by what the journal
// recorded: nothing; the file that stood there before the command, untouched; the command's own
// (what it left there); or another's (what someone else put there since), which the rollback
// leaves.
//
// In a journal of this build (`exact`) what stands there is the command's own only while it is
// exactly what the last "wrote" record names; the file that stood there is untouched while it is
// that file with its size, modification time and owner (and, a folder, its change time; a file
// put back by a rename has another). Anything else is another's. A journal of an earlier build
// is read by that build's rules: without a "wrote" record, what this user owns is the command's
// own; the inode and size tell what the command wrote.
enum class Standing { nothing, untouched, own, another };

// What the command recorded before it put a file at a path ("will"): the file it was about to put
// there, known by all but its change time (naming it changes that).
bool willStand(const std::vector<Identity>* will, const struct stat& st);

Standing standingOf(const struct stat& st, const Saved* saved, const Identity* wrote,
                    const std::vector<Identity>* will = nullptr);

// The same by the rules of the build before (`wrote`: its last "wrote" record).
Standing earlierStandingOf(const struct stat& st, const Saved* saved, const Identity* wrote);

// Whether the kept copy `st` is what the command kept: the identity of its "kept" record (`kept`,
// when known) or the one its "saved" entry holds; a file that was moved there without its record
// (cut off in between) is the very file that stood at the path.
bool keptAsItWas(const struct stat& st, const Saved& saved, const Identity& kept);

}  // namespace kitharbor::journal
