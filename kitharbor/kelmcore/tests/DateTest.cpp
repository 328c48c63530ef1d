#include "kitharbor/kelmcore/Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace {

using namespace kelmcore;

// Dates describe themselves in local time: the fixture pins the time zone to UTC and puts the
// previous one back afterwards.
class KelmcoreDate : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    base::PoolScope pool_;
    std::optional<std::string> saved_;
};

TEST_F(KelmcoreDate, MillisecondsRoundHalfAwayFromZero) {
    struct Case {
        double seconds;
        int64_t milliseconds;
    } cases[] = {
        {0.0009765625, 1},     // 0.9765625 ms
        {0.00048828125, 0},    // 0.48828125 ms
        {-0.0009765625, -1},
        {0.001953125, 2},      // 1.953125 ms
        {-0.001953125, -2},
        {1.25, 1250},
        {1e12, 1000000000000000LL},
        {std::nan(""), 0},     // no value to give: zero rather than an undefined conversion
        {1e300, std::numeric_limits<int64_t>::max()},
        {-1e300, std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases) {
        util::IKCDate* date = data::DateOf(c.seconds);
        EXPECT_EQ(date->Milliseconds(), c.milliseconds) << c.seconds;
        if (!std::isnan(c.seconds)) {
            EXPECT_EQ(date->Seconds(), c.seconds) << c.seconds;
        }
    }
}

TEST_F(KelmcoreDate, EqualityAndHashFollowTheSeconds) {
    util::IKCDate* date = data::DateOf(1234.5);
    EXPECT_TRUE(date->IsEqual(data::DateOf(1234.5)));
    EXPECT_FALSE(date->IsEqual(data::DateOf(1234.25)));
    EXPECT_FALSE(date->IsEqual(data::DoubleOf(1234.5)));  // a number is no date
    EXPECT_FALSE(date->IsEqual(nullptr));
    struct Case {
        double seconds;
        uint32_t hash;
    } cases[] = {
        {1234.9, 1234u},
        {4294967296.0 + 5.7, 5u},  // the low 32 bits of the truncated seconds
        {-1.5, 0xFFFFFFFFu},       // -1
        {-0.5, 0u},
        {std::nan(""), 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data::DateOf(c.seconds)->Hash(), c.hash) << c.seconds;
}

TEST_F(KelmcoreDate, DescriptionIsTheTwentyFourCharactersOfCtime) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0.0, "Thu Jan  1 00:00:00 1970"},
        {59.9, "Thu Jan  1 00:00:59 1970"},  // truncated, not rounded
        {1e9, "Sun Sep  9 01:46:40 2001"},
        {-1.0, "Wed Dec 31 23:59:59 1969"},
        {-0.5, "Thu Jan  1 00:00:00 1970"},  // truncated toward zero
        {951782400.0, "Tue Feb 29 00:00:00 2000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeToString(data::DateOf(c.seconds)), c.text) << c.seconds;
    // Times ctime cannot show have no text, rather than a broken one.
    EXPECT_EQ(DescribeToString(data::DateOf(1e15)), "");  // beyond the year 9999
    EXPECT_EQ(DescribeToString(data::DateOf(std::nan(""))), "");
    EXPECT_EQ(DescribeToString(data::DateOf(1e300)), "");
}

TEST_F(KelmcoreDate, NewDateIsOwnedAndNamedAsAUtilityDate) {
    util::IKCDate* date = util::NewDate(86400.0);
    EXPECT_EQ(date->RetainCount(), 1);
    EXPECT_STREQ(date->ClassName(), "kelmcore::util::Date");
    EXPECT_NE(dynamic_cast<util::Date*>(date), nullptr);
    EXPECT_EQ(DescribeToString(date), "Fri Jan  2 00:00:00 1970");
    Release(date);
}

}  // namespace
