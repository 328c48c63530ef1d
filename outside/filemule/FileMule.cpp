#include "outside/filemule/FileMule.h"

#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

fs::path Native(const data::IKCMap* params, const char* key) { return platform::shell::toNativePath(Text(params, key)); }

bool Writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

bool CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to, error);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    return !error;
}

// "year-month-day-hour-minute-second", local time.
bool SetTime(const fs::path& path, const std::string& text) {
    std::tm t{};
    if (std::sscanf(text.c_str(), "%d-%d-%d-%d-%d-%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return false;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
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
