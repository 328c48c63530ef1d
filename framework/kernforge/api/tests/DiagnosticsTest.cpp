// Diagnostics lists: classification, counts, id sets, filtering, stable sorting, re-basing and
// printing; the debug streams.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "framework/kernforge/api/DebugStream.h"
#include "framework/kernforge/api/Diagnostics.h"

namespace Qor::Kernforge {
namespace {

ErrorWarningInfo error(int32_t id, int32_t line, const char* text) { return ErrorWarningInfo(id, line, text, kInfoError); }
ErrorWarningInfo warning(int32_t id, int32_t line, const char* text) {
    return ErrorWarningInfo(id, line, text, kInfoWarning);
}

std::string printed(const std::vector<ErrorWarningInfo>& list) {
    std::ostringstream os;
    os << list;
    return os.str();
}

TEST(DiagnosticsTest, EmptyList) {
    std::vector<ErrorWarningInfo> none;
    EXPECT_EQ(nErrors(none), 0);
    EXPECT_EQ(nWarnings(none), 0);
    EXPECT_TRUE(inputStringIds(none).empty());
    EXPECT_TRUE(errorsAndWarnings(none, 0).empty());
    EXPECT_EQ(printed(none), "");
    sortErrorsAndWarnings(none, true);
    EXPECT_TRUE(none.empty());
}

TEST(DiagnosticsTest, CountsFiltersSortsAndPrints) {
    // The letters identify the entries after filtering and sorting. The last entry has kind 7,
    // which is neither an error nor a warning.
    std::vector<ErrorWarningInfo> list = {error(2, 5, "a"), warning(0, 12, "x"), error(0, 5, "b"),
                                          warning(2, 1, "c"), ErrorWarningInfo(1, 3, "d", InfoType(7))};
    EXPECT_TRUE(isError(list[0]));
    EXPECT_FALSE(isWarning(list[0]));
    EXPECT_FALSE(isError(list[4]));
    EXPECT_FALSE(isWarning(list[4]));
    // Two errors and two warnings out of five entries: the one of kind 7 enters neither count.
    EXPECT_EQ(nErrors(list), 2);
    EXPECT_EQ(nWarnings(list), 2);
    // Id 1 belongs only to the entry of kind 7, so ids are gathered whatever the kind.
    EXPECT_EQ(inputStringIds(list), (InputStringIdSet{0, 1, 2}));

    // The filter looks at the id alone and keeps the list's order: the error a, then the warning
    // c.
    const auto two = errorsAndWarnings(list, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, "a");
    EXPECT_EQ(two[1].text, "c");
    EXPECT_TRUE(errorsAndWarnings(list, 9).empty());

    // "(0:12) WARNING: x"; any kind other than 0 prints as a warning.
    EXPECT_EQ(printed({list[1], list[4]}), "(0:12) WARNING: x\n(1:3) WARNING: d\n");

    auto byLine = list;
    // The lines in order are 1 (c), 3 (d), 5 (a), 5 (b) and 12 (x).
    sortErrorsAndWarnings(byLine, true);
    std::string order;
    for (const auto& i : byLine) order += i.text;
    EXPECT_EQ(order, "cdabx");  // a before b: equal lines keep their order
    auto byId = list;
    sortErrorsAndWarnings(byId, false);
    order.clear();
    for (const auto& i : byId) order += i.text;
    EXPECT_EQ(order, "xbdac");
}

TEST(DiagnosticsTest, AdjustLineNumberMovesByNMinusOne) {
    const ErrorWarningInfo info = error(0, 1, "t");
    EXPECT_EQ(adjustLineNumber(info, 1).line, 1);
    EXPECT_EQ(adjustLineNumber(info, 10).line, 10);
    EXPECT_EQ(adjustLineNumber(info, 0).line, 0);
    EXPECT_EQ(adjustLineNumber(info, -4).line, -4);
    // The adjustment is made on a copy; the argument keeps its line.
    EXPECT_EQ(info.line, 1);
    EXPECT_EQ(adjustLineNumber(info, 3).text, "t");
}

TEST(DiagnosticsTest, DebugStreamsKeepNothing) {
    Qor::DebugStream enabled(true), disabled;
    enabled << "unknown opcode " << 42;
    EXPECT_TRUE(enabled.isEnabled());
    EXPECT_FALSE(disabled.isEnabled());
    // Even an enabled stream gives back no text after the writes above.
    EXPECT_EQ(enabled.str(), "");
    enabled.OutputToDebugger();
}

}  // namespace
}  // namespace Qor::Kernforge
