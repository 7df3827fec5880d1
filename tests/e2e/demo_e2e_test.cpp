// `kestrel --demo --headless` runs its scripted session to the end, in a scratch folder under
// TMPDIR, never in the user's own configuration or documents.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/kestrel_process.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(Demo, RunsToItsEndInAScratchFolder) {
    test::TempDir home;
    test::KestrelProcess demo({"--demo", "--headless"}, home.path(), {{"TMPDIR", home.path()}});
    ASSERT_EQ(demo.wait(60000), 0) << demo.out() << demo.err();
    const std::string out = demo.out();
    EXPECT_NE(out.find("Demo finished."), std::string::npos) << out;
    EXPECT_EQ(out.find("unexpected"), std::string::npos) << out;
    EXPECT_NE(out.find("Organiser: TIME says "), std::string::npos) << out;
    EXPECT_NE(out.find("\nSending code\n"), std::string::npos) << out;
    // Every file and listing of the session is read or written to its end.
    EXPECT_NE(out.find("\nsent the listing *, "), std::string::npos) << out;
    EXPECT_EQ(out.find("broken off"), std::string::npos) << out;
    // The user's own folders stay untouched.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/Kestrel.ini"));
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/Documents"));
}

}  // namespace
}  // namespace kestrel
