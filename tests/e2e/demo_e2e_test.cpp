// `kestrel --demo --headless` runs its scripted session to the end, in a scratch folder under
// TMPDIR, never in the user's own configuration or documents.
#include <gtest/gtest.h>

#include <algorithm>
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
    // The journal is the scratch folder's: a line for each of the six files and the boot code.
    const std::string label = "\nTransfer journal: ";
    const auto at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string journalPath =
        out.substr(at + label.size(), out.find('\n', at + 1) - at - label.size());
    EXPECT_EQ(journalPath.rfind(home.path() + "/kestrel-demo-", 0), 0u) << journalPath;
    const std::string journal = test::ReadFile(journalPath);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 7) << journal;
    EXPECT_EQ(journal.find("broken off"), std::string::npos) << journal;
    // The listing says which figure is which: the size on disk beside the bytes moved.
    EXPECT_NE(out.find("received Notes.ob3, 300 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("with their size on disk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Notes.ob3           306 bytes on disk\n"), std::string::npos) << out;
    // The user's own folders stay untouched.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local/state"));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/Kestrel.ini"));
    EXPECT_TRUE(std::filesystem::is_empty(home.path() + "/Documents"));
}

}  // namespace
}  // namespace kestrel
