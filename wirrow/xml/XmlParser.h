// The recursive-descent XML parser of the message server's archive. It builds no tree and
// copies no text: a filter chooses elements by name, and a handler receives each chosen element
// when its end tag has been read, as raw ranges into the input (the whole element, its name, its
// attributes and its content). A handler descends one level by starting a new parser over the
// content and calling run_content().
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "wirrow/xml/Entities.h"
#include "wirrow/xml/XmlError.h"
#include "wirrow/xml/XmlLexer.h"

namespace talvo {

// The attributes of one element: a copy-on-write handle to a shared block of (name, value)
// pairs ordered by name length, then bytes; at most one pair per name. Values are raw.
class attribute_set_t {
public:
    using pair_t = std::pair<byte_range_t, byte_range_t>;

    attribute_set_t();
    // Inserts or replaces (a repeated attribute keeps its last value).
    void insert(const byte_range_t& name, const byte_range_t& value);
    // The value of `name`, or nothing.
    const byte_range_t* find(const char* name) const;
    const byte_range_t* find(const byte_range_t& name) const;
    const std::vector<pair_t>& pairs() const { return *block_; }
    size_t size() const { return block_->size(); }

private:
    std::shared_ptr<std::vector<pair_t>> block_;
};

using element_filter_t = std::function<bool(const byte_range_t&)>;
using element_handler_t = std::function<byte_range_t(const byte_range_t& element, const byte_range_t& name,
                                                     const attribute_set_t& attributes, const byte_range_t& value)>;

// A filter that accepts every element.
inline bool always_true(const byte_range_t&) { return true; }

namespace implementation {
// The output policy that drops the text read outside captured elements.
struct null_output_t {
    void operator()(const byte_range_t&) const {}
};
}  // namespace implementation

// Nesting deeper than this (elements within one document, plus replacement parses) is refused
// with a stream_error_t, so hostile input cannot exhaust the stack.
inline constexpr int xml_max_depth = 256;

template <class O>
class xml_parser_t {
public:
    xml_parser_t(const unsigned char* first, const unsigned char* last, const source_position_t& position,
                 element_filter_t filter, element_handler_t handler, int depth = 0)
        : filter_(std::move(filter)), handler_(std::move(handler)), lexer_(first, last, position), depth_(depth) {}
    virtual ~xml_parser_t() = default;

    // The byte-order-mark check, then at most one processing instruction; true when one was read.
    bool read_prolog() {
        check_bom();
        token_record_t t = lexer_.next_token();
        if (t.kind == xml_token_processing_instruction_k) return true;
        lexer_.put_back();
        return false;
    }

    // Reads one element at the current token; false, consuming nothing, when there is none.
    // `out` gets the element's range when it lies inside a captured element.
    bool read_element(byte_range_t& out) {
        out = {};
        attribute_set_t attributes;
        token_record_t open = lexer_.next_token();
        if (open.kind != xml_token_open_tag_k) {
            lexer_.put_back();
            return false;
        }
        DepthGuard guard(*this);
        token_record_t nameToken = lexer_.next_token();
        if (nameToken.kind != xml_token_name_k) unexpected(xml_token_name_k, nameToken.kind);
        const byte_range_t name = nameToken.range;
        bool startedHere = false;
        if (!capturing_ && filter_) {
            capturing_ = filter_(name);
            startedHere = capturing_;
        }
        read_attributes(attributes);
        token_record_t close = lexer_.next_token();
        if (close.kind == xml_token_slash_close_tag_k) {
            const byte_range_t element{open.range.begin, close.range.end};
            if (capturing_)
                finish_captured_element(out, name, element, attributes, byte_range_t{}, startedHere);
            else
                handler_(element, name, attributes, byte_range_t{});
            return true;
        }
        if (close.kind != xml_token_close_tag_k) unexpected(xml_token_close_tag_k, close.kind);
        byte_range_t value;
        read_content(value);
        byte_range_t endName, endClose;
        if (!read_end_tag(endName, endClose)) throw std::runtime_error("End tag expected but not found.");
        if (endName.size() != name.size() || std::memcmp(endName.begin, name.begin, name.size()) != 0)
            throw std::runtime_error("Start tag and end tag do not have the same name.");
        const byte_range_t element{open.range.begin, endClose.end};
        if (capturing_) finish_captured_element(out, name, element, attributes, value, startedHere);
        return true;
    }

    // Reads the whole range as element content, handing every accepted element to the handler.
    void run_content() {
        lexer_.set_skip_space(false);
        byte_range_t value;
        read_content(value);
    }

    xml_lex_t& lexer() { return lexer_; }

private:
    struct DepthGuard {
        explicit DepthGuard(xml_parser_t& p) : parser(p) {
            if (++parser.depth_ > xml_max_depth) {
                --parser.depth_;
                throw_stream_error("Elements nested too deeply", parser.lexer_.position());
            }
        }
        ~DepthGuard() { --parser.depth_; }
        xml_parser_t& parser;
    };

    [[noreturn]] void unexpected(xml_lex_token_set_t expected, xml_lex_token_set_t found) {
        throw_expected_found(peek_position(), token_name(expected), token_name(found));
    }

    source_position_t peek_position() {
        token_record_t t = lexer_.next_token();
        lexer_.put_back();
        return t.position;
    }

    bool check_bom() {
        lexer_.set_skip_space(false);
        token_record_t t = lexer_.next_token();
        if (t.kind != xml_token_char_data_k) {
            lexer_.put_back();
            lexer_.set_skip_space(true);
            return false;
        }
        const auto* b = t.range.begin;
        const size_t n = t.range.size();
        if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            lexer_.set_skip_space(true);
            return true;
        }
        if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
            throw_stream_error("utf16be bom encountered; xml_parser_t only supports utf8 encoding", peek_position());
        if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            throw_stream_error("utf16le bom encountered; xml_parser_t only supports utf8 encoding", peek_position());
        lexer_.set_skip_space(true);
        return false;
    }

    void read_attributes(attribute_set_t& attributes) {
        byte_range_t name, value;
        while (read_attribute(name, value)) attributes.insert(name, value);
    }

    bool read_attribute(byte_range_t& name, byte_range_t& value) {
        token_record_t t = lexer_.next_token();
        if (t.kind != xml_token_name_k) {
            lexer_.put_back();
            return false;
        }
        name = t.range;
        t = lexer_.next_token();
        if (t.kind != xml_token_equals_k) unexpected(xml_token_equals_k, t.kind);
        t = lexer_.next_token();
        if (t.kind != xml_token_att_value_k) unexpected(xml_token_att_value_k, t.kind);
        value = t.range;
        return true;
    }

    void read_content(byte_range_t& value) {
        value = {};
        bool collected = false;
        auto collect = [&](const byte_range_t& piece) {
            if (!capturing_) return;
            if (!collected) value.begin = piece.begin;
            value.end = piece.end;
            collected = true;
        };
        auto text = [&] {
            token_record_t t = lexer_.next_token();
            if (t.kind != xml_token_char_data_k) {
                lexer_.put_back();
                return;
            }
            if (capturing_) collect(t.range);
            else output_(t.range);
        };
        text();
        for (;;) {
            token_record_t t = lexer_.next_token();
            if (t.kind == xml_token_reference_k) {
                if (capturing_) collect(t.range);
                else output_(resolve_reference(t.range));
            } else {
                lexer_.put_back();
                byte_range_t inner;
                if (read_element(inner)) {
                    if (capturing_ && !inner.empty()) collect(inner);
                } else {
                    t = lexer_.next_token();
                    if (t.kind != xml_token_comment_k) {
                        lexer_.put_back();
                        return;
                    }
                }
            }
            text();
        }
    }

    bool read_end_tag(byte_range_t& name, byte_range_t& close) {
        token_record_t t = lexer_.next_token();
        if (t.kind != xml_token_open_slash_tag_k) {
            lexer_.put_back();
            return false;
        }
        t = lexer_.next_token();
        if (t.kind != xml_token_name_k) unexpected(xml_token_name_k, t.kind);
        name = t.range;
        t = lexer_.next_token();
        if (t.kind != xml_token_close_tag_k) unexpected(xml_token_close_tag_k, t.kind);
        close = t.range;
        return true;
    }

    void finish_captured_element(byte_range_t& out, const byte_range_t& name, const byte_range_t& element,
                                 const attribute_set_t& attributes, const byte_range_t& value, bool startedHere) {
        if (!startedHere) {
            out = element;
            return;
        }
        const byte_range_t replacement = handler_(element, name, attributes, value);
        if (replacement.begin != element.begin || replacement.end != element.end) {
            xml_parser_t nested(replacement.begin, replacement.end, peek_position(), filter_, handler_, depth_ + 1);
            nested.run_content();
        }
        capturing_ = false;
    }

    element_filter_t filter_;
    element_handler_t handler_;
    xml_lex_t lexer_;
    bool capturing_ = false;
    int depth_ = 0;
    O output_{};
};

// A parser over [first, last) whose lexer starts at `position`. The bytes must outlive the
// parser and every range it hands out.
inline xml_parser_t<implementation::null_output_t> create_xml_parser(const unsigned char* first,
                                                                     const unsigned char* last,
                                                                     const source_position_t& position,
                                                                     element_filter_t filter,
                                                                     element_handler_t handler) {
    return xml_parser_t<implementation::null_output_t>(first, last, position, std::move(filter), std::move(handler));
}

}  // namespace talvo
