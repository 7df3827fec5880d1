#include "common/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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
    EXPECT_EQ(bad.error().number, ENOENT);
    EXPECT_EQ(bad.error().source, "open");
    EXPECT_EQ(bad.error().description, "/x: " + std::string(std::strerror(ENOENT)));
}

TEST(Result, StatusWithoutValue) {
    Status ok;
    EXPECT_TRUE(ok.ok());
    Status failed = Error{8002, "Invalid port number", "OpenPort"};
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().number, 8002);
}

}  // namespace
}  // namespace kestrel
