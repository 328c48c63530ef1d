// The install journal's text: its first line (the format), its lines of tab-separated fields
// with '%', tab, CR and LF escaped as %XX, and a journal read whole into its command and entries.
#pragma once

#include "kitharbor/DorvInstallJournal.h"

#include <fcntl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kitharbor::journal {

inline constexpr const char* kHeader = "kitharbor install journal 5";

// Every journal's first line: this, then its format's number.
inline constexpr const char* kHeaderStem = "kitharbor install journal ";

inline constexpr int kFormat = 5;

// The journals of earlier builds: 4 recorded what the command left at a path only once it stood
// there (no "will" record); 3 recorded a folder the command wrote without what it holds;
// 2 recorded what a command wrote by its inode and size, when it next wrote entries; 1 kept no
// marker (its record tells whether it is complete).
inline constexpr const char* kHeader4 = "kitharbor install journal 4";

inline constexpr const char* kHeader3 = "kitharbor install journal 3";

inline constexpr const char* kHeader2 = "kitharbor install journal 2";

inline constexpr const char* kEarlierHeader = "kitharbor install journal 1";

inline constexpr const char* kSuffix = ".journal";

inline constexpr const char* kCopiesSuffix = ".files";

inline constexpr const char* kMarkerSuffix = ".db";

// A folder opened without following a link, so a link planted in its place is not taken.
inline constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A file opened without following a link, and without waiting on a pipe planted in its place.
inline constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

void appendEscaped(std::string& out, const std::string& text);

std::string unescape(const std::string& text);

std::vector<std::string> fieldsOf(const std::string& line);

std::string utf8(const std::u16string& text);

std::u16string utf16(const std::string& text);

bool endsWith(const std::string& text, const char* suffix);

std::string stemOf(const std::string& journalName);

// Reads an open file to its end, handing each piece to `take`; false on a read error or when
// `take` answers false.
bool readPieces(int fd, const std::function<bool(const char*, size_t)>& take);

// Appends `fields` as one line of a journal to `out`.
void appendLine(std::string& out, const std::vector<std::string>& fields);

inline constexpr const char* kCommandNames[] = {"install", "replace", "remove", "disable", "enable"};

CDorvInstallJournal::Command commandOf(const std::string& name);

struct Parsed {
    bool valid = false;
    bool earlier = false;  // of an earlier version: its record tells whether it is complete
    bool exact = false;    // of this build or the one before: it records exactly what its command left
    bool contents = false; // of this build or the one before: it records what a folder its command wrote holds
    int newer = 0;         // a journal of a later format than this build knows: its number
    CDorvInstallJournal::Interrupted which;
    std::u16string record;
    std::vector<std::vector<std::string>> entries;
};

Parsed parse(const std::string& content);

}  // namespace kitharbor::journal
