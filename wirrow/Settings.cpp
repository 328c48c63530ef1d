#include "wirrow/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>

#include "wirrow/UserIdentity.h"

namespace talvo::wirrow {
namespace {

// A whole number from 1 to `most` (below 10,000), in decimal digits only; 0 for anything else.
int parseWholeNumber(const std::string& text, int most) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int n = std::stoi(text);
    return n >= 1 && n <= most ? n : 0;
}

int parseMessageTimeout(const std::string& text) { return parseWholeNumber(text, Settings::kMaxMessageTimeout); }
int parseUnverifiedMemory(const std::string& text) { return parseWholeNumber(text, Settings::kMaxUnverifiedMemory); }
int parseQueuedMemory(const std::string& text) { return parseWholeNumber(text, Settings::kMaxQueuedMemory); }

// The keys the settings take from the file.
const std::string kKeys[] = {"IPADDRESS", "PORT",    "WIRROW",   "MD5",         "USERID",
                             "SERVER",    "MONITOR", "STARTUP",  "LOG",         "NETWORK",
                             "SHUTDOWN",  "FALLBACKKEY", "MESSAGETIMEOUT", "UNVERIFIEDMEMORY", "QUEUEDMEMORY"};

// "QUEUEDMEMORY is given twice in <file>: line 3 is used, line 7 is passed over".
std::string repeatedNotice(const RepeatedSetting& r, const std::filesystem::path& file) {
    const size_t times = r.passedLines.size() + 1;
    std::string text = r.key + " is given " + (times == 2 ? std::string("twice") : std::to_string(times) + " times") +
                       " in " + file.string() + ": line " + std::to_string(r.usedLine) + " is used, line";
    if (r.passedLines.size() > 1) text += "s";
    for (size_t i = 0; i < r.passedLines.size(); ++i) {
        text += i == 0 ? " " : i + 1 == r.passedLines.size() ? " and " : ", ";
        text += std::to_string(r.passedLines[i]);
    }
    return text + (r.passedLines.size() > 1 ? " are" : " is") + " passed over";
}

void writeNotice(const std::string& text) {
    const std::string line = "wirrow: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

Settings::Settings() : fileTime(noFileTime()), notice(writeNotice) {
    iniFilePath(filePath, baseName);
    std::filesystem::path marker;
    launchFilePath(marker);
    std::error_code ec;
    if (!std::filesystem::exists(marker, ec)) {
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

Settings::~Settings() {
    stopHandler = nullptr;
    restartHandler = nullptr;
    shutdownHandler = nullptr;
    infoLog = nullptr;
    errorLog = nullptr;
}

void Settings::refresh() {
    // Connection threads refresh before every message they write; fileTime is compared under
    // the lock that load and save set it under.
    const auto time = settingsFileTime(filePath);
    bool newer;
    {
        std::lock_guard<std::mutex> guard(lock);
        newer = time > fileTime;
    }
    if (time == noFileTime())
        save();
    else if (newer)
        load();
}

bool Settings::save() {
    if (!useSettingsFile) return false;
    std::lock_guard<std::mutex> guard(lock);
    applyDefaults();
    SettingsMap map{{"IPADDRESS", ipAddress}, {"PORT", port},       {"WIRROW", vector},   {"MD5", key},
                    {"USERID", userId},       {"SERVER", serverPath}, {"MONITOR", monitor}, {"STARTUP", startup},
                    {"LOG", log},             {"NETWORK", network},  {"SHUTDOWN", shutdown}};
    if (fallbackKey != kDefaultFallbackKey) map["FALLBACKKEY"] = fallbackKey;
    if (messageTimeout != std::to_string(kDefaultMessageTimeout)) map["MESSAGETIMEOUT"] = messageTimeout;
    if (unverifiedMemory != std::to_string(kDefaultUnverifiedMemory)) map["UNVERIFIEDMEMORY"] = unverifiedMemory;
    if (queuedMemory != std::to_string(kDefaultQueuedMemory)) map["QUEUEDMEMORY"] = queuedMemory;
    errno = 0;
    const bool written = writeSettingsFile(map, filePath, infoLog);
    saveError = written ? 0 : errno != 0 ? errno : EINVAL;
    fileTime = settingsFileTime(filePath);
    return written;
}

std::string Settings::saveProblem() {
    std::lock_guard<std::mutex> guard(lock);
    if (saveError == 0) return {};
    return "cannot write the settings file " + filePath.string() + ": " + std::strerror(saveError);
}

void Settings::load() {
    std::lock_guard<std::mutex> guard(lock);
    SettingsMap map;
    std::vector<RepeatedSetting> repeated;
    readSettingsFile(filePath, map, infoLog, &repeated);
    // A setting given on several lines is said, with the line used (the first) and those
    // passed over, so an edit further down the file is not lost without a word.
    for (const RepeatedSetting& r : repeated)
        if (notice && std::find(std::begin(kKeys), std::end(kKeys), r.key) != std::end(kKeys))
            notice(repeatedNotice(r, filePath));
    auto take = [&](const char* name, std::string& setting) {
        if (auto it = map.find(name); it != map.end()) setting = it->second;
    };
    take("IPADDRESS", ipAddress);
    take("PORT", port);
    take("WIRROW", vector);
    take("MD5", key);
    take("USERID", userId);
    take("SERVER", serverPath);
    take("MONITOR", monitor);
    take("STARTUP", startup);
    take("LOG", log);
    take("NETWORK", network);
    take("SHUTDOWN", shutdown);
    take("FALLBACKKEY", fallbackKey);
    take("MESSAGETIMEOUT", messageTimeout);
    take("UNVERIFIEDMEMORY", unverifiedMemory);
    take("QUEUEDMEMORY", queuedMemory);
    logEnabled = log == "enabled";
    networkEnabled = network == "enabled";
    applyDefaults();
    fileTime = settingsFileTime(filePath);
}

void Settings::applyDefaults() {
    if (ipAddress.empty()) ipAddress = "127.0.0.1";
    if (port.empty()) port = "3705";
    if (vector.empty()) vector = newRandomId();
    if (key.empty()) key = md5Id();
    if (userId.empty()) userId = wirrow::userId();
    if (serverPath.empty()) serverPath = defaultServerPath();
    if (fallbackKey.empty()) fallbackKey = kDefaultFallbackKey;
    // A whole-number setting the file gives a value out of range for: said, and its default used.
    const auto wholeNumber = [this](const char* key, std::string& value, int (*parse)(const std::string&),
                                    int fallback, const char* unit, int most) {
        if (parse(value) != 0) return;
        const std::string used = std::to_string(fallback);
        if (!value.empty() && notice)
            notice("the value \"" + value + "\" of " + key + " in " + filePath.string() +
                   " is refused (a whole number of " + unit + " from 1 to " + std::to_string(most) + "); " + used +
                   " is used");
        value = used;
    };
    wholeNumber("MESSAGETIMEOUT", messageTimeout, parseMessageTimeout, kDefaultMessageTimeout, "seconds",
                kMaxMessageTimeout);
    wholeNumber("UNVERIFIEDMEMORY", unverifiedMemory, parseUnverifiedMemory, kDefaultUnverifiedMemory, "MiB",
                kMaxUnverifiedMemory);
    wholeNumber("QUEUEDMEMORY", queuedMemory, parseQueuedMemory, kDefaultQueuedMemory, "MiB", kMaxQueuedMemory);
    std::error_code ec;
    if (!serverPath.empty() && !std::filesystem::exists(serverPath, ec)) serverPath.clear();
}

void Settings::setCommandLine(const std::string& text) {
    refresh();
    commandLine = text;
    if (!useSettingsFile) return;
    const std::string program = programPathFromCommandLine(text);
    if (program != serverPath) {
        {
            std::lock_guard<std::mutex> guard(lock);
            serverPath = program;
        }
        save();
    }
}

std::string Settings::keyText() {
    std::lock_guard<std::mutex> guard(lock);
    return key;
}

std::string Settings::vectorText() {
    std::lock_guard<std::mutex> guard(lock);
    return vector;
}

int Settings::messageTimeoutSeconds() {
    std::lock_guard<std::mutex> guard(lock);
    const int seconds = parseMessageTimeout(messageTimeout);
    return seconds == 0 ? kDefaultMessageTimeout : seconds;
}

size_t Settings::unverifiedMemoryBytes() {
    std::lock_guard<std::mutex> guard(lock);
    const int mebibytes = parseUnverifiedMemory(unverifiedMemory);
    return size_t(mebibytes == 0 ? kDefaultUnverifiedMemory : mebibytes) << 20;
}

size_t Settings::queuedMemoryBytes() {
    std::lock_guard<std::mutex> guard(lock);
    const int mebibytes = parseQueuedMemory(queuedMemory);
    return size_t(mebibytes == 0 ? kDefaultQueuedMemory : mebibytes) << 20;
}

std::string Settings::fallbackKeyText() {
    std::lock_guard<std::mutex> guard(lock);
    return fallbackKey.empty() ? std::string(kDefaultFallbackKey) : fallbackKey;
}

}  // namespace talvo::wirrow
