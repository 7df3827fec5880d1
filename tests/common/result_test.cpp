#include "common/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>

namespace kestrel {
namespace {

Result<std::string> Named(bool good) {
    if (good) return std::string("value");
    return ErrnoError(ENOENT, "open", "/x");
}

TEST(Result, CarriesTheValueOrTheError) {
    Result<std::string> good = Named(true);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, "value");

    Result<std::string> bad = Named(false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().errnum, ENOENT);
    EXPECT_EQ(bad.error().source, "open");
    EXPECT_EQ(bad.error().description, "/x: " + std::string(std::strerror(ENOENT)));
}

TEST(Result, StatusWithoutValue) {
    Status ok;
    EXPECT_TRUE(ok.ok());
    Status failed = Error{ErrorCode::InvalidPort, "Invalid port number", "OpenPort"};
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, ErrorCode::InvalidPort);
}

// An errno value and one of Kestrel's numbers never pass for each other, even where the plain
// numbers meet (64 is ENONET and the usage error; 13 is EACCES, never a code).
static_assert(!std::is_convertible_v<ErrorCode, int32_t>);
static_assert(!std::is_convertible_v<int32_t, ErrorCode>);

TEST(Result, ErrnoValuesAndKestrelNumbersStayApart) {
    const Error sys{ENONET, "Machine is not on the network", "connect"};
    const Error own{ErrorCode::Usage, "unknown option", "command line"};
    EXPECT_EQ(sys.errnum, ENONET);
    EXPECT_FALSE(sys.code);
    EXPECT_EQ(own.errnum, 0);
    EXPECT_EQ(own.code, ErrorCode::Usage);
    // The user reads each one's own number.
    EXPECT_EQ(sys.number(), ENONET);
    EXPECT_EQ(own.number(), 64);
    EXPECT_EQ((Error{ErrorCode::PortInUse, "Port already open", "OpenPort"}.number()), 8005);
    // Retold, a failure keeps its kind and number.
    const Error again = own.retold("again", "elsewhere");
    EXPECT_EQ(again.code, ErrorCode::Usage);
    EXPECT_EQ(again.errnum, 0);
    EXPECT_EQ(again.description, "again");
    EXPECT_EQ(again.source, "elsewhere");
}

}  // namespace
}  // namespace kestrel
