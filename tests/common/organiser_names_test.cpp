#include "common/organiser_names.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(OrganiserNames, EveryByteGoesToUtf8AndBack) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = OrganiserNameToUtf8(all);
    EXPECT_EQ(utf8.size(), 127u + 2u * 128u);
    EXPECT_EQ(Utf8NameToOrganiser(utf8), all);
    EXPECT_EQ(DisplayBytesOf(utf8), all);
    // The display's character of the same number: 0xE9 is e with an acute accent.
    EXPECT_EQ(OrganiserNameToUtf8("CAF\xE9"), "CAF\xC3\xA9");
}

TEST(OrganiserNames, NamesTheOrganiserHasNoBytesForAreTold) {
    const struct {
        const char* name;
        bool mapped;
        const char* display;
    } cases[] = {
        {"plain.txt", true, "plain.txt"},
        {"\xE2\x82\xAC.txt", false, "?.txt"},     // the euro sign: above U+00FF
        {"Old\xE9.txt", false, "Old\xE9.txt"},    // no UTF-8: an older name's bytes as they are
        {"\xC0\xA9", false, "\xC0\xA9"},          // an overlong form is no UTF-8
        {"\xED\xA0\x80", false, "\xED\xA0\x80"},  // nor a surrogate
        {"\xC3", false, "\xC3"},                  // nor a cut character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8NameToOrganiser(c.name).has_value(), c.mapped) << c.name;
        EXPECT_EQ(DisplayBytesOf(c.name), c.display) << c.name;
    }
}

}  // namespace
}  // namespace kestrel
