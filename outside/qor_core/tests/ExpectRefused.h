// Test helper: a call must be refused with a Qor::InternalException carrying the given text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "outside/qor_core/Exceptions.h"

namespace Qor::test {

// Returns the file the exception was raised in (empty when nothing or something else was
// thrown), so a caller can check where a refusal came from.
inline std::string expectRefused(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "not refused: " << text;
    } catch (const InternalException& e) {
        EXPECT_EQ(e.text(), text);
        return e.file();
    }
    return {};
}

}  // namespace Qor::test
