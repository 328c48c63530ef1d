// The IR value type family: creation, kind predicates, equality, IR text, class ids, the
// fields each class writes into the object graph, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ImageRefType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/type/StructType.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using TypePtr = std::shared_ptr<Type>;

// Gives the checked IR text, and also labels the types in failure messages.
std::string text(const Type& t) {
    std::ostringstream os;
    t.serialize(os, SerializationContext::create());
    return os.str();
}

// Returns the base pointer so that scalars can stand beside the other kinds in tables and field
// lists. Each call makes a new object, so tests that expect equality compare structure and not
// addresses.
TypePtr atomic(AtomicType::PrimitiveType k) { return AtomicType::create(k); }
TypePtr fl() { return atomic(AtomicType::Float); }
TypePtr in() { return atomic(AtomicType::Int); }

// Every predicate by name, so a table can say which must be true.
const std::vector<std::pair<std::string, std::function<bool(const Type&)>>>& predicates() {
    // The names are keys: KindCase::trueQueries is matched against them as strings, so both places
    // need the same spelling. A predicate added here is checked against every row of kinds(), and
    // the rows for which it holds must then list it.
    static const std::vector<std::pair<std::string, std::function<bool(const Type&)>>> p = {
        {"isArray", [](const Type& t) { return t.isArray(); }},
        {"isAtomic", [](const Type& t) { return t.isAtomic(); }},
        {"isAtomicBool", [](const Type& t) { return t.isAtomicBool(); }},
        {"isAtomicFloat", [](const Type& t) { return t.isAtomicFloat(); }},
        {"isAtomicInt", [](const Type& t) { return t.isAtomicInt(); }},
        {"isImage", [](const Type& t) { return t.isImage(); }},
        {"isImageRef", [](const Type& t) { return t.isImageRef(); }},
        {"isMatrix", [](const Type& t) { return t.isMatrix(); }},
        {"isRegion", [](const Type& t) { return t.isRegion(); }},
        {"isString", [](const Type& t) { return t.isString(); }},
        {"isStruct", [](const Type& t) { return t.isStruct(); }},
        {"isVector", [](const Type& t) { return t.isVector(); }},
        {"isVectorBool", [](const Type& t) { return t.isVectorBool(); }},
        {"isVectorFloat", [](const Type& t) { return t.isVectorFloat(); }},
        {"isVectorInt", [](const Type& t) { return t.isVectorInt(); }},
        {"isVoid", [](const Type& t) { return t.isVoid(); }},
    };
    return p;
}

// One row describes one kind of type. make builds a new object at each call, which the equality
// test relies on, and trueQueries lists the predicates that must hold; those left out must be
// false.
struct KindCase {
    std::string name;
    std::function<TypePtr()> make;
    std::string text;
    int32_t classId;
    std::set<std::string> trueQueries;
};

// Each row needs a text of its own, since the equality test takes equal text to mean equal type.
// Boundary shapes have rows too: an open array of dimension 0, and a one-element vector, which
// prints as float-1 and answers as a vector, not as an atomic.
const std::vector<KindCase>& kinds() {
    static const std::vector<KindCase> k = {
        {"bool", [] { return atomic(AtomicType::Bool); }, "bool", 51, {"isAtomic", "isAtomicBool"}},
        {"float", fl, "float", 51, {"isAtomic", "isAtomicFloat"}},
        {"int", in, "int", 51, {"isAtomic", "isAtomicInt"}},
        {"sampleOption", [] { return atomic(AtomicType::SampleOption); }, "_sample_option", 51, {"isAtomic"}},
        {"array", [] { return ArrayType::create(fl(), 4); }, "[4 x float]", 50, {"isArray"}},
        {"openArray", [] { return ArrayType::create(fl(), 0); }, "[0 x float]", 50, {"isArray"}},
        {"nestedArray", [] { return ArrayType::create(ArrayType::create(in(), 2), 3); }, "[3 x [2 x int]]", 50, {"isArray"}},
        {"image1", [] { return ImageType::create(1); }, "image-1", 53, {"isImage"}},
        {"image4", [] { return ImageType::create(4); }, "image-4", 53, {"isImage"}},
        {"imageRef", [] { return ImageRefType::create(); }, "imageRef", 52, {"isImageRef"}},
        {"region", [] { return RegionType::create(); }, "region", 55, {"isRegion"}},
        {"matrix2x3", [] { return MatrixType::create(2, 3); }, "float-2-3", 54, {"isMatrix"}},
        {"float4", [] { return VectorType::create(AtomicType::Float, 4); }, "float-4", 59, {"isVector", "isVectorFloat"}},
        {"float1", [] { return VectorType::create(AtomicType::Float, 1); }, "float-1", 59, {"isVector", "isVectorFloat"}},
        {"bool2", [] { return VectorType::create(AtomicType::Bool, 2); }, "bool-2", 59, {"isVector", "isVectorBool"}},
        {"int3", [] { return VectorType::create(AtomicType::Int, 3); }, "int-3", 59, {"isVector", "isVectorInt"}},
        {"struct", [] { return StructType::create({VectorType::create(AtomicType::Float, 4), in()}); }, "{float-4, int}", 57, {"isStruct"}},
        {"struct1", [] { return StructType::create({in()}); }, "{int}", 57, {"isStruct"}},
        {"string", [] { return StringType::create(); }, "string", 56, {"isString"}},
        {"void", [] { return VoidType::create(); }, "void", 60, {"isVoid"}},
    };
    return k;
}

// Runs each row through text, class id, predicates and the self link. shared_from_this() throws
// std::bad_weak_ptr when no shared pointer owns the object, so create() has to hand the object
// over to one.
TEST(TypeFamily, EachKindPrintsAnswersAndNamesItsClass) {
    for (const KindCase& c : kinds()) {
        SCOPED_TRACE(c.name);
        const TypePtr t = c.make();
        EXPECT_EQ(text(*t), c.text);
        EXPECT_EQ(t->binaryClassId(), c.classId);
        // The whole list is walked, not just the expected names, so a predicate that wrongly
        // answers true fails as well. For float-4, isVector and isVectorFloat must hold while
        // isAtomicFloat must not.
        for (const auto& [name, query] : predicates())
            EXPECT_EQ(query(*t), c.trueQueries.count(name) == 1) << name;
        // The self link is bound: the object hands out a pointer sharing ownership.
        EXPECT_EQ(t->shared_from_this(), t);
    }
}

TEST(TypeFamily, EqualityIsStructuralAcrossObjectsAndKinds) {
    // Each kind equals a fresh object of the same description and no other kind.
    const auto& k = kinds();
    // Compares each row with every row, itself included, which covers both operand orders of each
    // pair.
    for (std::size_t i = 0; i < k.size(); ++i) {
        const TypePtr a = k[i].make();
        for (std::size_t j = 0; j < k.size(); ++j) {
            const TypePtr b = k[j].make();
            // The text serves as the expected answer: float-4 and float-1 differ in text and so
            // must be unequal, while two builds of the same row must be equal.
            const bool same = k[i].text == k[j].text;
            EXPECT_EQ(*a == *b, same) << k[i].name << " vs " << k[j].name;
            EXPECT_EQ(*a != *b, !same) << k[i].name << " vs " << k[j].name;
            // On the diagonal both objects came from the same maker and are alive together, so
            // different addresses prove that create() built two objects.
            if (i == j) {
                EXPECT_NE(a.get(), b.get()) << "no interning: " << k[i].name;
            }
        }
    }
}

// Most pairs differ in one respect, such as a dimension, the element type, the field order or the
// field count, so a comparison that skips that part is caught. Others set a type against a near
// relative: float-1 against float, {float} against float, and an array of 4 floats against a
// vector of 4.
TEST(TypeFamily, EqualityLooksAtEveryField) {
    const std::vector<std::pair<TypePtr, TypePtr>> unequal = {
        {MatrixType::create(2, 3), MatrixType::create(3, 2)},
        {VectorType::create(AtomicType::Float, 3), VectorType::create(AtomicType::Float, 4)},
        {VectorType::create(AtomicType::Float, 3), VectorType::create(AtomicType::Int, 3)},
        {ArrayType::create(fl(), 4), ArrayType::create(fl(), 5)},
        {ArrayType::create(fl(), 4), ArrayType::create(in(), 4)},
        {ArrayType::create(fl(), 4), VectorType::create(AtomicType::Float, 4)},
        {VectorType::create(AtomicType::Float, 1), fl()},
        {ImageType::create(3), ImageType::create(4)},
        {ImageType::create(1), ImageRefType::create()},
        {StructType::create({fl(), in()}), StructType::create({in(), fl()})},
        {StructType::create({fl(), in()}), StructType::create({fl()})},
        {StructType::create({fl()}), fl()},
        {VoidType::create(), StringType::create()},
    };
    // Both directions are tested because the left operand's class decides which operator== runs.
    // An array against a vector goes through the array's comparison first and the vector's second.
    for (const auto& [a, b] : unequal) {
        EXPECT_FALSE(*a == *b) << text(*a) << " vs " << text(*b);
        EXPECT_FALSE(*b == *a) << text(*b) << " vs " << text(*a);
    }
}

TEST(TypeFamily, Accessors) {
    // Columns come first in create(). A matrix of 2 columns and 3 rows has rows of 2 elements and
    // columns of 3, so rowType() is float-2 and columnType() is float-3.
    auto m = MatrixType::create(2, 3);
    EXPECT_EQ(m->columnDim(), 2u);
    EXPECT_EQ(m->rowDim(), 3u);
    EXPECT_TRUE(m->elementType()->isAtomicFloat());
    EXPECT_EQ(text(*m->rowType()), "float-2");
    EXPECT_EQ(text(*m->columnType()), "float-3");

    auto element = AtomicType::create(AtomicType::Int);
    auto v = VectorType::create(element, 3);
    EXPECT_EQ(v->elementType(), element);  // shared, not copied
    EXPECT_EQ(v->vectorDim(), 3u);
    EXPECT_FALSE(v->isAtomicFloat());

    // Dimension 0 is accepted for arrays and means that the size is open, which hasFixedSize()
    // reports. Vectors refuse 0.
    auto a = ArrayType::create(element, 0);
    EXPECT_FALSE(a->hasFixedSize());
    EXPECT_TRUE(ArrayType::create(element, 2)->hasFixedSize());
    EXPECT_EQ(a->arrayDim(), 0u);

    // The caller's list is emptied after creation to show that the structure does not depend on
    // it. The field objects themselves are shared: fields()[1] is the same pointer as v.
    StructType::Fields fields{element, v};
    auto s = StructType::create(fields);
    fields.clear();  // the structure keeps its own list
    EXPECT_EQ(s->numFields(), 2u);
    EXPECT_EQ(s->fields()[1], v);

    auto so = AtomicType::create(AtomicType::SampleOption);
    EXPECT_TRUE(so->isAtomicSampleOption());
    EXPECT_EQ(so->primitiveType(), AtomicType::SampleOption);
    EXPECT_EQ(ImageType::create(3)->channelCount(), 3u);
}

TEST(TypeFamily, CopiesCopyFieldsAndStartWithoutSelfLink) {
    auto v = VectorType::create(AtomicType::Float, 2);
    // Copying carries over the fields, so both vectors point to one element object. The self link
    // is not copied, as std::enable_shared_from_this prescribes: this copy lives on the stack with
    // no shared owner, its weak pointer is expired, and shared_from_this() on it would throw.
    VectorType copy(*v);
    EXPECT_TRUE(copy == *v);
    EXPECT_EQ(copy.elementType(), v->elementType());
    EXPECT_TRUE(copy.weak_from_this().expired());
}

TEST(TypeFamily, RefusalsCarryTheirTextsAndLeakNothing) {
    // Each call breaks one rule, except MatrixType::create(0, 0), which breaks two and must report
    // the columns, fixing the order of those checks. The arguments are built inside the lambdas,
    // so their blocks are allocated after the count is taken and belong to what must be released.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { MatrixType::create(0, 0); }, "columnCount > 0"},
        {[] { MatrixType::create(2, 0); }, "rowCount > 0"},
        {[] { VectorType::create(AtomicType::Float, 0); }, "Vector dimension must be > 0"},
        {[] { VectorType::create(std::shared_ptr<AtomicType>(), 2); }, "Element type of vector type must be non-NULL"},
        {[] { StructType::create({}); }, "Empty structures not permitted"},
        {[] { StructType::create({fl(), VoidType::create()}); }, "Fields cannot be voids"},
        {[] { StructType::create({fl(), nullptr}); }, "Field type of structure type must be non-NULL"},
        {[] { ArrayType::create(nullptr, 2); }, "Element type of array type must be non-NULL"},
        {[] { ArrayType::create(VoidType::create(), 2); }, "Cannot have an array of voids"},
        {[] { ImageType::create(0); }, "channelCount must be > 0"},
    };
    for (const auto& [call, expected] : cases) {
        // Counted afresh for each case, so that one case's result does not depend on the blocks
        // left by another.
        const std::size_t before = Memory::liveBlocks(kMemoryTypeObject);
        try {
            call();
            // Records a failure without throwing or returning, so the block count below is still
            // compared and the remaining cases still run.
            ADD_FAILURE() << "not refused: " << expected;
        } catch (const InternalException& e) {
            EXPECT_EQ(e.text(), expected);
            // The exception carries the source path of the refusal. Requiring "type/" in it shows
            // that the check fired in the type sources and not in some deeper layer.
            EXPECT_NE(std::string(e.file()).find("type/"), std::string::npos);
        }
        // By now the exception has unwound the call, so the arguments and any partly built type
        // must have given back their blocks.
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before) << expected;
    }
}

TEST(TypeFamily, TypesLiveInTaggedMemoryUntilTheLastPointerGoes) {
    const std::size_t before = Memory::liveBlocks(kMemoryTypeObject);
    {
        // The structure owns its fields and the vector owns its element, so dropping the single
        // pointer s at the end of the scope has to release the whole chain and bring the count
        // back.
        auto s = StructType::create({VectorType::create(AtomicType::Float, 2), fl()});
        EXPECT_GT(Memory::liveBlocks(kMemoryTypeObject), before);
    }
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), before);
}

// The entries each class writes, decoded from a one-object graph: the object's own fields
// follow the 27-byte header and the class-id and object-id bytes.
std::vector<uint8_t> graph(const Type& t) {
    // A new writer for each call starts object ids at 0 and takes its bases from this type alone,
    // so the expected bytes depend on nothing written before. finalize() has to come before
    // bytes(), which is refused on an open writer.
    ObjectGraphWriter w;
    t.persistToObjectGraphWriter(w);
    w.finalize();
    return std::vector<uint8_t>(w.bytes().begin(), w.bytes().end());
}

TEST(TypeFamily, ObjectGraphFieldsPerClass) {
    // Matrix 2 x 3: class 54 (base 54), object 0, ints 2 and 3 (base 2).
    std::vector<uint8_t> m = graph(*MatrixType::create(2, 3));
    // Four one-byte entries follow the header: class id, object id and two ints. No element object
    // appears, since a matrix writes just its dimensions. The assertion stops the test here on a
    // wrong size, before the bytes are indexed.
    ASSERT_EQ(m.size(), 27u + 4u);
    // The pairs start at offsets 1, 6, 11, 16 and 21, each a width byte and four base bytes. The
    // int base thus fills offsets 12 to 15, and 12 + 3 is its lowest byte.
    EXPECT_EQ(m[12 + 3], 2);  // int base
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 27, m.end()), (std::vector<uint8_t>{0, 0, 0, 1}));

    // Structure {int, float-2}: class 57, object 0, int 2 (count), class 51, object 1,
    // enum 2, class 59, object 2, int 2, class 51, object 3, enum 1.
    auto s = StructType::create({in(), VectorType::create(AtomicType::Float, 2)});
    std::vector<uint8_t> b = graph(*s);
    // The same offsets apply here: the class-id base occupies 2 to 5 and the enum base 17 to 20.
    // Checking the lowest byte is enough for values this small.
    EXPECT_EQ(b[2 + 3], 51);   // class-id base
    EXPECT_EQ(b[17 + 3], 1);   // enum base
    // Entry by entry, after subtracting the bases: 57 - 51 = 6, object 0, count 2 - 2 = 0; then 51
    // - 51 = 0, object 1, enum 2 - 1 = 1; then 59 - 51 = 8, object 2, dimension 0; then 0, object
    // 3, enum 0.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 27, b.end()),
              (std::vector<uint8_t>{6, 0, 0, 0, 1, 1, 8, 2, 0, 0, 3, 0}));

    // Array of an image type: count, then the image in full; a second array holding the same
    // image object refers to it; an equal but distinct image object is written in full.
    auto image = ImageType::create(3);
    // a1 and a2 are equal but separate arrays around one image object; a3 has an equal image of
    // its own. Only the shared image can lead to a reference.
    auto a1 = ArrayType::create(image, 5);
    auto a2 = ArrayType::create(image, 5);
    auto a3 = ArrayType::create(ImageType::create(3), 5);
    ObjectGraphWriter w;
    // The three arrays go into one writer with no common root, so ids run on: a1 is 0, its image
    // 1, a2 is 2, a3 is 3 and its image 4. The size 5 is stored as 5 - 3 = 2 and the channel count
    // 3 as 0.
    a1->persistToObjectGraphWriter(w);
    a2->persistToObjectGraphWriter(w);
    a3->persistToObjectGraphWriter(w);
    w.finalize();
    // class ids 50, 53 and the reference's 0 (base 0); ints 5 and 3 (base 3).
    EXPECT_EQ(std::vector<uint8_t>(w.bytes().begin() + 27, w.bytes().end()),
              (std::vector<uint8_t>{50, 0, 2, 53, 1, 0, 50, 2, 2, 0, 1, 50, 3, 2, 53, 4, 0}));

    // Field-less classes write only their header.
    for (const TypePtr& t : {TypePtr(StringType::create()), TypePtr(VoidType::create()),
                             TypePtr(RegionType::create()), TypePtr(ImageRefType::create())})
        EXPECT_EQ(graph(*t).size(), 29u) << text(*t);
}

TEST(SampleOptions, WordsPerField) {
    // Every word is followed by a space, the last one too. A field whose bits match no word is
    // left out without an error: 0x03000000 loses the first word and keeps the other three, and
    // 0xF3FF00FF prints just "2D ". That literal exceeds the int32_t range, hence the cast.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0x00000000, "nearest mipdisable clamp 2D "},
        {0x01010000, "linear mipdisable repeat 2D "},
        {0x20000000, "nearest miplinear clamp 2D "},
        {0x10000100, "nearest mipnearest clamp cube "},
        {0x00000200, "nearest mipdisable clamp 3D "},
        {0x03000000, "mipdisable clamp 2D "},
        {static_cast<int32_t>(0xF3FF00FF), "2D "},
        {0x000000FF, "nearest mipdisable clamp 2D "},  // bits outside the fields carry nothing
    };
    for (const auto& [value, words] : cases) {
        std::ostringstream os;
        printSampleOptions(os, value);
        // std::hex affects only the failure message; the text under test was produced in its own
        // stream.
        EXPECT_EQ(os.str(), words) << std::hex << value;
    }
}

}  // namespace
}  // namespace Qor::Kernforge
