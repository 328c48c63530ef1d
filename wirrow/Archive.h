// The application directory: the applications the server can start, read from the archive
// file "wirrow.xml" (XMLArchive.h) whenever that file changes. Each application's values
// include "Path", the program to start for it.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <mutex>
#include <optional>

#include "wirrow/XMLArchive.h"

namespace talvo::wirrow {

class Archive {
public:
    explicit Archive(Settings& settings);

    // Reloads the directory when the file's time stamp changed since the last load. There is
    // no installed-products database on this platform, so the file is the whole directory.
    // XML errors propagate; the directory then keeps what it held before.
    void refresh();
    // The values of one application; nothing when the directory does not know it.
    std::optional<XMLArchive::ValueMap> find(const std::string& application);

private:
    Settings& settings_;
    XMLArchive archive_;
    std::mutex lock_;
    XMLArchive::ApplicationMap applications_;
    XMLArchive::GroupSet groups_;
    boost::posix_time::ptime loadedTime_;
};

}  // namespace talvo::wirrow
