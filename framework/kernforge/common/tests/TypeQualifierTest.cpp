/*
 * Checks the texts and write permissions of the type qualifiers, and which text constants the
 * shared library exports. A single table drives the checks for valid qualifiers, while values
 * outside it must throw from each of the four functions. The last test looks symbols up in the
 * loaded library by their mangled names, so it depends on symbol visibility in the build as well
 * as on the source.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sstream>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/common/TypeQualifierConstants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

// The enumerator text is what operator<< writes and the display text is what getQualifierString
// returns. Display texts are not unique: EvqConst and EvqFunctionParameterConst both give "const",
// so they cannot be mapped back to a qualifier.
struct QualifierCase {
    TypeQualifier q;
    const char* enumerator;
    const char* display;
    bool writableGlobal;
    bool writableArgument;
};

const QualifierCase kCases[] = {
    {EvqLocal, "EvqLocal", "local", false, false},
    {EvqMember, "EvqMember", "member", false, false},
    {EvqConst, "EvqConst", "const", false, false},
    {EvqGlobalParameter, "EvqGlobalParameter", "global parameter", false, false},
    {EvqGlobalDependent, "EvqGlobalDependent", "global dependent", true, false},
    {EvqGlobalInternal, "EvqGlobalInternal", "global internal", false, false},
    {EvqGlobalInputImage, "EvqGlobalInputImage", "input image", false, false},
    {EvqGlobalOutputPixel, "EvqGlobalOutputPixel", "output pixel", true, false},
    {EvqGlobalOutputFragment, "EvqGlobalOutputFragment", "output fragment", true, false},
    {EvqGlobalInputVertex, "EvqGlobalInputVertex", "input vertex", false, false},
    {EvqGlobalInterpolated, "EvqGlobalInterpolated", "interpolated", true, false},
    {EvqGlobalOutputVertex, "EvqGlobalOutputVertex", "output vertex", true, false},
    {EvqGlobalOutputClipSpacePosition, "EvqGlobalOutputClipSpacePosition", "output clipcoord", true, false},
    {EvqFunctionParameterIn, "EvqFunctionParameterIn", "in", false, false},
    {EvqFunctionParameterOut, "EvqFunctionParameterOut", "out", true, true},
    {EvqFunctionParameterInOut, "EvqFunctionParameterInOut", "inout", true, true},
    {EvqFunctionParameterConst, "EvqFunctionParameterConst", "const", false, false},
};

TEST(TypeQualifier, TextsAndWritability) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.enumerator);
        std::ostringstream s;
        s << c.q;
        EXPECT_EQ(s.str(), c.enumerator);
        EXPECT_STREQ(getQualifierString(c.q), c.display);
        EXPECT_EQ(isGlobalQualifierWritable(c.q), c.writableGlobal);
        EXPECT_EQ(isArgumentQualifierWritable(c.q), c.writableArgument);
    }
}

TEST(TypeQualifier, ValuesOutsideTheEnumerationAreRefused) {
    // The table has 17 rows, so 17 is the first value past the end when counting from 0; -1 covers
    // the other side.
    for (int32_t bad : {-1, 17, 1000}) {
        const auto q = TypeQualifier(bad);
        std::ostringstream s;
        EXPECT_THROW(s << q, InternalException);
        EXPECT_THROW(getQualifierString(q), InternalException);
        EXPECT_THROW(isGlobalQualifierWritable(q), InternalException);
        EXPECT_THROW(isArgumentQualifierWritable(q), InternalException);
    }
    // The loop has already shown that 17 throws; this block looks at the message, which must
    // contain the failed condition "false".
    try {
        getQualifierString(TypeQualifier(17));
    } catch (const InternalException& e) {
        EXPECT_NE(std::string(e.what()).find("false"), std::string::npos);
    }
}

// The words of the IR text are the library's exported constants, all but the sample-option
// words, which stay inside it.
TEST(TypeQualifier, TheTextWordsAreExportedButTheSampleOptionWords) {
    ASSERT_STREQ(TypeQualifierConstants::localString_, "local");  // the library is loaded
    // RTLD_NOLOAD yields a handle just when the library is already in the process, so the constant
    // read above has to come first.
    void* library = dlopen("libkernforge.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    // dlsym takes linker names, so namespaces and lengths are spelled out: 12localString_ is the
    // 12-character name localString_. Renaming a constant or its namespace changes these strings.
    for (const char* exported : {"_ZN3Qor9Kernforge22TypeQualifierConstants12localString_E",
                                 "_ZN3Qor9Kernforge22TypeQualifierConstants16clipCoordString_E",
                                 "_ZN3Qor9Kernforge13TypeConstants23sampleOptionTypeString_E",
                                 "_ZN3Qor9Kernforge2ir13GWIRConstants9constTag_E"})
        EXPECT_NE(dlsym(library, exported), nullptr) << exported;
    for (const char* hidden : {"_ZN3Qor9Kernforge21SampleOptionConstants14nearestString_E",
                               "_ZN3Qor9Kernforge17sampleOptionWordsEv"})
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
    // Gives back the reference taken by dlopen; RTLD_NOLOAD adds one too.
    dlclose(library);
}

}  // namespace
}  // namespace Qor::Kernforge
