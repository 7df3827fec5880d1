#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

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

// The error number of a call, 0 when it succeeded.
int Number(const Status& s) {
    return s ? 0 : s.error().errnum;
}

// A value read back: the text, "(missing)" for none, or the error's description.
std::string Read(const std::string& key, const std::string& name,
                 uint32_t root = kHkeyCurrentUser) {
    const Result<std::optional<std::string>> r = ReadRegValue(root, key, name);
    if (!r) return "error: " + r.error().description;
    return r->value_or("(missing)");
}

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
        const Status s = WriteRegValue(kHkeyCurrentUser, kKey, c.type, c.name, c.written);
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().description;
    }
    for (const auto& c : cases) EXPECT_EQ(Read(kKey, c.name), c.readBack) << c.name;
    EXPECT_EQ(Read("software\\kestrelworks\\KESTREL", "xpos"), "1234");
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "xpos", "5").ok());  // replaces
    EXPECT_EQ(Read(kKey, "XPos"), "5");
    struct stat st {};
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The store's comment lines start with "#": a key that does too must still read back (fuzzing
// found its values lost, and every save adding another line).
TEST_F(RegistryTest, AKeyStartingWithTheCommentMarkReadsBack) {
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, "#K", kRegSz, "n", "v").ok());
    EXPECT_EQ(Read("#K", "n"), "v");
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, "#K", kRegSz, "n", "w").ok());
    EXPECT_EQ(Read("#K", "n"), "w");
    EXPECT_TRUE(DeleteRegKey("#K").ok());
    EXPECT_EQ(Read("#K", "n"), "(missing)");
}

TEST_F(RegistryTest, RefusalsChangeNothing) {
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1").ok());
    const std::string before = test::ReadFile(store);
    const struct {
        uint32_t root;
        int type;
        std::string value;
    } refused[] = {
        {kHkeyCurrentUser, kRegDword, "abc"},    {kHkeyCurrentUser, kRegDword, ""},
        {kHkeyCurrentUser, kRegDword, "1e20"},   {kHkeyCurrentUser, kRegDword, "nan"},
        {kHkeyCurrentUser, kRegBinary, "bytes"}, {0x80000002u, kRegSz, "other root"},
    };
    for (const auto& r : refused) {
        const Status s = WriteRegValue(r.root, kKey, r.type, "X", r.value);
        ASSERT_FALSE(s.ok()) << r.value;
        EXPECT_EQ(s.error().errnum, EINVAL) << r.value;
    }
    EXPECT_EQ(test::ReadFile(store), before);

    // Missing is no error; another root is.
    EXPECT_EQ(Read(kKey, "Missing"), "(missing)");
    EXPECT_EQ(Read("SOFTWARE\\Other", "XPos"), "(missing)");
    EXPECT_EQ(Read(kKey, "XPos", 0x80000002u).rfind("error: ", 0), 0u);
}

TEST_F(RegistryTest, DeleteRegKey) {
    EXPECT_EQ(Number(DeleteRegKey(kKey)), ENOENT);  // no store yet
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1").ok());
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, "SOFTWARE\\Keep", kRegSz, "v", "x").ok());
    EXPECT_TRUE(DeleteRegKey("software\\kestrelworks\\kestrel").ok());
    EXPECT_EQ(Read(kKey, "XPos"), "(missing)");
    EXPECT_EQ(Read("SOFTWARE\\Keep", "v"), "x");
    EXPECT_EQ(Number(DeleteRegKey(kKey)), ENOENT);           // already gone
    EXPECT_EQ(Number(DeleteRegKey("SOFTWARE")), ENOTEMPTY);  // has subkeys
    EXPECT_EQ(Read("SOFTWARE\\Keep", "v"), "x");
}

TEST_F(RegistryTest, DamagedStoreLinesAreSkippedAndAStrangeStoreIsNotReplaced) {
    ::mkdir(dir.file("cfg").c_str(), 0700);
    test::WriteFile(store, std::string("junk\t\t\n\0\xff\n", 10) + kKey + "\tXPos\t4\t77\r\n" +
                               kKey + "\tYPos\t9\t1\n" + kKey + "\tBad\t4\tx\\zz\n");
    EXPECT_EQ(Read(kKey, "XPos"), "77");
    EXPECT_EQ(Read(kKey, "YPos"), "(missing)");  // unknown type
    EXPECT_EQ(Read(kKey, "Bad"), "(missing)");

    test::TempDir other;
    test::ScopedEnv cfg("XDG_CONFIG_HOME", other.path());
    const std::string folder = other.file("Kestrel.registry");
    ::mkdir(folder.c_str(), 0700);  // a folder in its place
    const Status written = WriteRegValue(kHkeyCurrentUser, kKey, kRegDword, "XPos", "1");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().errnum, EISDIR);
    EXPECT_EQ(written.error().description.rfind(folder + ": ", 0), 0u)
        << written.error().description;
    EXPECT_EQ(Number(DeleteRegKey(kKey)), EISDIR);
    EXPECT_EQ(Read(kKey, "XPos").rfind("error: " + folder, 0), 0u);
}

}  // namespace
}  // namespace kestrel
