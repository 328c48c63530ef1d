// replace: puts a new copy of a file in the place of an old one. The extension installer
// registers it to run once at the next logon, with the file that was in use and the new copy as
// its two arguments. It runs with the rights of the user who logs on, never elevated, because
// the key its paths come from can be written by every process of that user.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// What a run did: whether the new copy is in place, and what it has to say (each a sentence
// without a final point): why the target was left as it was, what of the target the new copy
// could not keep, what it found beside the target and left alone.
struct Outcome {
    bool replaced = false;
    std::vector<std::string> notes;
};

// Replaces paths.target by a copy of paths.source, so that the target's name holds the old file
// or the new copy whole at every moment, whenever a run is cut off:
// - first the names runs cut off left beside the target (".<target>.replace-..."; see
//   Replace.cpp) are removed, and their old target where the run's record names the file
//   under the temporary name by its whole identity (a file there that does not match, such as
//   a user's file that took a freed inode, is left alone and named); a live run's names and
//   names that are not this user's are left alone, and none of them stops this run;
// - the new copy is written into a file made afresh beside the target (without a name where the
//   file system can make one; never through a link, never into a file that was there), takes
//   the old target's owner and group (where the rights allow), extended attributes (its ACL
//   among them) and mode, or the source's mode for a new target, and reaches the disk;
//   set-user-id and set-group-id bits and file capabilities stay only where the new copy is the
//   target's owner's file; where the target's attributes cannot be read, the group gets nothing;
//   `trusted.*` attributes, which only root can see, are kept by root's runs only;
// - it takes the target's name by an exchange of names with the old target (else a rename over
//   it, the old target keeping a second link at its temporary name), so that the name is never
//   free; a new target's name is taken by a link that replaces nothing, so a link planted there
//   meanwhile is neither followed nor replaced;
// - the old target is moved to its temporary name, where that is free, and deleted, and the
//   source is deleted.
// A target whose name cannot be replaced, also where its file could be written (in a folder in
// which no file can be made: one this user may not write, an immutable one, one on a file system
// mounted read-only; another user's file in a sticky folder), is left as it is with the new
// copy, and the run says why: a target is never written in place, as a program may have it
// loaded, and a write cut off or joined by another run's would leave it torn. A target that is
// a folder, a link or any other non-regular file, a source that is not a regular file or is the
// target itself, and a target whose temporary name is its own name are refused.
Outcome ReplaceFile(const Paths& paths);

}  // namespace replace
