// Every test of the program starts as the process starts: without the process-wide atom table,
// unless a test suite set the library up for its tests. Tests that drive the preprocessor on its
// own make the table (setting the preprocessor up makes a fresh one, finishing makes another);
// a test that found no table and leaves one behind has it released here, so that a later test
// that sets the library up does not find a table it did not make.
#include <gtest/gtest.h>

#include "framework/kernforge/parser/AtomTable.h"

namespace Qor::Kernforge::test {
namespace {

class AtomTableEachTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { existedAtStart_ = atomTableExists(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (!existedAtStart_ && atomTableExists()) releaseAtomTable();
    }
    bool existedAtStart_ = false;
};

// Appended before the tests run; the listener list owns it.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AtomTableEachTest);
    return true;
}();

}  // namespace
}  // namespace Qor::Kernforge::test
