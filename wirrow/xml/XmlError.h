// Positions, the interned source names they carry, and the parse error of the message server's
// small XML reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo {

// A range of bytes in the caller's buffer, end exclusive. The default range is two null
// pointers; an empty range has begin == end.
struct byte_range_t {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;

    bool empty() const { return begin == end; }
    size_t size() const { return static_cast<size_t>(end - begin); }
    std::string str() const { return empty() ? std::string() : std::string(reinterpret_cast<const char*>(begin), size()); }
};

// The pooled copy of `text` (equal texts give the same pointer, valid until the process
// ends); the one static empty string for null or "". Thread-safe. Throws std::bad_alloc.
const char* intern_name(const char* text);

// Where a token or an error stands.
struct source_position_t {
    source_position_t(const char* source_name = "")  // NOLINT: positions are made from names
        : line(1), line_start(0), token_offset(-1), source(intern_name(source_name)) {}

    int32_t line;
    int64_t line_start;    // offset of the current line's first byte
    int64_t token_offset;  // offset of the token's first byte
    const char* source;    // interned
};

// A parse error: a message and the positions it concerns (the reader gives exactly one).
class stream_error_t : public std::logic_error {
public:
    stream_error_t(const std::string& message, const source_position_t& position)
        : std::logic_error(message), positions_{position} {}
    const std::vector<source_position_t>& positions() const { return positions_; }

private:
    std::vector<source_position_t> positions_;
};

[[noreturn]] void throw_stream_error(const std::string& message, const source_position_t& position);
// Throws stream_error_t with the message: Expected "<expected>", Found "<found>".
[[noreturn]] void throw_expected_found(const source_position_t& position, const std::string& expected,
                                       const std::string& found);

}  // namespace talvo
