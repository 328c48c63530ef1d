// Which file stands at a path, as the install journal's records tell it: the identity of a file
// (its device, inode, size, times and owner) written as fields of a journal line and read back,
// the entry of a file the journal keeps ("saved"), and what stands at a path for an undo: nothing,
// the file that stood there before the command, the command's own, or another's.
#pragma once

#include "platform/fileidentity/FileIdentity.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kitharbor::journal {

// A file's identity as the journal's records write it (see platform/fileidentity): the
// fields of a "wrote", "will" and "kept" record and of a kept copy.
using platform::fileidentity::Identity;
using platform::fileidentity::identityAt;
using platform::fileidentity::identityFields;
using platform::fileidentity::identityFromText;
using platform::fileidentity::identityOf;
using platform::fileidentity::identityOfStat;
using platform::fileidentity::identityText;
using platform::fileidentity::kIdentityFields;
using platform::fileidentity::numberOf;
using platform::fileidentity::pairOf;
using platform::fileidentity::same;
using platform::fileidentity::sameTime;
using platform::fileidentity::timeOf;
using platform::fileidentity::timeText;
using platform::fileidentity::Part;
using platform::fileidentity::kSize;
using platform::fileidentity::kModified;
using platform::fileidentity::kChanged;
using platform::fileidentity::kOwner;
using platform::fileidentity::kWhole;

// The fields of what stood at a path: mode, owner, group, access and modification times, and
// which file it was: identity, size and change time (a "saved" entry's fields 3 to 10).
std::vector<std::string> attributesOf(const struct stat& st);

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
