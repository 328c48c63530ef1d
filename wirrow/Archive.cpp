#include "wirrow/Archive.h"

#include "wirrow/Settings.h"

namespace talvo::wirrow {

Archive::Archive(Settings& settings) : settings_(settings), archive_(settings) {}

void Archive::refresh() {
    std::lock_guard<std::mutex> guard(lock_);
    const auto stamp = archive_.timeStamp();
    if (stamp == loadedTime_) return;
    if (settings_.infoLog) settings_.infoLog("ARCHIVE", "loading XML archive");
    // A fresh load replaces the directory: entries already present win on loading, so reading
    // into the old maps would keep values the file no longer holds.
    XMLArchive::ApplicationMap applications;
    XMLArchive::GroupSet groups;
    archive_.load(applications, groups);
    applications_.swap(applications);
    groups_.swap(groups);
    loadedTime_ = stamp;
}

std::optional<XMLArchive::ValueMap> Archive::find(const std::string& application) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = applications_.find(application);
    if (it == applications_.end()) return std::nullopt;
    return it->second;
}

}  // namespace talvo::wirrow
