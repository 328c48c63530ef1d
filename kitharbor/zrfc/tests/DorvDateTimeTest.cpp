#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvTimer.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <set>
#include <stdexcept>

namespace {

CDorvDateTime make(const char16_t* text) {
    CDorvDateTime t;
    t.FromString(text);
    return t;
}

TEST(DateTime, TextFormRoundTripsAndReadsWhatIsThere) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"2012-3-7-14-5-9", u"2012-3-7-14-5-9"},
        {u"", u"0-0-0-0-0-0"},
        {u"2012", u"2012-0-0-0-0-0"},
        {u"2012-3-7", u"2012-3-7-0-0-0"},
        {u"2012-3-7-14-5-9-1", u"2012-3-7-14-5-9"},
        {u"2012-x-07-  4", u"2012-0-7-4-0-0"},
        {u"70000-1", u"4464-1-0-0-0-0"},  // low 16 bits
    };
    // A field that is not a number reads as 0 without ending the parse, so the 7 and 4 after "x"
    // still land in day and hour. 70000 - 65536 gives 4464.
    for (const Case& c : cases)
        EXPECT_EQ(make(c.in).ToString(), c.out) << std::string(c.out, c.out + 5);
}

TEST(DateTime, OrderingAndEquality) {
    const CDorvDateTime a = make(u"2012-3-7-14-5-9");
    EXPECT_FALSE(a.IsLaterThan(make(u"2012-3-7-14-5-9")));
    EXPECT_TRUE(a == make(u"2012-3-7-14-5-9"));
    EXPECT_TRUE(a.IsLaterThan(make(u"2012-3-7-14-5-8")));
    EXPECT_FALSE(a.IsLaterThan(make(u"2013-1-1-0-0-0")));
    EXPECT_TRUE(make(u"2013-1-1-0-0-0").IsLaterThan(a));
}

TEST(DateTime, LocalTimeConversions) {
    const CDorvDateTime a = make(u"2012-3-7-14-5-9");
    CDorvDateTime b;
    b.SetFromTime(a.ToTime());
    EXPECT_TRUE(a == b);
    // FromString accepts month 13 and month 0 without complaint; the range check comes only in the
    // conversion.
    EXPECT_THROW(make(u"2012-13-1").ToTime(), std::out_of_range);
    EXPECT_THROW(make(u"").ToTime(), std::out_of_range);
    CDorvDateTime now;
    now.SetToNow();
    EXPECT_GE(now.year, 2024);
}

TEST(Timer, ElapsedUsesWrappingArithmetic) {
    CDorvTimer zero(0);
    zero.Start();
    EXPECT_TRUE(zero.IsElapsed());
    CDorvTimer second(1000);
    // This start lies 256 ticks before the 32-bit wrap, so start + 1000 is 744. Unsigned
    // subtraction still yields 1000 elapsed.
    second.StartAt(0xFFFFFF00u);
    EXPECT_FALSE(second.IsElapsedAt(0xFFFFFF00u + 999u));
    EXPECT_TRUE(second.IsElapsedAt(0xFFFFFF00u + 1000u));  // across the wrap
    EXPECT_TRUE(second.IsElapsedAt(2000u));
}

class Finder : public zrfc_test::Machine {};

TEST_F(Finder, PatternsMatchWithoutCaseAndIncludeTheDotEntries) {
    suite::test::writeFile(onC("f/Readme.TXT"), "");
    suite::test::writeFile(onC("f/other.dat"), "");
    suite::test::writeFile(onC("f/noext"), "");
    std::filesystem::create_directories(onC("f/sub"));
    // FindFirst already loads the first match, hence the do-while. The set makes the folder's
    // listing order irrelevant.
    auto names = [](const std::u16string& pattern) {
        std::set<std::u16string> out;
        CDorvFileFinder finder;
        if (finder.FindFirst(pattern))
            do
                out.insert(finder.GetFileName() + (finder.IsDirectory() ? u"/" : u""));
            while (finder.FindNext());
        return out;
    };
    EXPECT_EQ(names(u"C:\\f\\*.*"), (std::set<std::u16string>{u"./", u"../", u"Readme.TXT", u"other.dat",
                                                             u"noext", u"sub/"}));
    EXPECT_EQ(names(u"C:\\f\\*.txt"), (std::set<std::u16string>{u"Readme.TXT"}));
    EXPECT_EQ(names(u"C:\\f\\?ther.*"), (std::set<std::u16string>{u"other.dat"}));
    CDorvFileFinder finder;
    EXPECT_FALSE(finder.FindFirst(u"C:\\f\\*.none"));
    EXPECT_TRUE(finder.SearchFailed());
    EXPECT_FALSE(finder.FindFirst(u"C:\\missing\\*.*"));
    // After a failed FindFirst there is no search to continue, so FindNext simply returns false.
    EXPECT_FALSE(finder.FindNext());
}

}  // namespace
