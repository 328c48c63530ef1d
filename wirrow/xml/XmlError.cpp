#include "wirrow/xml/XmlError.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace talvo {
namespace {

struct LessBytes {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// The process-wide pool of names: distinct NUL-terminated strings packed into blocks of 4096
// bytes (a longer name gets a block of its own size). Nothing is ever removed.
class name_pool {
public:
    const char* intern(const char* text) {
        auto it = names_.find(text);
        if (it != names_.end()) return *it;
        const size_t n = std::strlen(text);
        if (static_cast<size_t>(end_ - fill_) < n + 1) {
            const size_t size = std::max(kBlockSize, n + 1);
            blocks_.push_back(std::make_unique<char[]>(size));
            fill_ = blocks_.back().get();
            end_ = fill_ + size;
        }
        char* copy = fill_;
        std::memcpy(copy, text, n + 1);
        fill_ += n + 1;
        names_.insert(copy);
        return copy;
    }

private:
    static constexpr size_t kBlockSize = 4096;
    std::set<const char*, LessBytes> names_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* fill_ = nullptr;
    char* end_ = nullptr;
};

const char kEmpty[] = "";

}  // namespace

const char* intern_name(const char* text) {
    if (text == nullptr || *text == '\0') return kEmpty;
    static std::mutex* mutex = new std::mutex;  // lives until the process ends
    std::lock_guard<std::mutex> lock(*mutex);
    static name_pool* pool = new name_pool;
    return pool->intern(text);
}

void throw_stream_error(const std::string& message, const source_position_t& position) {
    throw stream_error_t(message, position);
}

void throw_expected_found(const source_position_t& position, const std::string& expected, const std::string& found) {
    throw_stream_error("Expected \"" + expected + "\", Found \"" + found + "\"", position);
}

}  // namespace talvo
