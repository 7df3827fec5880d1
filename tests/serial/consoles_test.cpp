#include "serial/consoles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

// "major:minor" of a character device.
std::string DeviceNumber(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

struct ConsolesTest : ::testing::Test {
    test::TempDir dir;
    std::string list = dir.file("consoles");
    void writeList(const std::string& text) { test::WriteFile(list, text); }
};

TEST_F(ConsolesTest, AListedDeviceIsAConsoleUnderAnyNameThatLeadsToIt) {
    test::PtyPair console, other;
    writeList(
        "tty0                 -WU (EC p  )    4:1\n"
        "pts                  -W- (E  p a)    " +
        DeviceNumber(console.slavePath()) + "\n");
    const std::string link = dir.file("by-id-link");
    std::filesystem::create_symlink(console.slavePath(), link);

    EXPECT_TRUE(IsSystemConsole(console.slavePath(), list));
    EXPECT_TRUE(IsSystemConsole(link, list));  // a stable name of the same device
    EXPECT_FALSE(IsSystemConsole(other.slavePath(), list));
}

TEST_F(ConsolesTest, AListedNameUnderDevCountsEvenWhereTheDeviceCannotBeExamined) {
    // No such device on a machine without a seventh USB adapter: matched by its name.
    writeList("ttyUSB7              -W- (EC p a)    188:7\n");
    EXPECT_TRUE(IsSystemConsole("/dev/ttyUSB7", list));
    EXPECT_TRUE(IsSystemConsole("/dev/../dev/ttyUSB7", list));
    EXPECT_FALSE(IsSystemConsole("/dev/ttyUSB6", list));
    EXPECT_FALSE(IsSystemConsole(dir.file("ttyUSB7"), list));
}

TEST_F(ConsolesTest, WithoutAUsableListOnlyTheConsoleDeviceItselfCounts) {
    test::PtyPair pty;
    for (const std::string& text : {std::string(), std::string("garbage\n\n  \n:::\n")}) {
        writeList(text);
        EXPECT_TRUE(IsSystemConsole("/dev/console", list));
        EXPECT_FALSE(IsSystemConsole(pty.slavePath(), list));
        EXPECT_FALSE(IsSystemConsole("", list));
    }
    EXPECT_TRUE(IsSystemConsole("/dev/console", dir.file("no-such-list")));
    EXPECT_FALSE(IsSystemConsole(pty.slavePath(), dir.file("no-such-list")));
}

TEST_F(ConsolesTest, ADamagedNumberIsNoMatchButTheNameStillIs) {
    test::PtyPair pty;
    const std::string number = DeviceNumber(pty.slavePath());
    writeList("ttyS0 -W- (EC p a) " + number + "x\n");
    EXPECT_FALSE(IsSystemConsole(pty.slavePath(), list));
    EXPECT_TRUE(IsSystemConsole("/dev/ttyS0", list));
}

}  // namespace
}  // namespace kestrel
