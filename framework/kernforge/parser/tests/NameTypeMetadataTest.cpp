// Parameter records as the kernel interfaces hand them out: the two printers, the colour space
// of an image's metadata and the symbol-name look-up.
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "framework/kernforge/parser/NameTypeMetadata.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

ParserMetadataEntry text(const char* name, const char* value) {
    return ParserMetadataEntry(Tidewire::Parameter<QorString>::create(QorString(value), name));
}
ParserMetadataEntry number(const char* name, int value) {
    return ParserMetadataEntry(Tidewire::Parameter<int>::create(value, name));
}

TEST(NameTypeMetadata, KeepsWhatItWasGiven) {
    const NameTypeMetadata p("gain", GlintworkType(GlintworkType::Float3), {number("minValue", 1)});
    const NameTypeMetadata copy = p;
    EXPECT_EQ(copy.name(), "gain");
    EXPECT_EQ(copy.type().basicType(), GlintworkType::Float3);
    ASSERT_EQ(copy.metadata().size(), 1u);
    EXPECT_TRUE(copy.metadata()[0].isEqualByName("minValue"));
}

TEST(NameTypeMetadata, Printers) {
    const auto entry = number("minValue", 1);
    std::ostringstream entryText;
    // The entry's own text is captured rather than spelled out, so the expected strings below pin
    // down the layout the printers add around it and not how a parameter prints itself.
    entryText << *entry.parameter();

    const std::vector<NameTypeMetadata> list{
        NameTypeMetadata("w", GlintworkType(GlintworkType::Float, 4), {}),
        NameTypeMetadata("gain", GlintworkType(GlintworkType::Float), {entry})};
    std::ostringstream printed;
    printParameterList(printed, list);
    // A parameter without metadata gets no bracket block at all. With metadata the brackets are
    // indented by two spaces and the entry by four.
    EXPECT_EQ(printed.str(), "Name: w\nType: float[4]\nName: gain\nType: float\n  <\n    " + entryText.str() + "\n  >\n");

    std::ostringstream graph;
    printGraphParameter(graph, list[0]);
    EXPECT_EQ(graph.str(), "parameter float[4] w\n");
    std::ostringstream withMetadata;
    printGraphParameter(withMetadata, list[1]);
    // The graph form puts the type before the name and the brackets at the start of the line, but
    // keeps the four spaces before the entry.
    EXPECT_EQ(withMetadata.str(), "parameter float gain\n<\n    " + entryText.str() + "\n>\n");
}

TEST(NameTypeMetadata, ImageColorSpaces) {
    // With no colorSpace entry the channel count decides, and it has an answer for 1 to 4
    // channels.
    EXPECT_EQ(imageColorSpaceFromMetadata({}, 3), ColorSpace::RGB);
    EXPECT_EQ(imageColorSpaceFromMetadata({}, 1), ColorSpace::GRAY);
    EXPECT_EQ(imageColorSpaceFromMetadata({}, 2), ColorSpace::GRAY_ALPHA);
    EXPECT_EQ(imageColorSpaceFromMetadata({}, 4), ColorSpace::RGBA);
    // A colorSpace entry beats the channel count, and entries with other names before it are
    // passed over.
    EXPECT_EQ(imageColorSpaceFromMetadata({number("other", 1), text("colorSpace", "LAB")}, 3), ColorSpace::LAB);
    // When the name occurs twice, the first entry wins.
    EXPECT_EQ(colorSpaceOfMetadata({text("colorSpace", "CMYK"), text("colorSpace", "RGBA")}, 4), ColorSpace::CMYK);
    // Five channels have no default, so the call throws. Names are matched by case: "rgb" throws
    // too instead of falling back to the three-channel default.
    EXPECT_THROW(imageColorSpaceFromMetadata({}, 5), InternalException);
    EXPECT_THROW(imageColorSpaceFromMetadata({text("colorSpace", "rgb")}, 3), InternalException);
}

TEST(NameTypeMetadata, SymbolSetHasName) {
    const std::set<std::shared_ptr<ParseTreeSymbol>> symbols{ParseTreeSymbol::create(1, "dst", TType(EbtFloat)),
                                                             ParseTreeSymbol::create(2, "src", TType(EbtFloat))};
    // The set is ordered by pointer, so its own look-up can't find a name. The comparison is
    // case-sensitive, and an empty set gives false.
    EXPECT_TRUE(symbolSetHasName(symbols, "src"));
    EXPECT_FALSE(symbolSetHasName(symbols, "Src"));
    EXPECT_FALSE(symbolSetHasName({}, "src"));
}

}  // namespace
}  // namespace Qor::Kernforge
