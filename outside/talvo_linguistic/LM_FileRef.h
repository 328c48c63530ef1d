// A file named by a wide-character path.
#pragma once

#include <filesystem>
#include <string>

namespace sorrel {

class LM_FileSpec {
public:
    LM_FileSpec() = default;
    // Throws std::invalid_argument when the path is empty, holds a zero character or is not
    // well-formed UTF-16.
    explicit LM_FileSpec(const std::u16string& path);
    ~LM_FileSpec();

    bool IsEmpty() const { return path_.empty(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace sorrel
