#include "outside/filemule/FileMule.h"

#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;
using namespace kelmcore;

namespace filemule {

namespace {

std::string Text(const data::IKCMap* params, const char* key) {
    auto* value = dynamic_cast<data::IKCString*>(params->Get(data::Literal(key)));
    if (value == nullptr)
        throw base::KCIllegalArgument(std::string("missing parameter ") + key);
    return value->Utf8();
}

bool Flag(const data::IKCMap* params, const char* key) {
    auto* value = dynamic_cast<data::IKCBool*>(params->Get(data::Literal(key)));
    return value != nullptr && value->BoolValue();
}

// The Linux path of a path parameter. Only anchored path texts ("C:\...", "\\server\share\...")
// are taken: a relative one would be resolved against the daemon's own folder, and ".." in it
// could reach anywhere from there.
fs::path Native(const data::IKCMap* params, const char* key) {
    fs::path path;
    try {
        path = platform::shell::toNativePath(Text(params, key));
    } catch (const std::invalid_argument&) {
        throw base::KCIllegalArgument(std::string("parameter ") + key + " holds a NUL character");
    }
    if (!path.is_absolute())
        throw base::KCIllegalArgument(std::string("parameter ") + key + " is not an absolute path");
    return path;
}

bool Writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to, error);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

// "year-month-day-hour-minute-second", local time; six decimal numbers in their ranges.
bool SetTime(const fs::path& path, const std::string& text) {
    int fields[6] = {};
    static constexpr int kLowest[6] = {1601, 1, 1, 0, 0, 0}, kHighest[6] = {30827, 12, 31, 23, 59, 59};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && (at == end || *at++ != '-'))
            return false;
        const auto [stop, error] = std::from_chars(at, end, fields[i]);
        if (error != std::errc() || fields[i] < kLowest[i] || fields[i] > kHighest[i])
            return false;
        at = stop;
    }
    if (at != end)
        return false;
    std::tm t{};
    t.tm_year = fields[0] - 1900;
    t.tm_mon = fields[1] - 1;
    t.tm_mday = fields[2];
    t.tm_hour = fields[3];
    t.tm_min = fields[4];
    t.tm_sec = fields[5];
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    if (when == -1)
        return false;
    timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

bool Perform(const std::string& call, const data::IKCMap* params) {
    std::error_code error;
    if (call == "TestConnection")
        return true;
    if (call == "QuitServer")
        return true;
    if (call == "CreateDirectory") {
        fs::path p = Native(params, "srcPath");
        if (Flag(params, "recurse"))
            fs::create_directories(p, error);
        else
            fs::create_directory(p, error);
        return fs::is_directory(p);
    }
    if (call == "EnsureDirectoryExists") {
        fs::path p = Native(params, "srcPath");
        fs::create_directories(p, error);
        return fs::is_directory(p);
    }
    if (call == "RemoveDirectory")
        return ::rmdir(Native(params, "srcPath").c_str()) == 0;
    if (call == "CanUpdateDirectory" || call == "CanWriteToDirectory") {
        fs::path p = Native(params, "srcPath");
        return fs::is_directory(p) && Writable(p);
    }
    if (call == "CanUpdateFile") {
        fs::path p = Native(params, "srcPath");
        return !fs::exists(p) ? Writable(p.parent_path()) : Writable(p);
    }
    if (call == "SetFileDateTime")
        return SetTime(Native(params, "srcPath"), Text(params, "dateTime"));
    if (call == "DeleteFile") {
        fs::path p = Native(params, "srcPath");
        return fs::is_regular_file(fs::symlink_status(p)) || fs::is_symlink(fs::symlink_status(p))
                   ? fs::remove(p, error)
                   : false;
    }
    if (call == "DeleteDirectory" || call == "DeleteDirectoryWithoutRollback") {
        fs::path p = Native(params, "srcPath");
        if (!fs::is_directory(fs::symlink_status(p)))
            return false;
        fs::remove_all(p, error);
        return !error && !fs::exists(fs::symlink_status(p));
    }
    if (call == "MoveFile" || call == "RenameFile") {
        fs::rename(Native(params, "srcPath"), Native(params, "destPath"), error);
        return !error;
    }
    if (call == "MakeFileWritable") {
        fs::permissions(Native(params, "srcPath"), fs::perms::owner_write, fs::perm_options::add, error);
        return !error;
    }
    if (call == "CopyDirectory") {
        fs::path from = Native(params, "srcPath");
        return fs::is_directory(from) && CopyTree(from, Native(params, "destPath") / from.filename());
    }
    if (call == "CopyDirectoryToEmptyFolder") {
        fs::path from = Native(params, "srcPath");
        return fs::is_directory(from) && CopyTree(from, Native(params, "destPath"));
    }
    if (call == "CopyFile") {
        fs::copy_file(Native(params, "srcPath"), Native(params, "destPath"), fs::copy_options::overwrite_existing,
                      error);
        return !error;
    }
    if (call == "FileExists")
        return fs::is_regular_file(Native(params, "srcPath"));
    if (call == "DirectoryExists" || call == "IsFolder")
        return fs::is_directory(Native(params, "srcPath"));
    throw base::KCIllegalArgument("unknown call " + call);
}

}  // namespace filemule
