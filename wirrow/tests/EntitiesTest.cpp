#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "wirrow/xml/Entities.h"
#include "wirrow/xml/XmlLexer.h"

using namespace talvo;

namespace {

std::string resolve(const std::string& token) {
    const auto* b = reinterpret_cast<const unsigned char*>(token.data());
    const byte_range_t r = resolve_reference({b, b + token.size()});
    return r.begin ? r.str() : "<none>";
}

}  // namespace

TEST(Entities, References) {
    struct Case { std::string token, text; };
    const Case cases[] = {
        {"&amp;", "&"},           {"&lt;", "<"},           {"&gt;", ">"},           {"&quot;", "\""},
        {"&apos;", "'"},          {"&cr;", "\r"},          {"&lf;", "\n"},          {"&tab;", "\t"},
        {"&nbsp;", "\xC2\xA0"},   {"&euro;", "\xE2\x82\xAC"}, {"&yuml;", "\xC3\xBF"}, {"&Alpha;", "\xCE\x91"},
        {"&alpha;", "\xCE\xB1"},  {"&diams;", "\xE2\x99\xA6"}, {"&rsaquo;", "\xE2\x80\xBA"},
        {"&#65;", "A"},           {"&#x41;", "A"},         {"&#x0041;", "A"},       {"&#65abc;", "A"},
        {"&#X41;", "<none>"},     {"&#;", "<none>"},       {"&#x;", "<none>"},      {"&#0;", "<none>"},
        {"&AMP;", "<none>"},      {"&Amp;", "<none>"},     {"&amp", "<none>"},      {"&nosuch;", "<none>"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#4294967361;", "A"},   // 2^32 + 65 wraps around
        {"", "<none>"},           {"x;", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.token), c.text) << c.token;
}

TEST(Entities, TableHoldsTheHtmlSetsAndFourAdditions) {
    const entity_t* table = entity_table();
    std::set<std::string> names;
    std::set<uint32_t> latin1;
    for (size_t i = 0; i < entity_count; ++i) {
        names.insert(table[i].name);
        if (table[i].code_point >= 160 && table[i].code_point <= 255) latin1.insert(table[i].code_point);
        EXPECT_EQ(find_entity(table[i].name), &table[i]) << table[i].name;
    }
    EXPECT_EQ(names.size(), 256u);  // no name twice
    EXPECT_EQ(latin1.size(), 96u);  // every Latin-1 code point once
    EXPECT_EQ(entity_code_point("hArr"), 8660u);
    EXPECT_EQ(entity_code_point("sigmaf"), 962u);
    EXPECT_EQ(entity_code_point("thetasym"), 977u);
    EXPECT_FALSE(find_entity("am"));
    EXPECT_FALSE(find_entity("amps"));
    EXPECT_THROW(entity_code_point("nosuch"), std::range_error);
}

TEST(Entities, InternedNamesAreShared) {
    const std::string a = "Configuration", b = "Configuration";
    const char* first = intern_name(a.c_str());
    EXPECT_EQ(first, intern_name(b.c_str()));
    EXPECT_NE(first, a.c_str());
    EXPECT_STREQ(first, "Configuration");
    EXPECT_EQ(intern_name(""), intern_name(nullptr));
    EXPECT_STREQ(intern_name(nullptr), "");
    const std::string big(5000, 'x');
    const char* pooled = intern_name(big.c_str());
    EXPECT_EQ(std::strlen(pooled), 5000u);
    EXPECT_EQ(intern_name(big.c_str()), pooled);
    EXPECT_EQ(code_point_text('A').begin, code_point_text('A').begin);
}

TEST(Entities, ExpectedFoundMessage) {
    try {
        throw_expected_found(source_position_t("D"), token_name(2), token_name(6));
    } catch (const stream_error_t& e) {
        EXPECT_STREQ(e.what(), "Expected \"xml_token_close_tag_k\", Found \"xml_token_char_data_k\"");
        EXPECT_STREQ(e.positions().at(0).source, "D");
        EXPECT_EQ(e.positions().at(0).line, 1);
    }
}
