// replace: puts a new copy of a file in the place of an old one. The extension installer
// registers it to run once at the next logon, with the file that was in use and the new copy as
// its two arguments. It runs with the rights of the user who logs on, never elevated, because
// the key its paths come from can be written by every process of that user.
#pragma once

#include <optional>
#include <string>

namespace replace {

struct Paths {
    std::string target;  // the file to replace
    std::string source;  // the new copy; deleted once it is in place
};

// Parses the text after the program name: a target and a source, each of which may stand in
// double quotes. Nothing when the text is malformed (no blank, no double quote, a quoted path
// without its closing quote, no blank after a quoted target) or names an empty path.
std::optional<Paths> ParseCommandLine(const std::string& text);

// The name the old target is moved to while the new copy is made: the target cut at its last
// "." (wherever it stands, also in a folder name) with ".tmp" appended.
std::string TemporaryName(const std::string& target);

// Replaces paths.target by a copy of paths.source, so that at whatever moment a run is cut off
// the target's name holds the old file whole or the new copy whole once the next run is over:
// - first the next run finishes or undoes what a run cut off left beside the target (the names
//   ".<target>.replace-..."; see Replace.cpp); while a live run works on the target, or when
//   those names hold what replace did not make, nothing changes;
// - the new copy is written into a file made afresh beside the target (without a name where the
//   file system can make one; never through a link, never into a file that was there), takes
//   the old target's owner (where the rights allow) and mode, or the source's mode for a new
//   target, and reaches the disk;
// - the old target gets a second name beside it, is moved to its temporary name (a rename that
//   replaces nothing) and the new copy takes the target's name by a link, which replaces nothing
//   either: a link planted there meanwhile is neither followed nor replaced, and the old target
//   goes back when it can;
// - only then the old target and the source are deleted.
// A target that is a folder, a link or any other non-regular file, a source that is not a
// regular file or is the target itself, and a target whose temporary name is its own name are
// refused. Reports nothing; true when the new copy is in place.
bool ReplaceFile(const Paths& paths);

}  // namespace replace
