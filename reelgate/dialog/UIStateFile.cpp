#include "reelgate/dialog/UIStateFile.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "outside/mediahost/HostCore.h"

namespace Dialog {

UIStateFile UIStateFile::Read(const std::u16string& folder) {
    UIStateFile state;
    if (folder.empty()) return state;
    const std::filesystem::path path = qelvcore::utility::UTF16to8(folder) + kFileName;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return state;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::file_size(path, ec) != 10 || ec) return state;
    std::array<uint8_t, 10> read{};
    if (in.read(reinterpret_cast<char*>(read.data()), 10) && in.gcount() == 10) state.bytes = read;
    return state;
}

void UIStateFile::Write(const std::u16string& folder) const {
    if (folder.empty()) return;
    const std::string dir = qelvcore::utility::UTF16to8(folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) || ::access(dir.c_str(), W_OK) != 0) return;
    std::ofstream out(std::filesystem::path(dir + kFileName), std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), 10);
}

}  // namespace Dialog
