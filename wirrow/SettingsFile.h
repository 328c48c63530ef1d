// The settings file: a small per-user text file in the data folder, "wirrow.ini".
//
//   ; Talvo Wirrow Initialization Information
//   ; Created: <local time, e.g. 2026-Dec-16 20:04:05>
//   ; <version banner>
//   MD5=...  USERID=...  WIRROW=...  PORT=...  LOG=...  STARTUP=...  SERVER=...  NETWORK=...
//   MONITOR=...  FALLBACKKEY=...  MESSAGETIMEOUT=...  UNVERIFIEDMEMORY=...  QUEUEDMEMORY=...
//   (one KEY=value line each, in this order, when the map holds the key)
//
// Lines end with CR LF on disk. The file holds the user's keys and is readable by its owner
// only.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace talvo::wirrow {

using LogFunction = std::function<void(const std::string& subject, const std::string& text)>;
using SettingsMap = std::map<std::string, std::string>;

// The most the settings file may hold; a larger one is refused as the server starts, and not
// read while it runs.
constexpr size_t kMaxSettingsFileBytes = 1u << 20;

// The time that stands for "no file": 1400-01-01 00:00, the date library's earliest time.
boost::posix_time::ptime noFileTime();

// A key that more than one line of the file sets: the line whose value is used (the first) and
// the lines passed over, counted from 1.
struct RepeatedSetting {
    std::string key;
    size_t usedLine = 0;
    std::vector<size_t> passedLines;
};

// Fills `map` with the file's KEY=value pairs (first line of a key wins; lines without a key
// or value are skipped). A missing file, one that is no regular file or one larger than
// kMaxSettingsFileBytes gives an empty map. Answers true. With `repeated`, each
// key set on more than one line is added there, in the order of its first line.
bool readSettingsFile(const std::filesystem::path& path, SettingsMap& map, const LogFunction& log,
                      std::vector<RepeatedSetting>* repeated = nullptr);
// Writes the file from `map`, whole (see writeTextFile). False, with the log line ("writeINI",
// "INI path is empty"), when the path is empty; false, with errno set, when the file cannot be
// written, which leaves it as it was.
bool writeSettingsFile(const SettingsMap& map, const std::filesystem::path& path, const LogFunction& log);
// The file's last-write time (seconds), or noFileTime() when it does not exist.
boost::posix_time::ptime settingsFileTime(const std::filesystem::path& path);

}  // namespace talvo::wirrow
