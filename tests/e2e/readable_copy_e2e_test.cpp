// ReadableCopies=True through the real program: a notepad received over FTRAN gets its text copy
// beside it once the next file opens; a protected notepad is a warning, not a copy; without the
// setting no copy is written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using test::B;

// A notepad block: header length 2 (flags, 0: open), the notes' length and the notes.
Bytes Notepad(const Bytes& notes) {
    return B({0, 2, 0, 0, 0, static_cast<int>(notes.size())}) + notes;
}

bool AppearsWithin(const std::string& path, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct ReadableCopyE2eTest : test::KestrelE2eTest {
    void settings(bool readableCopies) {
        std::filesystem::create_directories(home.path() + "/.config");
        test::WriteFile(
            home.path() + "/.config/Kestrel.ini",
            "[Linux]\r\nReadableCopies=" + std::string(readableCopies ? "True" : "False") + "\r\n" +
                std::string(100, ';') + "\r\n");
    }
    void upload(const std::string& name, int type, const Bytes& block) {
        ASSERT_EQ(ask(B({0, 1, type}) + name), "");
        ASSERT_EQ(ask(B({2}) + block), "");
        ASSERT_EQ(ask(B({1})), "");
    }
};

TEST_F(ReadableCopyE2eTest, ANotepadReceivedGetsItsTextBesideIt) {
    settings(true);
    startLinked();
    ASSERT_EQ(ask("FTRAN"), "");
    upload("SHOP", 7, Notepad(Bytes("SHOP:\0eggs", 10)));
    upload("LOCKED", 7, B({0, 11, 0, 9}) + Bytes(9, 'k') + B({0, 2}) + "zz");
    upload("SALES", 0, "Smith\tJohn");
    const std::string copy = downloadFolder() + "/Shop.ob7.txt";
    ASSERT_TRUE(AppearsWithin(copy, 5000)) << diagnostics();
    EXPECT_EQ(test::ReadFile(copy), "SHOP:\r\neggs\r\n");
    for (int waited = 0; waited < 5000 && kestrel->err().find("Locked.ob7") == std::string::npos;
         waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kestrel->err().find("No readable copy of Locked.ob7"), std::string::npos)
        << diagnostics();
    EXPECT_NE(kestrel->err().find("protected notepad"), std::string::npos) << diagnostics();
    EXPECT_FALSE(std::filesystem::exists(downloadFolder() + "/Locked.ob7.txt"));
}

TEST_F(ReadableCopyE2eTest, WithoutTheSettingNoCopyIsWritten) {
    settings(false);
    startLinked();
    ASSERT_EQ(ask("FTRAN"), "");
    upload("SHOP", 7, Notepad("SHOP:"));
    upload("SALES", 0, "Smith\tJohn");
    // The same moment at which the copy appears above: after the next file's OPEN, once the
    // server has returned to the loop. A request that answers proves it has.
    ASSERT_EQ(ask(B({0, 1, 0}) + "MORE"), "");
    EXPECT_FALSE(AppearsWithin(downloadFolder() + "/Shop.ob7.txt", 300));
    EXPECT_TRUE(std::filesystem::exists(downloadFolder() + "/Shop.ob7"));
}

}  // namespace
}  // namespace kestrel
