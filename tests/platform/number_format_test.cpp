// The user's number format: read from the environment's locale, and applied by the "#,0" and
// "#0.00" texts whatever the process locale is.
#include "platform/number_format.h"

#include <gtest/gtest.h>

#include "config/test_helpers.h"
#include "support/comma_locale.h"

namespace kestrel {
namespace {

using test::CommaLocale;
using test::ScopedEnv;

#define NEED_LOCALE(locale) \
    if (!(locale).ok()) GTEST_SKIP() << "localedef could not build the test locale"

TEST(NumberFormatFromEnvironment, TakesTheSeparatorsOfTheLocale) {
    CommaLocale comma;
    NEED_LOCALE(comma);
    ScopedEnv path("LOCPATH", comma.path());
    ScopedEnv all("LC_ALL", CommaLocale::kName);
    const NumberFormat nf = NumberFormatFromEnvironment();
    EXPECT_EQ(nf.decimal, ',');
    EXPECT_EQ(nf.thousands, '.');
    EXPECT_EQ(FormatGrouped(1140, nf), "1.140");
    EXPECT_EQ(FormatFixed(1.234, 2, nf), "1,23");

    ScopedEnv c("LC_ALL", "C");
    const NumberFormat plain = NumberFormatFromEnvironment();
    EXPECT_EQ(plain.decimal, '.');
    EXPECT_EQ(plain.thousands, ',');
}

TEST(NumberFormat, TextsFollowTheFormatNotTheProcessLocale) {
    CommaLocale comma;
    NEED_LOCALE(comma);
    test::ScopedProcessLocale process(comma);
    ASSERT_TRUE(process.ok());
    const NumberFormat point{'.', ','};
    EXPECT_EQ(FormatFixed(1.234, 2, point), "1.23");
    EXPECT_EQ(FormatFixed(0.005, 2, point), "0.01");
    EXPECT_EQ(FormatGrouped(-1234567, point), "-1,234,567");
    EXPECT_EQ(FormatFixed(12.5, 2, {',', '.'}), "12,50");
}

}  // namespace
}  // namespace kestrel
