/*
 * Parses small documents and checks what the element handler receives, which errors come out and
 * how the handler's answer and the name filter steer the parser. readDocument takes the path of a
 * whole document, prolog first and then one element, while runContent takes that of a fragment
 * with text and several elements. Both hand the parser a Recorder, whose list of calls is what the
 * tests then examine. The ranges passed around point into the input text, so the text has to
 * outlive the parser and whatever keeps such ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wirrow/xml/XmlParser.h"

using namespace talvo;

namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Holds strings rather than ranges, so a recorded call stays readable after the parsed text is
// gone.
struct Call {
    std::string element, name, value;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Records every handler call; the handler answers `reply` (empty by default).
struct Recorder {
    std::vector<Call> calls;
    std::function<byte_range_t(const byte_range_t&)> reply = [](const byte_range_t&) { return byte_range_t{}; };

    element_handler_t handler() {
        // The lambda keeps a pointer to this Recorder, which must therefore stay in place until
        // parsing is over.
        return [this](const byte_range_t& element, const byte_range_t& name, const attribute_set_t& attributes,
                      const byte_range_t& value) {
            Call c{element.str(), name.str(), value.str(), {}};
            for (const auto& [n, v] : attributes.pairs()) c.attributes.emplace_back(n.str(), v.str());
            calls.push_back(c);
            // The reply gets the original range, not the copied string, so it can answer with that
            // very range.
            return reply(element);
        };
    }
};

// Reads a document: prolog, then one element.
bool readDocument(const std::string& text, Recorder& recorder, element_filter_t filter = always_true) {
    auto parser = create_xml_parser(bytes(text), bytes(text) + text.size(), source_position_t("Document"),
                                    std::move(filter), recorder.handler());
    // Set before the first token is read; one document in HandlerGetsRawRanges has spaces on both
    // sides of its instruction.
    parser.lexer().set_skip_space(true);
    parser.read_prolog();
    byte_range_t out;
    return parser.read_element(out);
}

void runContent(const std::string& text, Recorder& recorder) {
    auto parser = create_xml_parser(bytes(text), bytes(text) + text.size(), source_position_t("Configuration"),
                                    always_true, recorder.handler());
    parser.run_content();
}

// The caller names the expected exception type. stream_error_t derives from std::logic_error, so
// it is never caught as std::runtime_error, and a wrong type escapes and fails the test. A
// document that is refused with a false result, without an exception, also gives "no error".
template <class Error>
std::string errorOf(const std::string& text) {
    Recorder r;
    try {
        readDocument(text, r);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(XmlParser, HandlerGetsRawRanges) {
    struct Case { std::string text; std::string name, value; };
    // A comment at either edge of the content is cut from the value, but one between two pieces of
    // text stays, since the value is a single unbroken range. References and nested tags stay as
    // written for the same reason.
    const Case cases[] = {
        {"<a>x<b>y</b>z</a>", "a", "x<b>y</b>z"},
        {"<a><!--c-->t</a>", "a", "t"},
        {"<a>t<!--c--></a>", "a", "t"},
        {"<a>x<!--c-->y</a>", "a", "x<!--c-->y"},
        {"<a></a>", "a", ""},
        {"<a><!--c--></a>", "a", ""},
        {"<a>&amp;</a>", "a", "&amp;"},
        {"<a>b > c</a>", "a", "b > c"},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<a>v</a>", "a", "v"},
        {"  <?xml version='1.0'?>  <a>v</a>", "a", "v"},
    };
    for (const auto& c : cases) {
        Recorder r;
        ASSERT_TRUE(readDocument(c.text, r)) << c.text;
        ASSERT_EQ(r.calls.size(), 1u) << c.text;
        EXPECT_EQ(r.calls[0].name, c.name) << c.text;
        EXPECT_EQ(r.calls[0].value, c.value) << c.text;
    }
}

TEST(XmlParser, AttributesAreOrderedByLengthThenBytesAndTheLastRepeatWins) {
    Recorder r;
    ASSERT_TRUE(readDocument("<a x='1' x='2'/>", r));
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].element, "<a x='1' x='2'/>");
    EXPECT_EQ(r.calls[0].value, "");
    EXPECT_EQ(r.calls[0].attributes, (std::vector<std::pair<std::string, std::string>>{{"x", "2"}}));

    Recorder s;
    // Length decides before bytes, so "bb" comes last although it is first in the tag and would
    // precede "c" alphabetically.
    ASSERT_TRUE(readDocument("<a bb='1' c='2' b='3'/>", s));
    EXPECT_EQ(s.calls[0].attributes,
              (std::vector<std::pair<std::string, std::string>>{{"b", "3"}, {"c", "2"}, {"bb", "1"}}));
}

TEST(XmlParser, AttributeLookUpByName) {
    const std::string text = "<a key='k' talvoCode=\"c\"/>";
    attribute_set_t found;
    auto parser = create_xml_parser(bytes(text), bytes(text) + text.size(), source_position_t("D"), always_true,
                                    [&](const byte_range_t&, const byte_range_t&, const attribute_set_t& a,
                                        const byte_range_t&) {
                                        // The copied set still holds ranges into `text`, which is
                                        // declared earlier and so outlives it.
                                        found = a;
                                        return byte_range_t{};
                                    });
    byte_range_t out;
    ASSERT_TRUE(parser.read_element(out));
    ASSERT_TRUE(found.find("key"));
    EXPECT_EQ(found.find("key")->str(), "k");
    EXPECT_EQ(found.find("talvoCode")->str(), "c");
    // A shorter and a longer name with the same beginning must both miss.
    EXPECT_FALSE(found.find("ke"));
    EXPECT_FALSE(found.find("keys"));
    attribute_set_t fresh;
    EXPECT_EQ(fresh.size(), 0u);  // copies of the shared empty set stay empty
}

TEST(XmlParser, Errors) {
    // Missing or mismatched end tags are std::runtime_error, while syntax errors are
    // stream_error_t. In the third case the second ">" is a token of its own and not text, so the
    // content ends there and no end tag follows.
    EXPECT_EQ(errorOf<std::runtime_error>("<a></b>"), "Start tag and end tag do not have the same name.");
    EXPECT_EQ(errorOf<std::runtime_error>("<a>text"), "End tag expected but not found.");
    EXPECT_EQ(errorOf<std::runtime_error>("<a>> b</a>"), "End tag expected but not found.");
    EXPECT_EQ(errorOf<stream_error_t>("<a b>"), "Expected \"xml_token_equals_k\", Found \"xml_token_close_tag_k\"");
    EXPECT_EQ(errorOf<stream_error_t>("<a"), "Expected \"xml_token_close_tag_k\", Found \"xml_token_eof_k\"");
    EXPECT_EQ(errorOf<stream_error_t>("<a b=c/>"), "Expected \"xml_token_att_value_k\", Found \"xml_token_name_k\"");
    EXPECT_EQ(errorOf<stream_error_t>("<>"), "Expected \"xml_token_name_k\", Found \"xml_token_close_tag_k\"");
    // The explicit length of 10 is needed because the text contains zero bytes, at which the plain
    // constructor would stop.
    EXPECT_EQ(errorOf<stream_error_t>(std::string("\xFF\xFE<\0a\0/\0>\0", 10)),
              "utf16le bom encountered; xml_parser_t only supports utf8 encoding");
    EXPECT_EQ(errorOf<stream_error_t>(std::string("\xFE\xFF\0<\0a\0/\0>", 10)),
              "utf16be bom encountered; xml_parser_t only supports utf8 encoding");
    EXPECT_EQ(errorOf<stream_error_t>("<a><!-- x -- y --></a>"), "Illegal character sequence in comment");
}

TEST(XmlParser, ErrorCarriesThePositionOfTheNextToken) {
    // The parser wants "=" after "b" but meets ">". Two line feeds precede both, so the reported
    // line is 1 + 2 = 3.
    const std::string text = "<a\n\nb>";
    Recorder r;
    try {
        readDocument(text, r);
        FAIL() << "no error";
    } catch (const stream_error_t& e) {
        ASSERT_EQ(e.positions().size(), 1u);
        EXPECT_EQ(e.positions()[0].line, 3);
        EXPECT_STREQ(e.positions()[0].source, "Document");
    }
}

TEST(XmlParser, NothingBeforeTheRootButOneInstruction) {
    // Such input is refused by a false result, not by an exception.
    for (const char* text : {"<!--c--><a/>", "<?x?><?y?><a/>"}) {
        Recorder r;
        EXPECT_FALSE(readDocument(text, r)) << text;
        EXPECT_TRUE(r.calls.empty()) << text;
    }
}

TEST(XmlParser, ReplacementTextIsParsedInTurn) {
    Recorder keep;
    // Answering with the element's own range means "leave it as it is", so nothing is parsed
    // again.
    keep.reply = [](const byte_range_t& element) { return element; };
    ASSERT_TRUE(readDocument("<a/>", keep));
    EXPECT_EQ(keep.calls.size(), 1u);

    // The returned range points into this string, so it must outlive the handler call; being
    // static, it also needs no capture.
    static const std::string replacement = "<c/>";
    Recorder replace;
    replace.reply = [](const byte_range_t& element) {
        // The first call, for "a", is answered with the replacement; the second, for the "c" in
        // it, with the element itself, which ends the chain at two calls.
        if (element.str() == "<c/>") return element;
        return byte_range_t{bytes(replacement), bytes(replacement) + replacement.size()};
    };
    ASSERT_TRUE(readDocument("<a>x</a>", replace));
    ASSERT_EQ(replace.calls.size(), 2u);
    EXPECT_EQ(replace.calls[1].name, "c");
}

TEST(XmlParser, RunContentHandsOverEachElement) {
    Recorder r;
    runContent("x<a/>y<b>t</b>", r);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].name, "a");
    EXPECT_EQ(r.calls[1].name, "b");
    EXPECT_EQ(r.calls[1].value, "t");

    Recorder stop;
    // The end tag has no open element to match, so reading stops there and "b" is never reached.
    runContent("<a/></x><b/>", stop);
    ASSERT_EQ(stop.calls.size(), 1u);
    EXPECT_EQ(stop.calls[0].name, "a");

    Recorder refs;
    runContent("&nosuch;&amp;<a/>", refs);  // references outside elements are resolved or dropped
    EXPECT_EQ(refs.calls.size(), 1u);
}

TEST(XmlParser, FilterChoosesWhatIsCaptured) {
    auto none = [](const byte_range_t&) { return false; };
    Recorder empty;
    ASSERT_TRUE(readDocument("<a/>", empty, none));
    ASSERT_EQ(empty.calls.size(), 1u);  // an empty element reaches the handler anyway
    EXPECT_EQ(empty.calls[0].element, "<a/>");

    Recorder full;
    ASSERT_TRUE(readDocument("<a></a>", full, none));
    EXPECT_TRUE(full.calls.empty());

    // The outer element is rejected, so its content is searched and "b" is reported by itself; an
    // accepted outer element would take it in as raw value.
    Recorder onlyB;
    ASSERT_TRUE(readDocument("<a><b/></a>", onlyB, [](const byte_range_t& n) { return n.str() == "b"; }));
    ASSERT_EQ(onlyB.calls.size(), 1u);
    EXPECT_EQ(onlyB.calls[0].name, "b");
}

TEST(XmlParser, DeepNestingIsRefused) {
    // No end tag is present, so without a depth limit the message would be about a missing end
    // tag. The limit lies somewhere from 200 levels, which must pass, to below 100000.
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<a>";
    EXPECT_EQ(errorOf<stream_error_t>(text), "Elements nested too deeply");
    std::string fine;
    for (int i = 0; i < 200; ++i) fine += "<a>";
    for (int i = 0; i < 200; ++i) fine += "</a>";
    Recorder r;
    EXPECT_TRUE(readDocument(fine, r));
}
