/*
 * Checks the kernel value type against tables of expected results, one row per type or per type
 * and dimension, with each row run on the plain type and, for shapes, on an array of it too.
 * Refusals are expected as InternalException. The shape table samples each family instead of
 * listing all codes, and the reserved code has a test of its own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "framework/kernforge/glintwork/GlintworkType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using G = GlintworkType;

// Goes through the stream operator for whole types, so the array suffix is covered along with the
// name.
std::string print(const G& t) {
    std::ostringstream s;
    s << t;
    return s.str();
}

// Expected results for one basic type. The flags name the family, and the test applies them to the
// plain predicates and to their array counterparts.
struct ShapeCase {
    G::BasicType t;
    const char* name;
    uint32_t vectorDim;
    int32_t nElements;  // -1: asserts
    bool scalar, vector, matrix, image, region, pixel;
};

TEST(GlintworkType, BasicTypesNamesAndShapes) {
    const ShapeCase cases[] = {
        {G::Bool, "bool", 1, 1, true, false, false, false, false, false},
        {G::Int, "int", 1, 1, true, false, false, false, false, false},
        {G::Float, "float", 1, 1, true, false, false, false, false, true},
        {G::Bool2, "bool2", 2, 2, false, true, false, false, false, false},
        {G::Bool4, "bool4", 4, 4, false, true, false, false, false, false},
        {G::Int3, "int3", 3, 3, false, true, false, false, false, false},
        {G::Float2, "float2", 2, 2, false, true, false, false, false, true},
        {G::Float4, "float4", 4, 4, false, true, false, false, false, true},
        {G::Float2x2, "float2x2", 1, 4, false, false, true, false, false, false},
        {G::Float3x3, "float3x3", 1, 9, false, false, true, false, false, false},
        {G::Float4x4, "float4x4", 1, 16, false, false, true, false, false, false},
        {G::Image1, "image1", 1, -1, false, false, false, true, false, false},
        {G::Image4, "image4", 1, -1, false, false, false, true, false, false},
        {G::Region, "region", 1, 1, false, false, false, false, true, false},
        {G::Unknown, "unknown", 1, -1, false, false, false, false, false, false},
        {G::Void, "void", 1, 0, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The array size 3 should show up only in the printed suffix; the dimension and element
        // count must match the plain type.
        const G plain(c.t), array(c.t, 3);
        EXPECT_EQ(print(plain), c.name);
        EXPECT_EQ(print(array), std::string(c.name) + "[3]");
        EXPECT_EQ(plain.vectorDim(), c.vectorDim);
        EXPECT_EQ(array.vectorDim(), c.vectorDim);
        if (c.nElements < 0) {
            EXPECT_THROW(plain.nElements(), InternalException);
        } else {
            EXPECT_EQ(plain.nElements(), c.nElements);
            // An array of Float4 still gives 4 here, not 12, because the count covers one array
            // element.
            EXPECT_EQ(array.nElements(), c.nElements);
        }
        EXPECT_EQ(plain.isScalar(), c.scalar);
        EXPECT_EQ(array.isScalarArray(), c.scalar);
        EXPECT_EQ(plain.isVector(), c.vector);
        EXPECT_EQ(array.isVectorArray(), c.vector);
        EXPECT_EQ(plain.isMatrix(), c.matrix);
        EXPECT_EQ(array.isMatrixArray(), c.matrix);
        EXPECT_EQ(plain.isImage(), c.image);
        EXPECT_EQ(array.isImageArray(), c.image);
        EXPECT_EQ(plain.isRegion(), c.region);
        EXPECT_EQ(array.isRegionArray(), c.region);
        // The plain predicates must all be false for an array, whatever its basic type; only the
        // pixel check ignores the array flag.
        EXPECT_FALSE(array.isScalar() || array.isVector() || array.isMatrix() || array.isImage() || array.isRegion());
        EXPECT_EQ(plain.isAllowablePixelType(), c.pixel);
        EXPECT_EQ(array.isAllowablePixelType(), c.pixel);
        // Unknown and Void have printable names that the parser refuses, so printing and parsing
        // are not exact inverses.
        EXPECT_EQ(G::isValidType(c.name), c.t != G::Unknown && c.t != G::Void);
    }
}

TEST(GlintworkType, DefaultIsVoidAndNotAnArray) {
    const G g;
    EXPECT_EQ(print(g), "void");
    EXPECT_EQ(g.nElements(), 0);
    EXPECT_FALSE(g.isArray());
    // The stored size is 0 for a plain type, but asking for it raises instead of returning that 0.
    EXPECT_THROW(g.arraySize(), InternalException);
    EXPECT_EQ(G(G::Float, 4).arraySize(), 4);
}

TEST(GlintworkType, VectorAndMatrixFamilies) {
    // Void can mark a refusal because neither function ever returns it.
    struct Case {
        G::BasicType t;
        int32_t dim;
        G::BasicType vector;  // Void: asserts
        G::BasicType matrix;  // Void: asserts
    };
    // The input's own dimension is dropped and only its family counts: Float3x3 at dimension 2
    // gives Float2 and Float2x2. Int at 5 fails on the dimension, while Image1 at 1 fails on the
    // family.
    const Case cases[] = {
        {G::Float3x3, 2, G::Float2, G::Float2x2}, {G::Float4, 1, G::Float, G::Float},
        {G::Float, 4, G::Float4, G::Float4x4},    {G::Int, 3, G::Int3, G::Void},
        {G::Int4, 1, G::Int, G::Void},            {G::Bool2, 4, G::Bool4, G::Void},
        {G::Int, 5, G::Void, G::Void},            {G::Float, 0, G::Void, G::Void},
        {G::Image1, 1, G::Void, G::Void},         {G::Region, 2, G::Void, G::Void},
        {G::Void, 1, G::Void, G::Void},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t << " " << c.dim);
        if (c.vector == G::Void)
            EXPECT_THROW(G::getVectorType(c.t, c.dim), InternalException);
        else
            EXPECT_EQ(G::getVectorType(c.t, c.dim), c.vector);
        if (c.matrix == G::Void)
            EXPECT_THROW(G::getMatrixType(c.t, c.dim), InternalException);
        else
            EXPECT_EQ(G::getMatrixType(c.t, c.dim), c.matrix);
    }
}

TEST(GlintworkType, ColumnsAndElements) {
    EXPECT_EQ(G(G::Float3x3).columnCount(), 3);
    // An array of matrices is accepted here and gives the column of one matrix, without the array
    // flag. columnCount, checked next, takes plain matrices only.
    EXPECT_EQ(G(G::Float3x3, 2).columnType(), G(G::Float3));
    EXPECT_THROW(G(G::Float3x3, 2).columnCount(), InternalException);
    EXPECT_THROW(G(G::Float3).columnType(), InternalException);
    // Removing the array flag comes before any look at the basic type, which is why an image array
    // has an element type and a single image has none.
    EXPECT_EQ(G(G::Image2, 5).elementType(), G(G::Image2));
    EXPECT_EQ(G(G::Bool3).elementType(), G(G::Bool));
    EXPECT_EQ(G(G::Int4).elementType(), G(G::Int));
    EXPECT_EQ(G(G::Float4x4).elementType(), G(G::Float));
    EXPECT_EQ(G(G::Region).elementType(), G(G::Float));
    EXPECT_THROW(G(G::Float).elementType(), InternalException);
    EXPECT_THROW(G(G::Image1).elementType(), InternalException);
}

TEST(GlintworkType, NamesAndAliases) {
    // An alias is lost in parsing: pixel3 becomes Float3 and prints under that name.
    EXPECT_EQ(G::type("pixel3"), G(G::Float3));
    EXPECT_EQ(print(G::type("pixel3")), "float3");
    EXPECT_EQ(G::type("pixel1"), G(G::Float));
    EXPECT_EQ(G::type("float4x4"), G(G::Float4x4));
    // Names must match exactly, so a different case, a trailing space or an array suffix is enough
    // to be refused.
    for (const char* bad : {"void", "unknown", "float[3]", "Float", "float ", "", "pixel5", "float1"}) {
        EXPECT_FALSE(G::isValidType(bad)) << bad;
        EXPECT_THROW(G::type(bad), InternalException) << bad;
    }
}

TEST(GlintworkType, Equality) {
    EXPECT_NE(G(G::Float, 4), G(G::Float, 3));
    // An array of one element is not equal to the plain type, although both hold a single float.
    EXPECT_NE(G(G::Float), G(G::Float, 1));
    EXPECT_EQ(G(G::Float, 4), G(G::Float, 4));
    EXPECT_EQ(G(G::Int2), G(G::Int2));
    EXPECT_NE(G(G::Int2), G(G::Int3));
}

TEST(GlintworkType, ReservedCodePrintsNothing) {
    std::ostringstream s;
    // 20 falls on the empty entry inside the name table, while 23 and -1 lie just outside its two
    // ends.
    EXPECT_THROW(s << G::BasicType(20), InternalException);
    EXPECT_THROW(s << G::BasicType(23), InternalException);
    EXPECT_THROW(s << G::BasicType(-1), InternalException);
}

}  // namespace
}  // namespace Qor::Kernforge
