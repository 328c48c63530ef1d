/*
 * Builds the prototype text that declares the kernel languages' built-in functions, and separately
 * ties those function names to tree operators. Small appenders write prototypes into one growing
 * string, the section functions combine them, and BuiltInTexts::assemble joins the sections into
 * the text for each language. relateBuiltInOperators hands pairs of name and operator to a symbol
 * table. The two halves meet only through the function name, so a function added to a text needs a
 * row with the same spelling to get its operator.
 */
#include "framework/kernforge/parser/BuiltInDeclarations.h"

#include <initializer_list>

#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/SymbolTable.h"

namespace Qor::Kernforge {

namespace {

const char* const kGenTypes[] = {"float", "float2", "float3", "float4"};
// Leaves out "float" on purpose: the overloads that mix a vector with a scalar would otherwise
// repeat the all-float prototype, which is written separately or comes from kGenTypes.
const char* const kTTypes[] = {"float2", "float3", "float4"};
const char* const kSizes[] = {"2", "3", "4"};

struct Param {
    std::string type;
    const char* name;  // empty: an unnamed parameter
};

// Appends "result name(type p, ...);".
void proto(std::string& out, const std::string& result, const char* name, std::initializer_list<Param> params) {
    out += result;
    out += ' ';
    out += name;
    out += '(';
    bool first = true;
    for (const Param& p : params) {
        if (!first) out += ", ";
        first = false;
        out += p.type;
        if (p.name[0] != '\0') {
            out += ' ';
            out += p.name;
        }
    }
    out += ");";
}

// genType f(genType x) for the four float types.
void unaryGen(std::string& out, const char* name) {
    for (const char* g : kGenTypes) proto(out, g, name, {{g, "x"}});
}

// float f(float, float); T f(T, float); T f(T, T)
void scalarOrVector2(std::string& out, const char* name) {
    proto(out, "float", name, {{"float", "x"}, {"float", "y"}});
    for (const char* t : kTTypes) proto(out, t, name, {{t, "x"}, {"float", "y"}});
    for (const char* t : kTTypes) proto(out, t, name, {{t, "x"}, {t, "y"}});
}

// The order matters: the first five entries are the image types, and the "dod" loop relies on that
// by stopping at index 5.
const char* const kImageParams[] = {"image1", "image2", "image3", "image4", "imageRef", "float", "float2", "float3", "float4"};

// The two arrays run in parallel, so the channel count of the image decides the width of the
// result: image3 gives float3.
void imageSampling(std::string& out, const char* name, bool withOption) {
    const char* results[] = {"float", "float2", "float3", "float4"};
    const char* images[] = {"image1", "image2", "image3", "image4"};
    for (int i = 0; i < 4; ++i) {
        if (withOption)
            proto(out, results[i], name, {{images[i], "s"}, {"float2", "p"}, {"_sample_option", ""}});
        else
            proto(out, results[i], name, {{images[i], "s"}, {"float2", "p"}});
    }
}

}  // namespace

// Holds what every language gets, written as a single line with a newline at its end, so a section
// appended after it starts on a line of its own.
std::string commonBuiltInDeclarations() {
    std::string s;
    for (const char* f : {"radians", "degrees", "sin", "cos", "tan"}) unaryGen(s, f);
    for (const char* g : kGenTypes) proto(s, g, "pow", {{g, "x"}, {g, "y"}});
    for (const char* f : {"exp", "log", "exp2", "log2", "sqrt", "inverseSqrt", "abs", "sign", "floor", "ceil", "fract"})
        unaryGen(s, f);
    for (const char* f : {"mod", "min", "max"}) scalarOrVector2(s, f);

    proto(s, "float", "clamp", {{"float", "x"}, {"float", "minVal"}, {"float", "maxVal"}});
    for (const char* t : kTTypes) proto(s, t, "clamp", {{t, "x"}, {"float", "minVal"}, {"float", "maxVal"}});
    for (const char* t : kTTypes) proto(s, t, "clamp", {{t, "x"}, {t, "minVal"}, {t, "maxVal"}});

    proto(s, "float", "mix", {{"float", "x"}, {"float", "y"}, {"float", "a"}});
    for (const char* t : kTTypes) proto(s, t, "mix", {{t, "x"}, {t, "y"}, {"float", "a"}});
    for (const char* t : kTTypes) proto(s, t, "mix", {{t, "x"}, {t, "y"}, {t, "a"}});

    for (const char* g : kGenTypes) proto(s, g, "step", {{g, "edge"}, {g, "x"}});
    // Vectors only, since the loop before has already written step(float, float); the same holds
    // for smoothStep below.
    for (const char* t : kTTypes) proto(s, t, "step", {{"float", "edge"}, {t, "x"}});

    for (const char* g : kGenTypes) proto(s, g, "smoothStep", {{g, "edge0"}, {g, "edge1"}, {g, "x"}});
    for (const char* t : kTTypes) proto(s, t, "smoothStep", {{"float", "edge0"}, {"float", "edge1"}, {t, "x"}});

    for (const char* g : kGenTypes) proto(s, "float", "length", {{g, "x"}});
    for (const char* f : {"distance", "dot"})
        for (const char* g : kGenTypes) proto(s, "float", f, {{g, "x"}, {g, "y"}});
    proto(s, "float3", "cross", {{"float3", "x"}, {"float3", "y"}});
    unaryGen(s, "normalize");
    for (const char* m : {"float2x2", "float3x3", "float4x4"}) proto(s, m, "matrixCompMult", {{m, "x"}, {m, "y"}});

    // Writes componentwise comparisons whose bool result is as wide as the operands, for example
    // "bool3 lessThan(int3 x, int3 y);". Bool operands are included only on request, because they
    // can be tested for equality but have no order here. A name thus gets six prototypes, or nine
    // with bools.
    auto vectorRelation = [&](const char* name, bool withBool) {
        const char* kinds[] = {"float", "int", "bool"};
        for (int k = 0; k < (withBool ? 3 : 2); ++k)
            for (const char* n : kSizes) {
                const std::string operand = std::string(kinds[k]) + n;
                proto(s, std::string("bool") + n, name, {{operand, "x"}, {operand, "y"}});
            }
    };
    for (const char* f : {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual"}) vectorRelation(f, false);
    for (const char* f : {"equal", "notEqual"}) vectorRelation(f, true);
    for (const char* f : {"any", "all"})
        for (const char* n : kSizes) proto(s, "bool", f, {{std::string("bool") + n, "x"}});
    for (const char* n : kSizes) proto(s, std::string("bool") + n, "not", {{std::string("bool") + n, "x"}});

    proto(s, "float2", "outCoord", {});
    // Size and aspect ratio accept the plain float types as well as images, so these two loops run
    // over the whole list.
    for (const char* p : kImageParams) proto(s, "float2", "pixelSize", {{p, "i"}});
    for (const char* p : kImageParams) proto(s, "float", "pixelAspectRatio", {{p, "i"}});
    for (int i = 0; i < 5; ++i) proto(s, "region", "dod", {{kImageParams[i], "i"}});
    proto(s, "region", "nowhere", {});
    proto(s, "region", "everywhere", {});
    proto(s, "region", "transform", {{"float2x2", "m"}, {"region", "r"}});
    proto(s, "region", "transform", {{"float3x3", "m"}, {"region", "r"}});
    proto(s, "region", "union", {{"region", "a"}, {"region", "b"}});
    proto(s, "region", "intersect", {{"region", "a"}, {"region", "b"}});
    proto(s, "region", "inset", {{"region", "r"}, {"float2", "amount"}});
    proto(s, "region", "outset", {{"region", "r"}, {"float2", "amount"}});
    proto(s, "float4", "bounds", {{"region", "r"}});
    proto(s, "bool", "isEmpty", {{"region", "r"}});
    s += '\n';
    return s;
}

std::string imageSamplingBuiltInDeclarations() {
    std::string s;
    for (const char* f : {"sample", "sampleLinear", "sampleNearest"}) imageSampling(s, f, false);
    s += '\n';
    return s;
}

// Declares "sample" twice, with and without the trailing option, and has no "sampleLinear" or
// "sampleNearest".
std::string materialSamplingBuiltInDeclarations() {
    std::string s;
    imageSampling(s, "sample", false);
    imageSampling(s, "sample", true);
    s += '\n';
    return s;
}

std::string inverseTrigonometryBuiltInDeclarations() {
    std::string s;
    unaryGen(s, "asin");
    unaryGen(s, "acos");
    // Both forms of atan share one name: two arguments y and x, or their quotient alone.
    for (const char* g : kGenTypes) proto(s, g, "atan", {{g, "y"}, {g, "x"}});
    for (const char* g : kGenTypes) proto(s, g, "atan", {{g, "yOverX"}});
    s += '\n';
    return s;
}

// Fills the list of each language with one string. Clearing first makes a repeated call replace
// the texts and not declare everything twice. The material text has its own sampling section and
// no inverse trigonometry, and the vertex text is the common section alone.
void BuiltInTexts::assemble() {
    const std::string common = commonBuiltInDeclarations();
    const std::string imageFull = common + imageSamplingBuiltInDeclarations() + inverseTrigonometryBuiltInDeclarations();
    for (auto& list : lists_) list.clear();
    lists_[EShLangImageKernel].push_back(imageFull);
    lists_[EShLangKernelMetadata].push_back(imageFull);
    lists_[EShLangMaterialKernel].push_back(common + materialSamplingBuiltInDeclarations());
    lists_[EShLangVertexKernel].push_back(common);
    lists_[EShLangFunctionLibrary].push_back(imageFull);
    lists_[EShLangGeneralPurpose].push_back(imageFull);
}

namespace {

struct Relation {
    const char* name;
    BasicOperator op;
};

// One row per name, not per overload, so both forms of atan lead to EOpAtan. The rows cover the
// names of the common and inverse trigonometry sections; the sampling names are missing because
// their operator depends on the language. Names and operators need not look alike:
// "matrixCompMult" is EOpMul, and "equal" is EOpVectorEqual.
const Relation kRelations[] = {
    {"not", EOpVectorLogicalNot}, {"matrixCompMult", EOpMul}, {"mod", EOpMod},
    {"equal", EOpVectorEqual}, {"notEqual", EOpVectorNotEqual}, {"lessThan", EOpLessThan},
    {"greaterThan", EOpGreaterThan}, {"lessThanEqual", EOpLessThanEqual}, {"greaterThanEqual", EOpGreaterThanEqual},
    {"radians", EOpRadians}, {"degrees", EOpDegrees}, {"sin", EOpSin}, {"cos", EOpCos}, {"tan", EOpTan},
    {"asin", EOpAsin}, {"acos", EOpAcos}, {"atan", EOpAtan}, {"pow", EOpPow}, {"exp2", EOpExp2}, {"log", EOpLogE},
    {"exp", EOpExpE}, {"log2", EOpLog2}, {"sqrt", EOpSqrt}, {"inverseSqrt", EOpInverseSqrt}, {"abs", EOpAbs},
    {"sign", EOpSign}, {"floor", EOpFloor}, {"ceil", EOpCeil}, {"fract", EOpFract},
    {"min", EOpMin}, {"max", EOpMax}, {"clamp", EOpClamp}, {"mix", EOpMix}, {"step", EOpStep},
    {"smoothStep", EOpSmoothStep}, {"length", EOpLength}, {"distance", EOpDistance}, {"dot", EOpDot},
    {"cross", EOpCross}, {"normalize", EOpNormalize}, {"any", EOpAny}, {"all", EOpAll},
    {"pixelSize", EOpPixelExtent}, {"pixelAspectRatio", EOpPixelAspectRatio}, {"outCoord", EOpOutCoord},
    {"nowhere", EOpNowhere}, {"everywhere", EOpEverywhere}, {"transform", EOpTransform}, {"union", EOpUnion},
    {"intersect", EOpIntersect}, {"inset", EOpInset}, {"outset", EOpOutset}, {"bounds", EOpBounds},
    {"isEmpty", EOpIsEmpty}, {"dod", EOpDOD},
};
// Stops the build when a row is added or dropped without adjusting the count, a reminder to keep
// the table in step with the declarations.
static_assert(sizeof(kRelations) / sizeof(kRelations[0]) == 55);

}  // namespace

void relateBuiltInOperators(EShLanguage language, TSymbolTable& symbolTable) {
    // The table is applied whatever the language, so "asin", for one, is also passed on for
    // material kernels, whose text does not declare it.
    for (const Relation& r : kRelations) symbolTable.relateToOperator(r.name, r.op);
    // "sample" is the one name whose operator differs by language. Outside material kernels it
    // gets the same operator as "sampleLinear", so the two cannot be told apart by operator
    // afterwards.
    if (language == EShLangMaterialKernel) {
        symbolTable.relateToOperator("sample", EOpSample);
    } else {
        symbolTable.relateToOperator("sample", EOpSampleLinear);
        symbolTable.relateToOperator("sampleLinear", EOpSampleLinear);
        symbolTable.relateToOperator("sampleNearest", EOpSampleNearest);
    }
}

}  // namespace Qor::Kernforge
