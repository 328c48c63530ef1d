// Helpers of the package tests: child processes (unzip, zip, python3), zip archives built byte
// by byte, and the test machine of the foundation tests (drive C: and the temporary folder in
// the test's own folder).
#pragma once

#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

extern char** environ;

namespace pkg_test {

struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program with arguments (no shell), collecting its standard output and error.
inline ProcessResult run(const std::vector<std::string>& args, const std::string& workdir = "") {
    const auto log = suite::test::testFolder() / "process-output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    ProcessResult result;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = suite::test::readFile(log);
    return result;
}

// A minimal zip writer for hostile archives: stored entries with any name and attributes. The
// DOS date and time words default to 0, a date no system shows, so unpacked files keep the time
// they were written at.
struct RawEntry {
    std::string name;
    std::string data;
    uint8_t hostSystem = 0;
    uint32_t externalAttributes = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    // Deflated instead of stored.
    bool deflated = false;
    // The uncompressed size the records declare, when it is not the data's (a bomb declares less
    // than its data inflate to; a cut-off entry more).
    int64_t declaredSize = -1;
};

inline void le16(std::string& s, uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
inline void le32(std::string& s, uint32_t v) { le16(s, uint16_t(v)); le16(s, uint16_t(v >> 16)); }

inline std::string buildZip(const std::vector<RawEntry>& entries) {
    std::string out, central;
    for (const auto& e : entries) {
        const uint32_t offset = uint32_t(out.size());
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), uInt(e.data.size())));
        std::string stored = e.data;
        if (e.deflated) {
            z_stream z{};
            deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            stored.assign(deflateBound(&z, uLong(e.data.size())), '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
            z.avail_in = uInt(e.data.size());
            z.next_out = reinterpret_cast<Bytef*>(stored.data());
            z.avail_out = uInt(stored.size());
            deflate(&z, Z_FINISH);
            stored.resize(z.total_out);
            deflateEnd(&z);
        }
        const uint16_t method = e.deflated ? 8 : 0;
        const uint32_t size = e.declaredSize >= 0 ? uint32_t(e.declaredSize) : uint32_t(e.data.size());
        le32(out, 0x04034B50); le16(out, 20); le16(out, 0); le16(out, method); le16(out, e.dosTime); le16(out, e.dosDate);
        le32(out, crc); le32(out, uint32_t(stored.size())); le32(out, size);
        le16(out, uint16_t(e.name.size())); le16(out, 0);
        out += e.name;
        out += stored;
        le32(central, 0x02014B50); central += char(20); central += char(e.hostSystem); le16(central, 20);
        le16(central, 0); le16(central, method); le16(central, e.dosTime); le16(central, e.dosDate);
        le32(central, crc); le32(central, uint32_t(stored.size())); le32(central, size);
        le16(central, uint16_t(e.name.size())); le16(central, 0); le16(central, 0); le16(central, 0);
        le16(central, 0); le32(central, e.externalAttributes); le32(central, offset);
        central += e.name;
    }
    const uint32_t cdOffset = uint32_t(out.size());
    out += central;
    le32(out, 0x06054B50); le16(out, 0); le16(out, 0);
    le16(out, uint16_t(entries.size())); le16(out, uint16_t(entries.size()));
    le32(out, uint32_t(central.size())); le32(out, cdOffset); le16(out, 0);
    return out;
}

// A version-2 legacy (KTP) package built by hand from (name, content) records; names are bytes as
// stored.
inline std::string buildKtp2(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string out;
    le32(out, 2);
    le32(out, 1);
    for (const auto& [name, data] : records) {
        le32(out, uint32_t(name.size()));
        out += name;
        out += std::string(12, '\0');  // no time
        if (!data.empty()) {
            uLongf length = compressBound(uLong(data.size()));
            std::string packed(length, '\0');
            compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
                     uLong(data.size()));
            le32(out, uint32_t(data.size()));
            le32(out, uint32_t(length));
            out += packed.substr(0, length);
        }
        le32(out, 0);
    }
    return out;
}

// Every file below a folder with its content, as "relative=content" ("relative/" for folders).
inline std::vector<std::string> tree(const std::filesystem::path& root) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(root))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "=" + suite::test::readFile(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pkg_test
