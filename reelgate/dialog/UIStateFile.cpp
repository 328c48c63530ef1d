#include "reelgate/dialog/UIStateFile.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "outside/mediahost/HostCore.h"
#include "reelgate/v3dsdk/io/WholeFile.h"

namespace Dialog {

UIStateFile UIStateFile::Read(const std::u16string& folder) {
    UIStateFile state;
    if (folder.empty()) return state;
    // Only a regular file is read (a FIFO of that name would hold the dialog).
    const int fd = V3DSDK::OpenRegularFileForReading(qelvcore::utility::UTF16to8(folder) + kFileName);
    if (fd < 0) return state;
    std::array<uint8_t, 11> read{};
    const size_t got = V3DSDK::ReadUpTo(fd, read.data(), read.size());
    close(fd);
    if (got == 10) std::copy_n(read.begin(), 10, state.bytes.begin());
    return state;
}

bool UIStateFile::Write(const std::u16string& folder, std::string* why) const {
    std::string cause;
    bool saved = false;
    const std::string dir = qelvcore::utility::UTF16to8(folder);
    std::error_code ec;
    // Whole or not at all: a full disk or a kill keeps the earlier state; a name that is not a
    // regular file (a FIFO, a folder) is left alone.
    if (folder.empty())
        cause = "there is no documents folder to keep it in";
    else if (!std::filesystem::is_directory(dir, ec))
        cause = dir + " is no folder";
    else if (V3DSDK::WriteFileWhole(dir + kFileName, bytes.data(), bytes.size()))
        saved = true;
    if (why) *why = cause.empty() ? V3DSDK::WholeFileText() : cause;
    return saved;
}

}  // namespace Dialog
