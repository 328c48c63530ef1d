// The kernel analysis' parameter records: fields, printed form and name order.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "framework/kernforge/backend_utils/ParameterData.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
namespace {

using G = GlintworkType;

// Streams the record through its own operator<<, so PrintedForm checks exactly what logging a
// record would give.
std::string printed(const ParameterData& p) {
    std::ostringstream os;
    os << p;
    return os.str();
}

TEST(ParameterData, FieldsAndCopies) {
    // The sampler argument is left out here, and the record must then report NotSampled.
    ParameterData p("src", "", G(G::Image4), 12, EvqGlobalInputImage);
    EXPECT_EQ(p.samplerType(), ParameterData::NotSampled);
    EXPECT_EQ(p.id(), 12);
    EXPECT_EQ(p.qualifier(), EvqGlobalInputImage);
    EXPECT_EQ(p.type(), G(G::Image4));

    p.setAliasedName("img");
    p.setSamplerType(ParameterData::SampleLinear);
    // Taken after both setters have run, so the copy has to carry the changed fields and not only
    // the constructor arguments.
    const ParameterData copy(p);
    EXPECT_EQ(copy.aliasedName(), "img");
    EXPECT_EQ(copy.samplerType(), ParameterData::SampleLinear);

    // Name and sampler type differ from those of p, so the checks after the assignment pass only
    // if both were replaced.
    ParameterData assigned("x", "", G(G::Float), 0, EvqLocal, ParameterData::SampleNearest);
    assigned = p;
    EXPECT_EQ(assigned.name(), "src");
    EXPECT_EQ(assigned.samplerType(), ParameterData::SampleLinear);
}

TEST(ParameterData, PrintedForm) {
    EXPECT_EQ(printed(ParameterData("amount", "", G(G::Float), 3, EvqGlobalParameter)),
              "amount  float  EvqGlobalParameter");
    // The quoted alias appears only when it is not empty, and the id (4 here) is not printed at
    // all.
    EXPECT_EQ(printed(ParameterData("src", "image0", G(G::Image3), 4, EvqGlobalInputImage)),
              "src a.k.a. \"image0\"  image3  EvqGlobalInputImage");
    EXPECT_EQ(printed(ParameterData("weights", "", G(G::Float4, 9), 5, EvqGlobalDependent)),
              "weights  float4[9]  EvqGlobalDependent");
}

TEST(ParameterData, NameOrderOfSharedRecords) {
    using Set = std::set<std::shared_ptr<ParameterData>, ParameterData::NameLess>;
    Set set;
    // The second "b" is neither less nor greater than the first, so the set drops it; 'B' sorts
    // before 'a' because upper-case letters have smaller byte values.
    for (const char* name : {"b", "B", "a", "b"})
        set.insert(makeShared<ParameterData>(name, "", G(G::Float), 0, EvqLocal));
    std::string order;
    for (const auto& p : set) order += p->name();
    EXPECT_EQ(order, "Bab");  // byte-wise, and one record per name

    const auto p = makeShared<ParameterData>("a", "", G(G::Float), 0, EvqLocal);
    try {
        // The comparator refuses a null record with an exception instead of giving it a place in
        // the order.
        ParameterData::NameLess()(p, nullptr);
        ADD_FAILURE() << "an empty record was ordered";
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), "pThing1 && pThing2");
    }
}

}  // namespace
}  // namespace Qor::Kernforge
