// A folder enumerator over one search pattern: a Windows path text whose last component may
// hold the wildcards "*" and "?" (matched without case; "*.*" matches every name). The
// matches include "." and ".."; callers skip them.
#pragma once

#include <dirent.h>

#include <filesystem>
#include <string>
#include <utility>

class CDorvFileFinder {
public:
    CDorvFileFinder() = default;
    CDorvFileFinder(const CDorvFileFinder&) = delete;
    CDorvFileFinder& operator=(const CDorvFileFinder&) = delete;
    virtual ~CDorvFileFinder();

    bool FindFirst(const std::u16string& pattern);
    bool FindNext();
    const std::u16string& GetFileName() const { return m_name; }
    // The current match's name, moved out (GetFileName is empty afterwards, until FindNext).
    std::u16string TakeFileName() { return std::move(m_name); }
    bool IsDirectory() const { return m_isDirectory; }
    bool SearchFailed() const { return m_failed; }
    // Why the last FindFirst failed (an errno: ENOENT when nothing matched), 0 when it did not.
    int SearchError() const { return m_error; }

    // Windows wildcard match of one name, without case.
    static bool MatchesPattern(const std::u16string& pattern, const std::u16string& name);

private:
    void Close();
    bool Advance();
    bool fail(int error);

    bool m_failed = false;
    int m_error = 0;
    DIR* m_dir = nullptr;
    std::u16string m_pattern;
    std::u16string m_name;
    bool m_isDirectory = false;
};
