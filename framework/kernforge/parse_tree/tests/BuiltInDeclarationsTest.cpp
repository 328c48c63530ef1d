/*
 * Checks the wording, number and order of the built-in function declarations and the operator
 * codes attached to them. prototypes cuts a text at its semicolons and nameOf takes the function
 * name from a piece, which the text tests compare with fixed lists. For the operator codes,
 * tableFor turns the pieces into BuiltIn symbols held both in a symbol table and in a map;
 * relateBuiltInOperators is run on the table and the tests then read the codes through the map.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/BuiltInDeclarations.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge::test {
namespace {

// Returns the pieces without their semicolons: "a;b;" and a newline give "a" and "b". The
// expectation on the remainder is not fatal, so the list is returned even when the text ends
// wrongly.
std::vector<std::string> prototypes(const std::string& text) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (std::string::size_type i = 0; i < text.size(); ++i)
        if (text[i] == ';') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    EXPECT_EQ(text.substr(start), "\n");  // ends with ";" and one newline
    return out;
}

std::string nameOf(const std::string& proto) {
    const auto open = proto.find('(');
    // Searching backwards from the parenthesis keeps blanks among the parameters out of it. In
    // "float mod(float x, float y)" the parenthesis is at 9 and the blank at 5, so three
    // characters from 6 give "mod". Both must be present in the prototype.
    const auto blank = proto.rfind(' ', open);
    return proto.substr(blank + 1, open - blank - 1);
}

TEST(BuiltInDeclarations, TextsHoldTheListedPrototypes) {
    // A result type, one blank, a name without underscores, then a possibly empty parameter list.
    // The parameter name is optional because _sample_option stands alone.
    const std::regex shape(R"(^[a-z_0-9A-Z]+ [a-zA-Z0-9]+\(([a-zA-Z_0-9]+( [a-zA-Z0-9]+)?(, )?)*\)$)");
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {{commonBuiltInDeclarations(), 222},
                          {imageSamplingBuiltInDeclarations(), 12},
                          {materialSamplingBuiltInDeclarations(), 8},
                          {inverseTrigonometryBuiltInDeclarations(), 16}};
    for (const Case& c : cases) {
        const auto protos = prototypes(c.text);
        EXPECT_EQ(protos.size(), c.count);
        // The first newline must also be the last character, so none may stand between prototypes.
        EXPECT_EQ(c.text.find('\n'), c.text.size() - 1);
        for (const auto& p : protos) EXPECT_TRUE(std::regex_match(p, shape)) << p;
    }
}

TEST(BuiltInDeclarations, FamiliesStandInTableOrder) {
    const auto protos = prototypes(commonBuiltInDeclarations());
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (const auto& p : protos) {
        const std::string n = nameOf(p);
        // Compares with the previous name only. A family split in two places would therefore enter
        // the list twice and fail the comparison below.
        if (order.empty() || order.back() != n) order.push_back(n);
        ++counts[n];
    }
    const std::vector<std::string> expected = {
        "radians", "degrees", "sin", "cos", "tan", "pow", "exp", "log", "exp2", "log2", "sqrt", "inverseSqrt",
        "abs", "sign", "floor", "ceil", "fract", "mod", "min", "max", "clamp", "mix", "step", "smoothStep",
        "length", "distance", "dot", "cross", "normalize", "matrixCompMult", "lessThan", "lessThanEqual",
        "greaterThan", "greaterThanEqual", "equal", "notEqual", "any", "all", "not", "outCoord", "pixelSize",
        "pixelAspectRatio", "dod", "nowhere", "everywhere", "transform", "union", "intersect", "inset", "outset",
        "bounds", "isEmpty"};
    EXPECT_EQ(order, expected);  // every family appears once, complete
    // These count overloads, which the list of names above cannot show.
    EXPECT_EQ(counts["mod"], 7);
    EXPECT_EQ(counts["equal"], 9);
    EXPECT_EQ(counts["lessThan"], 6);
    EXPECT_EQ(counts["pixelSize"], 9);
    EXPECT_EQ(counts["dod"], 5);
    EXPECT_EQ(protos[0], "float radians(float x)");
    EXPECT_EQ(protos[3], "float4 radians(float4 x)");
    const std::string common = commonBuiltInDeclarations();
    // Several strings hold neighbouring prototypes, so they fix the order of overloads as well as
    // the wording. The last one includes the closing newline, which makes isEmpty the final
    // declaration.
    for (const char* p : {"float2 mod(float2 x, float y);float3 mod(float3 x, float y);float4 mod(float4 x, float y);"
                          "float2 mod(float2 x, float2 y);",
                          "float3 step(float edge, float3 x);", "float3 cross(float3 x, float3 y);",
                          "bool3 notEqual(bool3 x, bool3 y);", "float2 outCoord();", "float2 pixelSize(imageRef i);",
                          "region dod(image4 i);region dod(imageRef i);", "bool isEmpty(region r);\n"})
        EXPECT_NE(common.find(p), std::string::npos) << p;
    // The search is case-sensitive, so smoothStep does not match.
    EXPECT_EQ(common.find("smoothstep"), std::string::npos);
    EXPECT_NE(materialSamplingBuiltInDeclarations().find("float sample(image1 s, float2 p, _sample_option);"),
              std::string::npos);
    const auto trig = prototypes(inverseTrigonometryBuiltInDeclarations());
    // Both forms are named atan, so position tells them apart: the one with two arguments starts
    // at 8, the one with a single argument at 12.
    EXPECT_EQ(trig[8], "float atan(float y, float x)");
    EXPECT_EQ(trig[12], "float atan(float yOverX)");
}

TEST(BuiltInDeclarations, EachLanguageGetsOneAssembledText) {
    BuiltInTexts texts;
    texts.assemble();
    texts.assemble();  // assembling again replaces, never doubles
    const std::string common = commonBuiltInDeclarations();
    const std::string image = common + imageSamplingBuiltInDeclarations() + inverseTrigonometryBuiltInDeclarations();
    // Fatal on purpose: the lines below index element 0 and would read past an empty list.
    for (int l = 0; l < EShLangCount; ++l) ASSERT_EQ(texts.texts(EShLanguage(l)).size(), 1u);
    EXPECT_EQ(texts.texts(EShLangImageKernel)[0], image);
    EXPECT_EQ(texts.texts(EShLangKernelMetadata)[0], image);
    EXPECT_EQ(texts.texts(EShLangMaterialKernel)[0], common + materialSamplingBuiltInDeclarations());
    EXPECT_EQ(texts.texts(EShLangVertexKernel)[0], common);
    EXPECT_EQ(texts.texts(EShLangFunctionLibrary)[0], image);
    EXPECT_EQ(texts.texts(EShLangGeneralPurpose)[0], image);
    EXPECT_EQ(texts.texts(EShLangMaterialKernel)[0].find("sampleLinear"), std::string::npos);
    EXPECT_EQ(texts.texts(EShLangMaterialKernel)[0].find("asin"), std::string::npos);
    // As a plain substring search, this also rules out sampleLinear, sampleNearest and
    // _sample_option.
    EXPECT_EQ(texts.texts(EShLangVertexKernel)[0].find("sample"), std::string::npos);
}

// A built-in function symbol as the declarations make them: keyed by its signature.
class BuiltIn : public TSymbol {
public:
    // The signature starts after the opening parenthesis and keeps the closing one; getName puts
    // the opening one back. Overloads so get different names, such as "sin(float x)" and
    // "sin(float2 x)".
    BuiltIn(const std::string& name, std::string signature) : TSymbol(name), signature_(std::move(signature)) {}
    std::string getName() const override { return plainName() + "(" + signature_; }
    bool isFunction() const override { return true; }
    void dump(std::ostream& os) const override { os << getName(); }
    std::shared_ptr<TSymbol> clone() const override { return std::make_shared<BuiltIn>(*this); }
    void relateToOperator(int32_t op) override { op_ = op; }
    // Stays 0 until relateToOperator is called, so the tests read 0 as not related.
    int32_t op_ = 0;

private:
    std::string signature_;
};

// Declares every prototype of the language's text as a function symbol of the built-in level.
TSymbolTable tableFor(EShLanguage language, std::map<std::string, std::shared_ptr<BuiltIn>>& byKey) {
    BuiltInTexts texts;
    texts.assemble();
    TSymbolTable table;
    // Opens the level that receives the built-ins; it has to come before the inserts.
    table.push();
    for (const auto& p : prototypes(texts.texts(language)[0])) {
        auto symbol = std::make_shared<BuiltIn>(nameOf(p), p.substr(p.find('(') + 1));
        // The map and the table receive the same pointer, so a code set on the symbol through the
        // table can be read here by the full prototype text.
        byKey[p] = symbol;
        table.insert(symbol);
    }
    return table;
}

TEST(BuiltInDeclarations, OperatorCodesPerLanguage) {
    std::map<std::string, std::shared_ptr<BuiltIn>> image;
    TSymbolTable imageTable = tableFor(EShLangImageKernel, image);
    relateBuiltInOperators(EShLangImageKernel, imageTable);
    // Runs before the lookups below, because operator[] on the map adds an empty pointer for an
    // unknown key and this loop would then dereference it. For the same reason the keys below must
    // match the declared text to the letter.
    for (const auto& [proto, symbol] : image) EXPECT_NE(symbol->op_, 0) << proto;  // every built-in is related
    // In image kernels sample and sampleLinear share one code, while the material table below
    // gives sample the code EOpSample.
    EXPECT_EQ(image["float4 sample(image4 s, float2 p)"]->op_, EOpSampleLinear);
    EXPECT_EQ(image["float4 sampleLinear(image4 s, float2 p)"]->op_, EOpSampleLinear);
    EXPECT_EQ(image["float4 sampleNearest(image4 s, float2 p)"]->op_, EOpSampleNearest);
    EXPECT_EQ(image["float2x2 matrixCompMult(float2x2 x, float2x2 y)"]->op_, EOpMul);
    EXPECT_EQ(image["bool2 lessThan(float2 x, float2 y)"]->op_, EOpLessThan);
    EXPECT_EQ(image["float mod(float x, float y)"]->op_, EOpMod);
    EXPECT_EQ(image["float3 smoothStep(float3 edge0, float3 edge1, float3 x)"]->op_, EOpSmoothStep);
    EXPECT_EQ(image["float2 pixelSize(image1 i)"]->op_, EOpPixelExtent);
    EXPECT_EQ(image["float log(float x)"]->op_, EOpLogE);
    EXPECT_EQ(image["float atan(float yOverX)"]->op_, EOpAtan);

    std::map<std::string, std::shared_ptr<BuiltIn>> material;
    TSymbolTable materialTable = tableFor(EShLangMaterialKernel, material);
    relateBuiltInOperators(EShLangMaterialKernel, materialTable);
    for (const auto& [proto, symbol] : material) EXPECT_NE(symbol->op_, 0) << proto;
    EXPECT_EQ(material["float3 sample(image3 s, float2 p)"]->op_, EOpSample);
    EXPECT_EQ(material["float3 sample(image3 s, float2 p, _sample_option)"]->op_, EOpSample);

    // Names the level does not hold change nothing; other levels are left alone.
    std::map<std::string, std::shared_ptr<BuiltIn>> vertex;
    TSymbolTable vertexTable = tableFor(EShLangVertexKernel, vertex);
    // A second level on top of the built-ins, holding a function that is also named sin. Its code
    // must stay 0 while the built-in sin below it gets EOpSin.
    vertexTable.push();
    auto user = std::make_shared<BuiltIn>("sin", "vf3;");
    vertexTable.insert(user);
    relateBuiltInOperators(EShLangVertexKernel, vertexTable);
    EXPECT_EQ(user->op_, 0);
    EXPECT_EQ(vertex["float sin(float x)"]->op_, EOpSin);
}

}  // namespace
}  // namespace Qor::Kernforge::test
