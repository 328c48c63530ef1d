// Temporary folders for tests.
#pragma once

#include <filesystem>
#include <string>

namespace suite::test {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "suite-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// The folder the running test works in. The test main creates one per test, makes it the
// current directory before the test starts and removes it after the test ends.
const std::filesystem::path& testFolder();

// Writes `bytes` to `file`, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Reads a whole file; throws std::runtime_error when it cannot.
std::string readFile(const std::filesystem::path& file);

}  // namespace suite::test
