// Kernel and parameter metadata as IR metadata entries: every parameter value type becomes its
// module constant, lists keep their order and current values, and value types without a
// constant form are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/IRMetadataUtils.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/tidewire/Parameter.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::textOf;

// gtest builds a new fixture for each test, so the module below is not shared between tests.
class IRMetadata : public test::IRTest {
protected:
    // T is deduced from the argument, so the C++ type a caller writes picks the conversion under
    // test. The label is checked on each call as well.
    template <typename T>
    std::string constantOf(const T& value) {
        auto entry = makeMetadataEntry(Tidewire::Parameter<T>::create(value, "p"), module);
        EXPECT_EQ(entry.metadataLabel(), "p");
        // An entry without a value comes back as a text that matches no expected constant, so the
        // comparison fails readably instead of dereferencing null.
        return entry.value() ? textOf(*entry.value()) : std::string("<none>");
    }
    std::shared_ptr<Module> module = Module::create(Module::ImagePerPixel, "m");
};

TEST_F(IRMetadata, EveryValueTypeBecomesItsConstant) {
    // Only a few elements are set; the expected texts also need a default-constructed matrix to be
    // zero everywhere else.
    float2x2 m2;
    m2(0, 1) = 5.f;
    float3x3 m3;
    for (int i = 0; i < 3; ++i) m3(i, i) = float(i + 1);
    float4x4 m4;
    m4(3, 0) = 0.25f;
    // The QorString is spelled out because a bare literal would deduce T as a char array.
    EXPECT_EQ(constantOf(QorString("sRGB")), "const(string, \"sRGB\")");
    EXPECT_EQ(constantOf(QorString()), "const(string, \"\")");
    EXPECT_EQ(constantOf(2.5f), "const(float, 2.5)");
    EXPECT_EQ(constantOf(true), "const(bool, true)");
    EXPECT_EQ(constantOf(int32_t(-3)), "const(int, -3)");
    EXPECT_EQ(constantOf(float2(1.f, 2.f)), "const(float-2, (1, 2))");
    EXPECT_EQ(constantOf(float3(1.f, 2.f, 3.f)), "const(float-3, (1, 2, 3))");
    EXPECT_EQ(constantOf(float4(1.f, 2.f, 3.f, 4.f)), "const(float-4, (1, 2, 3, 4))");
    EXPECT_EQ(constantOf(bool2(true, false)), "const(bool-2, (true, false))");
    EXPECT_EQ(constantOf(bool3(false, true, false)), "const(bool-3, (false, true, false))");
    EXPECT_EQ(constantOf(bool4(true, true, false, true)), "const(bool-4, (true, true, false, true))");
    EXPECT_EQ(constantOf(int2(1, 2)), "const(int-2, (1, 2))");
    EXPECT_EQ(constantOf(int3(1, 2, 3)), "const(int-3, (1, 2, 3))");
    EXPECT_EQ(constantOf(int4(1, 2, 3, 4)), "const(int-4, (1, 2, 3, 4))");
    // Sequence i of the literal holds the elements (i, 0) to (i, n-1).
    EXPECT_EQ(constantOf(m2), "const(float-2-2, ((0, 5), (0, 0)))");
    EXPECT_EQ(constantOf(m3), "const(float-3-3, ((1, 0, 0), (0, 2, 0), (0, 0, 3)))");
    // Element (3, 0) comes first in the last sequence. Swapped indices would put 0.25 last in the
    // first sequence, which the diagonal m3 could not reveal.
    EXPECT_EQ(constantOf(m4), "const(float-4-4, ((0, 0, 0, 0), (0, 0, 0, 0), (0, 0, 0, 0), (0.25, 0, 0, 0)))");
}

TEST_F(IRMetadata, ListsKeepOrderAndCurrentValues) {
    // Created with 1 and then set to 7, so the converted entry shows which of the two values was
    // read.
    auto b = Tidewire::Parameter<int32_t>::create(1, "b");
    b->setValue(7);
    ParserMetadataEntries entries{ParserMetadataEntry(Tidewire::Parameter<float>::create(0.5f, "a")),
                                  ParserMetadataEntry(b),
                                  ParserMetadataEntry(Tidewire::Parameter<QorString>::create("x", "c"))};
    const MetadataEntries converted = makeMetadataEntries(entries, module);
    // Fatal on a mismatch, because the lines below index up to element 2.
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted[0].metadataLabel(), "a");
    EXPECT_EQ(converted[1].metadataLabel(), "b");
    EXPECT_EQ(textOf(*converted[1].value()), "const(int, 7)") << "the current value, not the default";
    EXPECT_EQ(converted[2].metadataLabel(), "c");
    EXPECT_TRUE(makeMetadataEntries({}, module).empty());
}

TEST_F(IRMetadata, ValueTypesWithoutConstantFormAreRefused) {
    // The expected "false" is the text of the failed check, not a boolean result.
    EXPECT_EQ(failureOf([&] { makeMetadataEntry(Tidewire::Parameter<unsigned int>::create(3u, "u"), module); }), "false");
    // The float entry could be converted alone; the sequence after it makes the whole call fail,
    // so a caller gets no partial list.
    EXPECT_EQ(failureOf([&] {
                  makeMetadataEntries({ParserMetadataEntry(Tidewire::Parameter<float>::create(1.f, "ok")),
                                       ParserMetadataEntry(Tidewire::Parameter<Tidewire::FloatSequence>::create(
                                           Tidewire::FloatSequence{1.f}, "fs"))},
                                      module);
              }),
              "false");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
