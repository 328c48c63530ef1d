/*
 * Feeds short literal inputs to the lexer and compares the result with expected tokens, messages
 * and line numbers. The token and error tables go through lexAll, which drains a lexer into plain
 * strings, and lexError, which turns the exception of such a run into its message. The other lexer
 * tests drive one by hand to look at positions, put_back, copies and reads past the end. A lexer
 * works on pointers into the caller's string, so that string must outlive it.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "wirrow/xml/XmlLexer.h"

using namespace talvo;

namespace {

using Tokens = std::vector<std::pair<int, std::string>>;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Every token up to the end of input, as (kind, text).
Tokens lexAll(const std::string& text) {
    xml_lex_t lexer(bytes(text), bytes(text) + text.size(), source_position_t("Test"));
    lexer.set_skip_space(false);  // as the parser starts a document or fragment
    Tokens tokens;
    for (;;) {
        // Kind and text are copied out before the next call, so the list doesn't depend on the
        // record afterwards. The end token isn't stored, hence the empty list for empty input.
        const token_record_t& t = lexer.next_token();
        if (t.kind == xml_token_eof_k) return tokens;
        tokens.emplace_back(t.kind, t.range.str());
    }
}

// Only stream_error_t becomes a message; an exception of another type passes through and fails the
// test.
std::string lexError(const std::string& text) {
    try {
        lexAll(text);
    } catch (const stream_error_t& e) {
        return e.what();
    }
    return "no error";
}

enum : int {
    OPEN = xml_token_open_tag_k,
    OPEN_SLASH = xml_token_open_slash_tag_k,
    CLOSE = xml_token_close_tag_k,
    SLASH_CLOSE = xml_token_slash_close_tag_k,
    NAME = xml_token_name_k,
    VALUE = xml_token_att_value_k,
    DATA = xml_token_char_data_k,
    EQUALS = xml_token_equals_k,
    REF = xml_token_reference_k,
    COMMENT = xml_token_comment_k,
    PI = xml_token_processing_instruction_k,
};

}  // namespace

TEST(XmlLexer, TokenSequences) {
    struct Case { std::string text; Tokens tokens; };
    // A value token leaves out its quotes, while comments, instructions and references keep their
    // delimiters. A reference runs to the next semicolon whatever lies between, so in the AT&T
    // case it takes in both tags; with no semicolon it runs to the end of the input.
    const Case cases[] = {
        {"", {}},
        {"<a b='1'\n c=\"x'y\" />",
         {{OPEN, "<"}, {NAME, "a"}, {NAME, "b"}, {EQUALS, "="}, {VALUE, "1"}, {NAME, "c"}, {EQUALS, "="},
          {VALUE, "x'y"}, {SLASH_CLOSE, "/>"}}},
        {"<a>  text  </a>",
         {{OPEN, "<"}, {NAME, "a"}, {CLOSE, ">"}, {DATA, "  text  "}, {OPEN_SLASH, "</"}, {NAME, "a"}, {CLOSE, ">"}}},
        {"<!---->", {{COMMENT, "<!---->"}}},
        {"<?xml version='1.0'?>", {{PI, "<?xml version='1.0'?>"}}},
        {"<!DOCTYPE x>", {{OPEN, "<"}, {DATA, "!DOCTYPE x>"}}},
        {"<a>> b</a>",
         {{OPEN, "<"}, {NAME, "a"}, {CLOSE, ">"}, {CLOSE, ">"}, {DATA, " b"}, {OPEN_SLASH, "</"}, {NAME, "a"},
          {CLOSE, ">"}}},
        {"<a>b > c</a>",
         {{OPEN, "<"}, {NAME, "a"}, {CLOSE, ">"}, {DATA, "b > c"}, {OPEN_SLASH, "</"}, {NAME, "a"}, {CLOSE, ">"}}},
        {"AT&T <b>x</b>; y", {{DATA, "AT"}, {REF, "&T <b>x</b>;"}, {DATA, " y"}}},
        {"x&amp", {{DATA, "x"}, {REF, "&amp"}}},
        {"<caf\xC3\xA9>", {{OPEN, "<"}, {NAME, "caf\xC3"}, {DATA, "\xA9>"}}},
        {"<a 1='x'>", {{OPEN, "<"}, {NAME, "a"}, {DATA, "1='x'>"}}},  // a digit starts character data
        {"a=b 'c'", {{DATA, "a=b 'c'"}}},                            // outside tags only text
        {"<a b='x&amp;y'/>", {{OPEN, "<"}, {NAME, "a"}, {NAME, "b"}, {EQUALS, "="}, {VALUE, "x&amp;y"},
                             {SLASH_CLOSE, "/>"}}},  // references stand in values
    };
    for (const auto& c : cases) EXPECT_EQ(lexAll(c.text), c.tokens) << c.text;
}

TEST(XmlLexer, Errors) {
    struct Case { std::string text; std::string message; };
    // The dashes that open a comment can't also close it, so three dashes before the bracket are
    // too few and four are enough. A less-than sign inside a quoted value gives the same message
    // as a missing quote.
    const Case cases[] = {
        {"<!-- a -- b -->", "Illegal character sequence in comment"},
        {"<!--->", "Unterminated comment"},
        {"<!-- x", "Unterminated comment"},
        {"<!-- x -", "Unterminated comment"},
        {"<!-- x --", "Unterminated comment"},
        {"<?x>", "Unterminated processing instruction"},
        {"<a b='x<y'/>", "Unterminated Attribute Value"},
        {"<a b='x", "Unterminated Attribute Value"},
    };
    for (const auto& c : cases) EXPECT_EQ(lexError(c.text), c.message) << c.text;
}

TEST(XmlLexer, EndOfInputRepeats) {
    const std::string text;
    xml_lex_t lexer(bytes(text), bytes(text), source_position_t("Test"));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lexer.next_token().kind, xml_token_eof_k);
}

TEST(XmlLexer, OnlyLineEndsSkippedBetweenTokensAreCounted) {
    struct Case { std::string text; int32_t line; };
    // Lines count from 1. Two line feeds give 3; a carriage return followed by a line feed is one
    // line end and gives 2; in the reverse order they are two and give 3.
    const Case cases[] = {
        {"<a b='1'\n\nc='2'/>", 3},
        {"<a b='1'\r\nc='2'/>", 2},
        {"<a b='1'\n\rc='2'/>", 3},
        {"<a b='1\n\n' c='2'/>", 1},   // inside a value
        {"<a>\n\n</a>", 1},             // inside character data
    };
    for (const auto& c : cases) {
        xml_lex_t lexer(bytes(c.text), bytes(c.text) + c.text.size(), source_position_t("Doc"));
        int32_t last = 0;
        for (;;) {
            const token_record_t& t = lexer.next_token();
            if (t.kind == xml_token_eof_k) break;
            // Ends up as the line of the last token before the end token.
            last = t.position.line;
            EXPECT_STREQ(t.position.source, "Doc");
        }
        EXPECT_EQ(last, c.line) << c.text;
    }
}

TEST(XmlLexer, PutBackReturnsTheSameRecordAndCopiesLexApart) {
    const std::string text = "<a b='1'/>";
    xml_lex_t lexer(bytes(text), bytes(text) + text.size(), source_position_t("Test"));
    lexer.next_token();
    // Kept by value, so the checks compare against the state before put_back. Equal begin pointers
    // prove the same place in the buffer, which equal text wouldn't.
    const token_record_t name = lexer.next_token();
    lexer.put_back();
    const token_record_t again = lexer.next_token();
    EXPECT_EQ(again.kind, xml_token_name_k);
    EXPECT_EQ(again.range.begin, name.range.begin);
    EXPECT_EQ(again.position.token_offset, name.position.token_offset);

    // Taken after the element name was read, so both lexers stand just before "b".
    xml_lex_t copy(lexer);
    EXPECT_EQ(copy.next_token().kind, xml_token_name_k);  // "b", in the copy
    EXPECT_EQ(copy.next_token().kind, xml_token_equals_k);
    EXPECT_EQ(lexer.next_token().kind, xml_token_name_k);  // the lexer copied from is where it was
}

TEST(XmlLexer, TokenNames) {
    // 0 and 11 are the outermost kinds with a name; 12 and -1 lie just outside.
    EXPECT_STREQ(token_name(0), "xml_token_open_tag_k");
    EXPECT_STREQ(token_name(11), "xml_token_eof_k");
    EXPECT_STREQ(token_name(12), "unknown token!");
    EXPECT_STREQ(token_name(-1), "unknown token!");
}
