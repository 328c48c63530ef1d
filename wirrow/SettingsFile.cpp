#include "wirrow/SettingsFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "wirrow/TextFile.h"
#include "wirrow/Version.h"

namespace talvo::wirrow {
namespace {

// The keys the writer puts into the file, in their order.
const char* const kWrittenKeys[] = {"MD5", "USERID", "WIRROW", "PORT", "LOG", "STARTUP", "SERVER", "NETWORK", "MONITOR",
                                    // Only present when they differ from their defaults.
                                    "FALLBACKKEY", "MESSAGETIMEOUT", "UNVERIFIEDMEMORY", "QUEUEDMEMORY"};

// Splits at `separator`, dropping empty pieces.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

boost::posix_time::ptime noFileTime() {
    return boost::posix_time::ptime(boost::gregorian::date(1400, 1, 1), boost::posix_time::time_duration(0, 0, 0));
}

bool readSettingsFile(const std::filesystem::path& path, SettingsMap& map, const LogFunction&,
                      std::vector<RepeatedSetting>* repeated) {
    const std::string text = readTextFile(path, kMaxSettingsFileBytes).value_or(std::string());
    std::map<std::string, size_t> firstLine;
    size_t number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        const auto pieces = split(text.substr(start, end - start), '=');
        start = end + 1;
        if (pieces.size() < 2) continue;
        const auto [it, first] = firstLine.emplace(pieces[0], number);
        if (first) {
            map.emplace(pieces[0], pieces[1]);  // the first line of a key wins
            continue;
        }
        if (!repeated) continue;
        auto known = std::find_if(repeated->begin(), repeated->end(),
                                  [&](const RepeatedSetting& r) { return r.key == pieces[0]; });
        if (known == repeated->end()) known = repeated->insert(repeated->end(), {pieces[0], it->second, {}});
        known->passedLines.push_back(number);
    }
    if (repeated)
        std::sort(repeated->begin(), repeated->end(),
                  [](const RepeatedSetting& a, const RepeatedSetting& b) { return a.usedLine < b.usedLine; });
    return true;
}

bool writeSettingsFile(const SettingsMap& map, const std::filesystem::path& path, const LogFunction& log) {
    if (path.empty()) {
        if (log) log("writeINI", "INI path is empty");
        return false;
    }
    std::string text = "; Talvo Wirrow Initialization Information\n";
    text += "; Created: " + boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time()) + "\n";
    text += std::string("; ") + versionBanner + "\n";
    for (const char* key : kWrittenKeys) {
        auto it = map.find(key);
        if (it != map.end()) text += it->first + "=" + it->second + "\n";
    }
    return writeTextFile(path, text, 0600);
}

boost::posix_time::ptime settingsFileTime(const std::filesystem::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return noFileTime();
    return boost::posix_time::from_time_t(st.st_mtime);
}

}  // namespace talvo::wirrow
