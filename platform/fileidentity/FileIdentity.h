// Which file stands at a path: a file's identity (its device, inode, size, modification and change
// times, owner and group), written as text fields and read back, and compared with what stands
// at the path now. A record that names a file only by its device and inode can take another file
// for it: a file system gives a freed inode to the next file made. The change time cannot be set
// by anyone, and changes with every write, rename or change of rights, so a file that matches all
// of these is the file the record was made of, as that record left it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fileidentity {

// A file's identity, parsed once from its fields: "<dev>:<ino>", size, modification and change
// times to the nanosecond, "<uid>:<gid>". A part the text does not hold (a record of an earlier
// format, a field cut off or not a number) is not known, and a comparison that asks for it
// fails. A folder's identity is written without its size and times ("-"): what is put in it
// changes them, so they tell nothing of which folder it is.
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

// A file's whole identity as text (five fields, joined by tabs): "<dev>:<ino>", size,
// modification and change times to the nanosecond, "<uid>:<gid>". A folder's size and times are
// left out ("-"). Without `withChangeTime` the change time is "-": what is about to stand at a
// path, whose change time is not known before it is named. (Made without a string per number:
// some records write it for every file they touch.)
std::string identityText(const struct stat& st, bool withChangeTime = true);

inline constexpr size_t kIdentityFields = 5;

// The tab-separated fields of a text.
std::vector<std::string> identityFields(const std::string& text);

// The parts of an identity a comparison looks at, besides the device and inode (always).
enum Part : unsigned { kSize = 1, kModified = 2, kChanged = 4, kOwner = 8, kWhole = 15 };

bool numberOf(std::string_view text, uint64_t& value);

// Two numbers joined by `separator` ("<dev>:<ino>", "<uid>:<gid>", "<sec>.<nsec>").
bool pairOf(std::string_view text, char separator, uint64_t& first, uint64_t& second);

bool timeOf(std::string_view text, timespec& t);

Identity identityOfStat(const struct stat& st);

// The identity that `f` holds from field `first` on, as identityText writes it.
Identity identityAt(const std::vector<std::string>& f, size_t first);

// The identity an identityText holds.
inline Identity identityFromText(const std::string& text) { return identityAt(identityFields(text), 0); }

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether `st` is the file `recorded` names: the same device and inode, and the `parts` asked
// for. A folder's identity holds no size or times: those parts are not compared for it.
bool same(const Identity& recorded, const struct stat& st, unsigned parts);

}  // namespace platform::fileidentity
