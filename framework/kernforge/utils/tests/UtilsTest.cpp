/*
 * Tests two independent helpers: the line-end conversion through a table of input and output
 * pairs, and the flag frames through sequences of pushes, changes and pops.
 */
#include <gtest/gtest.h>

#include "framework/kernforge/utils/LineEndingConvert.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge {
namespace {

TEST(LineEndingConvert, EveryLineEndBecomesOneLineFeed) {
    // "\n\r" gives two line feeds because only CR followed by LF is folded. The explicit lengths 6
    // and 5 keep the zero byte from ending the strings early.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\r\r\nb", "a\n\nb"},
        {"\n\r", "\n\n"},
        {"end\r", "end\n"},
        {"x\ny", "x\ny"},
        {std::string("n\0ul\r\n", 6), std::string("n\0ul\n", 5)},
        {"\xef\xbb\xbf\r\n", "\xef\xbb\xbf\n"},
    };
    for (const auto& [in, out] : cases) {
        const std::string result = LineEndingConvert::convertToPlatformLineEndings(in);
        EXPECT_EQ(result, out);
        // Folding can only shorten the text, so the space reserved for the input's size is enough.
        EXPECT_LE(result.size(), in.size());
    }
}

TEST(SerializationContext, FramesAndFlags) {
    auto c = SerializationContext::create();
    EXPECT_TRUE(c->isFlagSet(2));
    for (int32_t f : {1, 4, 8, 32, 64}) EXPECT_FALSE(c->isFlagSet(f)) << f;

    c->copyTopFrameAndPush();
    c->setFlag(4, true);
    EXPECT_TRUE(c->isFlagSet(4));
    EXPECT_TRUE(c->isFlagSet(2));
    c->popFrame();
    // Flag 4 was set on the pushed copy, so the frame below never had it.
    EXPECT_FALSE(c->isFlagSet(4));

    c->setFlag(1 | 8, true);
    EXPECT_TRUE(c->isFlagSet(1));
    EXPECT_TRUE(c->isFlagSet(8));
    EXPECT_TRUE(c->isFlagSet(4 | 8));  // any bit
    c->setFlag(1 | 8 | 2, false);
    EXPECT_FALSE(c->isFlagSet(1 | 2 | 8));
}

TEST(SerializationContext, UnbalancedPopsStaySafe) {
    auto c = SerializationContext::create();
    // This first pop already removes the frame that create() made.
    c->popFrame();
    c->popFrame();  // nothing left: does nothing
    EXPECT_FALSE(c->isFlagSet(2));
    c->setFlag(4, true);  // a frame comes back rather than writing outside the stack
    EXPECT_TRUE(c->isFlagSet(4));
}

}  // namespace
}  // namespace Qor::Kernforge
