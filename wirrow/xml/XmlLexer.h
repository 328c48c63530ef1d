// The pull lexer of the message server's XML reader. It splits a UTF-8 byte range held in
// memory into tokens that are ranges into that buffer (nothing is copied); the parser takes one
// token at a time and may put the last one back once. It knows tags, attributes, character
// data, references, comments and processing instructions; no document type declarations, no
// CDATA sections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "wirrow/xml/XmlError.h"

namespace talvo {

enum xml_lex_token_set_t : int32_t {
    xml_token_open_tag_k = 0,
    xml_token_open_slash_tag_k = 1,
    xml_token_close_tag_k = 2,
    xml_token_slash_close_tag_k = 3,
    xml_token_name_k = 4,
    xml_token_att_value_k = 5,
    xml_token_char_data_k = 6,
    xml_token_equals_k = 7,
    xml_token_reference_k = 8,
    xml_token_comment_k = 9,
    xml_token_processing_instruction_k = 10,
    xml_token_eof_k = 11,
};

// The kind's name as used in error messages; "unknown token!" outside 0..11.
const char* token_name(int32_t kind);

template <class Tokens>
struct basic_token_record_t {
    Tokens kind{};
    byte_range_t range;
    source_position_t position;
};
using token_record_t = basic_token_record_t<xml_lex_token_set_t>;

// The lexer base: the unread input, the current position, and a ring of N token records that
// allows one token to be put back.
template <size_t N, class Tokens>
class lex_base_t {
public:
    using record_t = basic_token_record_t<Tokens>;

    lex_base_t(const unsigned char* first, const unsigned char* last, const source_position_t& position)
        : first_(first), cursor_(first), end_(last), position_(position) {}
    virtual ~lex_base_t() = default;

    // The next token: a put-back token again, or a freshly lexed one (end of input repeats).
    const record_t& next_token() {
        if (empty_) {
            if (skip_space_) skip_space();
            position_.token_offset = cursor_ - first_;
            if (cursor_ == end_)
                push_token(end_of_input_kind(), {end_, end_});
            else
                parse_procedure_();
        }
        const record_t& record = queue_[read_];
        read_ = (read_ + 1) % N;
        empty_ = read_ == write_;
        return record;
    }
    // Returns the token last given by next_token() again on the next call.
    void put_back() {
        read_ = (read_ + N - 1) % N;
        empty_ = false;
    }

    void set_skip_space(bool on) { skip_space_ = on; }
    bool skip_space_flag() const { return skip_space_; }
    const source_position_t& position() const { return position_; }

protected:
    virtual Tokens end_of_input_kind() const = 0;

    void push_token(Tokens kind, byte_range_t range) {
        const bool full = !empty_ && read_ == write_;
        queue_[write_] = record_t{kind, range, position_};
        write_ = (write_ + 1) % N;
        empty_ = false;
        if (full) read_ = write_;  // the oldest record is dropped
    }

    // Skips white space, counting each line end (CR LF once) in the line number.
    void skip_space() {
        while (cursor_ != end_) {
            const unsigned char c = *cursor_;
            if (c == '\n' || c == '\r') {
                ++cursor_;
                if (c == '\r' && cursor_ != end_ && *cursor_ == '\n') ++cursor_;
                ++position_.line;
                position_.line_start = cursor_ - first_;
            } else if (c == ' ' || (c >= 9 && c <= 13)) {
                ++cursor_;
            } else {
                break;
            }
        }
    }

    const unsigned char* first_;
    const unsigned char* cursor_;
    const unsigned char* end_;
    source_position_t position_;
    std::function<void()> parse_procedure_;
    bool skip_space_ = true;
    std::array<record_t, N> queue_{};
    size_t read_ = 0;
    size_t write_ = 0;
    bool empty_ = true;
};

class xml_lex_t : public lex_base_t<2, xml_lex_token_set_t> {
public:
    xml_lex_t(const unsigned char* first, const unsigned char* last, const source_position_t& position);
    xml_lex_t(const xml_lex_t& other);
    xml_lex_t& operator=(const xml_lex_t& other);
    ~xml_lex_t() override = default;

    static bool is_name_start_char(unsigned char c);
    static bool is_name_char(unsigned char c);

protected:
    xml_lex_token_set_t end_of_input_kind() const override { return xml_token_eof_k; }

private:
    void parse_token();
    bool lex_processing_instruction();
    bool lex_comment();
    bool lex_open_tag();
    bool lex_close_tag();
    bool lex_name();
    bool lex_equals();
    bool lex_att_value();
    bool lex_reference();
    void lex_char_data();

    bool in_tag_ = false;
};

}  // namespace talvo
