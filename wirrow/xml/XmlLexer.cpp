/*
 * Turns the bytes at cursor_ into tokens, one per call. The base class's next_token() runs
 * parse_token() through parse_procedure_ only when its ring is empty and input remains, so the
 * lex_ methods may read *cursor_ unchecked but must test end_ before looking further. Each lex_
 * method that returns false leaves the cursor and state untouched, which lets parse_token() try
 * them in turn. The tag delimiters switch in_tag_ and skip_space_, and these decide how the
 * following bytes are read.
 */
#include "wirrow/xml/XmlLexer.h"

namespace talvo {

const char* token_name(int32_t kind) {
    // Indexed by the token kind, so the order must match xml_lex_token_set_t.
    static const char* const names[] = {
        "xml_token_open_tag_k",   "xml_token_open_slash_tag_k", "xml_token_close_tag_k",
        "xml_token_slash_close_tag_k", "xml_token_name_k",      "xml_token_att_value_k",
        "xml_token_char_data_k",  "xml_token_equals_k",         "xml_token_reference_k",
        "xml_token_comment_k",    "xml_token_processing_instruction_k", "xml_token_eof_k"};
    return kind >= 0 && kind <= 11 ? names[kind] : "unknown token!";
}

xml_lex_t::xml_lex_t(const unsigned char* first, const unsigned char* last, const source_position_t& position)
    : lex_base_t(first, last, position) {
    parse_procedure_ = [this] { parse_token(); };
}

xml_lex_t::xml_lex_t(const xml_lex_t& other) : lex_base_t(other), in_tag_(other.in_tag_) {
    // The base copy brings over a function that captured the other lexer's `this`. Without
    // rebinding, this copy would advance the other's cursor and fill its ring.
    parse_procedure_ = [this] { parse_token(); };
}

xml_lex_t& xml_lex_t::operator=(const xml_lex_t& other) {
    if (this != &other) {
        lex_base_t::operator=(other);
        in_tag_ = other.in_tag_;
        parse_procedure_ = [this] { parse_token(); };
    }
    return *this;
}

bool xml_lex_t::is_name_start_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

bool xml_lex_t::is_name_char(unsigned char c) {
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7;
}

// Pushes exactly one token unless it throws. Processing instructions and comments go before
// lex_open_tag(), which accepts any '<'. Names, equals signs and values count only inside a tag:
// in content, `a="b"` is plain character data.
void xml_lex_t::parse_token() {
    if (lex_processing_instruction() || lex_comment() || lex_open_tag() || lex_close_tag()) return;
    if (in_tag_ && (lex_name() || lex_equals() || lex_att_value())) return;
    if (lex_reference()) return;
    lex_char_data();
}

bool xml_lex_t::lex_processing_instruction() {
    if (end_ - cursor_ < 2 || cursor_[0] != '<' || cursor_[1] != '?') return false;
    const unsigned char* start = cursor_;
    const unsigned char* p = cursor_ + 2;
    // The search starts after "<?", so in "<?>" the opening '?' cannot also serve as the closing
    // one.
    for (; p != end_; ++p) {
        if (*p == '?' && p + 1 != end_ && p[1] == '>') {
            cursor_ = p + 2;
            push_token(xml_token_processing_instruction_k, {start, cursor_});
            return true;
        }
    }
    // After the throw, another next_token() yields end of input. position_ still holds the offset
    // where the token began.
    cursor_ = end_;
    throw_stream_error("Unterminated processing instruction", position_);
}

bool xml_lex_t::lex_comment() {
    if (end_ - cursor_ < 4 || cursor_[0] != '<' || cursor_[1] != '!' || cursor_[2] != '-' || cursor_[3] != '-')
        return false;
    const unsigned char* start = cursor_;
    const unsigned char* p = cursor_ + 4;
    for (; p != end_; ++p) {
        if (*p == '-' && p + 1 != end_ && p[1] == '-') {
            if (p + 2 == end_) break;
            // Inside a comment "--" may only be part of "-->": "<!--a--b-->" throws at the first
            // "--", with the cursor left there.
            if (p[2] != '>') {
                cursor_ = p;
                throw_stream_error("Illegal character sequence in comment", position_);
            }
            cursor_ = p + 3;
            push_token(xml_token_comment_k, {start, cursor_});
            return true;
        }
    }
    cursor_ = end_;
    throw_stream_error("Unterminated comment", position_);
}

bool xml_lex_t::lex_open_tag() {
    if (*cursor_ != '<') return false;
    const unsigned char* start = cursor_;
    if (cursor_ + 1 != end_ && cursor_[1] == '/') {
        cursor_ += 2;
        push_token(xml_token_open_slash_tag_k, {start, cursor_});
    } else {
        cursor_ += 1;
        push_token(xml_token_open_tag_k, {start, cursor_});
    }
    in_tag_ = true;
    // Drops the white space between a tag's parts.
    skip_space_ = true;
    return true;
}

bool xml_lex_t::lex_close_tag() {
    const unsigned char* start = cursor_;
    if (*cursor_ == '>') {
        cursor_ += 1;
        push_token(xml_token_close_tag_k, {start, cursor_});
    } else if (*cursor_ == '/' && cursor_ + 1 != end_ && cursor_[1] == '>') {
        cursor_ += 2;
        push_token(xml_token_slash_close_tag_k, {start, cursor_});
    } else {
        return false;
    }
    in_tag_ = false;
    // White space after a tag is content: "<a> x</a>" gives " x" as character data.
    skip_space_ = false;
    return true;
}

bool xml_lex_t::lex_name() {
    if (!is_name_start_char(*cursor_)) return false;
    const unsigned char* start = cursor_++;
    while (cursor_ != end_ && is_name_char(*cursor_)) ++cursor_;
    push_token(xml_token_name_k, {start, cursor_});
    return true;
}

bool xml_lex_t::lex_equals() {
    if (*cursor_ != '=') return false;
    push_token(xml_token_equals_k, {cursor_, cursor_ + 1});
    ++cursor_;
    return true;
}

bool xml_lex_t::lex_att_value() {
    const unsigned char quote = *cursor_;
    if (quote != '"' && quote != '\'') return false;
    const unsigned char* p = cursor_ + 1;
    // References ("&amp;") may stand in values, as XML allows, so that escaped names can be
    // read back; a "<" cannot.
    for (; p != end_ && *p != quote; ++p) {
        if (*p == '<') {
            cursor_ = p;
            throw_stream_error("Unterminated Attribute Value", position_);
        }
    }
    if (p == end_) {
        cursor_ = p;
        throw_stream_error("Unterminated Attribute Value", position_);
    }
    // The range leaves out the quotes and keeps references raw; `""` gives an empty range. The
    // other quote character may appear inside.
    push_token(xml_token_att_value_k, {cursor_ + 1, p});
    cursor_ = p + 1;
    return true;
}

bool xml_lex_t::lex_reference() {
    if (*cursor_ != '&') return false;
    const unsigned char* start = cursor_;
    const unsigned char* p = cursor_ + 1;
    while (p != end_ && *p != ';') ++p;
    // With no ';' left, the token takes the rest of the input, since p + 1 would pass end_.
    cursor_ = p == end_ ? end_ : p + 1;
    push_token(xml_token_reference_k, {start, cursor_});
    return true;
}

// Takes at least one byte, because '<' and '&' were already claimed by earlier attempts; the lexer
// therefore always advances.
void xml_lex_t::lex_char_data() {
    const unsigned char* start = cursor_;
    while (cursor_ != end_ && *cursor_ != '<' && *cursor_ != '&') ++cursor_;
    push_token(xml_token_char_data_k, {start, cursor_});
}

}  // namespace talvo
