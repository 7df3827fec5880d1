#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

const std::string kKey = "SOFTWARE\\KestrelWorks\\Kestrel";

class RegistryTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("cfg")};  // created by the first write
    std::string store = dir.file("cfg") + "/Kestrel.registry";
};

TEST_F(RegistryTest, ValuesRoundTrip) {
    struct Case {
        int type;
        std::string name, written, readBack;
    };
    const Case cases[] = {
        {kRegDword, "XPos", "1234", "1234"},
        {kRegDword, "Neg", "-100", "-100"},
        {kRegDword, "Round", "2.5", "3"},
        {kRegDword, "RoundDown", "-7.4", "-7"},
        {kRegDword, "Big", "4294967295", "-1"},
        {kRegSz, "Text", "C:\\Psion\tFiles\n\x01\xff", "C:\\Psion\tFiles\n\x01\xff"},
        {kRegSz, "Empty", "", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, c.type, c.name, c.written)) << c.name;
    }
    for (const auto& c : cases) {
        std::string out = "unchanged";
        ASSERT_TRUE(ReadRegValue(kHkeyCurrentUser, kKey, c.name, out)) << c.name;
        EXPECT_EQ(out, c.readBack) << c.name;
    }
    std::string out = "unchanged";
    EXPECT_TRUE(ReadRegValue(kHkeyCurrentUser, "software\\kestrelworks\\KESTREL", "xpos", out));
    EXPECT_EQ(out, "1234");
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "xpos", "5"));  // replaces
    EXPECT_TRUE(ReadRegValue(kHkeyCurrentUser, kKey, "XPos", out));
    EXPECT_EQ(out, "5");
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, RefusalsLeaveTheResultAlone) {
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1"));
    const std::string before = test::ReadFile(store);
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "X", "abc"));
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "X", ""));
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "X", "1e20"));
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "X", "nan"));
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegBinary, "X", "bytes"));
    EXPECT_FALSE(WriteRegValue(0x80000002u, kKey, kRegSz, "X", "other root"));
    EXPECT_EQ(test::ReadFile(store), before);

    std::string out = "unchanged";
    EXPECT_FALSE(ReadRegValue(kHkeyCurrentUser, kKey, "Missing", out));
    EXPECT_FALSE(ReadRegValue(kHkeyCurrentUser, "SOFTWARE\\Other", "XPos", out));
    EXPECT_FALSE(ReadRegValue(0x80000002u, kKey, "XPos", out));
    EXPECT_EQ(out, "unchanged");
}

TEST_F(RegistryTest, DeleteRegKey) {
    EXPECT_FALSE(DeleteRegKey(kKey));  // no store yet
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1"));
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, "SOFTWARE\\Keep", kRegSz, "v", "x"));
    EXPECT_TRUE(DeleteRegKey("software\\kestrelworks\\kestrel"));
    std::string out;
    EXPECT_FALSE(ReadRegValue(kHkeyCurrentUser, kKey, "XPos", out));
    EXPECT_TRUE(ReadRegValue(kHkeyCurrentUser, "SOFTWARE\\Keep", "v", out));
    EXPECT_FALSE(DeleteRegKey(kKey));        // already gone
    EXPECT_FALSE(DeleteRegKey("SOFTWARE"));  // has subkeys
    EXPECT_TRUE(ReadRegValue(kHkeyCurrentUser, "SOFTWARE\\Keep", "v", out));
}

TEST_F(RegistryTest, DamagedStoreLinesAreSkippedAndAStrangeStoreIsNotReplaced) {
    ::mkdir(dir.file("cfg").c_str(), 0700);
    test::WriteFile(store, std::string("junk\t\t\n\0\xff\n", 10) + kKey + "\tXPos\t4\t77\r\n" +
                               kKey + "\tYPos\t9\t1\n" + kKey + "\tBad\t4\tx\\zz\n");
    std::string out;
    EXPECT_TRUE(ReadRegValue(kHkeyCurrentUser, kKey, "XPos", out));
    EXPECT_EQ(out, "77");
    EXPECT_FALSE(ReadRegValue(kHkeyCurrentUser, kKey, "YPos", out));  // unknown type
    EXPECT_FALSE(ReadRegValue(kHkeyCurrentUser, kKey, "Bad", out));

    test::TempDir other;
    test::ScopedEnv cfg("XDG_CONFIG_HOME", other.path());
    ::mkdir(other.file("Kestrel.registry").c_str(), 0700);  // a folder in its place
    EXPECT_FALSE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1"));
    EXPECT_FALSE(DeleteRegKey(kKey));
}

}  // namespace
}  // namespace kestrel
