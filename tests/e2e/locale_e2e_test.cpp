// The real program, headless, in a locale with a decimal comma and "." grouping: the counters
// and the trace's time stamps follow it, and so do the numbers of CSV files, while the numbers
// the Organiser gets keep their decimal point.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/comma_locale.h"
#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::B;
using test::CommaLocale;
using test::kStartMs;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "1.130", "12.345.678": digits grouped in threes with a point.
bool GroupedWithPoints(const std::string& s) {
    const std::size_t head = s.size() % 4 == 0 ? 0 : s.size() % 4;
    if (s.size() < 5 || head == 0) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool point = i >= head && (i - head) % 4 == 0;
        if (point ? s[i] != '.' : !IsDigit(s[i])) return false;
    }
    return true;
}

struct LocaleE2eTest : test::KestrelE2eTest {
    CommaLocale comma;
};

TEST_F(LocaleE2eTest, CountersTimeStampsAndCsvNumbersFollowTheLocale) {
    if (!comma.ok()) GTEST_SKIP() << "localedef could not build the test locale";
    startLinked({"--trace"}, {{"LOCPATH", comma.path()}, {"LC_ALL", CommaLocale::kName}});

    // A CSV sheet of a number and 26 long labels: more than 1,000 bytes received.
    ASSERT_EQ(ask("PLAN"), "");
    ASSERT_EQ(ask(B({128 + 4}) + "LOCALE"), B({0}));
    ASSERT_EQ(ask(B({26, 2})), B({0}));
    ASSERT_EQ(ask(B({0, 0, 0}) + "2.5"), B({0}));
    for (int c = 0; c < 26; ++c) {
        ASSERT_EQ(ask(B({c, 1, 34}) + std::string(40, static_cast<char>('a' + c))), B({0}));
    }
    ASSERT_EQ(ask(B({254})), B({254, 0}));
    const std::string csv = test::ReadFile(downloadFolder() + "/Locale.csv");
    EXPECT_EQ(csv.substr(0, 7), "\"2,5\",\"") << csv;

    // Back to the Organiser, the number has its point.
    org->disconnect();
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_EQ(ask("PLAN"), "");
    ASSERT_EQ(ask(B({4}) + "LOCALE"), B({0}));
    EXPECT_EQ(ask(B({0})), B({0, 0, 135}) + "2.5E0");

    org->disconnect();
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_EQ(org->request("SHUTDOWN").kind, Reply::Data);
    org->disconnect();
    ASSERT_EQ(kestrel->wait(5000), 0) << diagnostics();

    const std::string out = kestrel->out();
    const std::string label = "bytes received ";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << diagnostics();
    const std::size_t start = at + label.size();
    const std::string count = out.substr(start, out.find(',', start) - start);
    EXPECT_TRUE(GroupedWithPoints(count)) << count;

    // Trace lines start with the seconds since the trace began: digits, a comma, two digits.
    const std::string err = kestrel->err();
    const std::size_t line = err.find("trace: ");
    ASSERT_NE(line, std::string::npos) << diagnostics();
    const std::string stamp = err.substr(line + 7, err.find('\t', line) - line - 7);
    ASSERT_GE(stamp.size(), 4u) << stamp;
    EXPECT_EQ(stamp[stamp.size() - 3], ',') << stamp;
}

}  // namespace
}  // namespace kestrel
