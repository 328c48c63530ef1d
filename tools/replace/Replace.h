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

// Replaces paths.target by a copy of paths.source. Nothing is deleted before the new copy is in
// place: the old target is moved to its temporary name (never over an existing file), the
// source is copied, and only then the old target and the source are deleted. When the copy
// fails, the old target is moved back and the source is kept; when the old target cannot be
// moved aside, nothing changes. Read-only files are made writable by their owner first.
// Reports nothing; true when the new copy is in place.
bool ReplaceFile(const Paths& paths);

}  // namespace replace
