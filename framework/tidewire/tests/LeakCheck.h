// Fixture base for the library's tests: every test must return all framework memory it took.
#pragma once

#include <gtest/gtest.h>

#include "outside/qor_core/Memory.h"

namespace tidewire_test {

class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = Qor::Memory::liveBlocks(Qor::kMemoryTypeObject); }
    void TearDown() override {
        EXPECT_EQ(Qor::Memory::liveBlocks(Qor::kMemoryTypeObject), before_) << "framework memory leaked";
    }

private:
    std::size_t before_ = 0;
};

}  // namespace tidewire_test
