#include "diag/trace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::ScopedEnv;

TEST(TraceFilePath, StateFolderOrTheHomeFallback) {
    {
        ScopedEnv state("XDG_STATE_HOME", "/srv/state");
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(TraceFilePath(), "/srv/state/kestrel/trace.log");
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "relative/state");  // not valid: ignored
        ScopedEnv home("HOME", "/home/u");
        EXPECT_EQ(TraceFilePath(), "/home/u/.local/state/kestrel/trace.log");
    }
    ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(TraceFilePath(), "");
}

TEST(TraceFile, AppendsLinesAfterAStartLineInAPrivateFolder) {
    test::TempDir dir;
    const std::string path = dir.file("state/kestrel/trace.log");
    for (const char* line : {"0.00\tsend \t0 ACK", "1.25\trecv \t1 DATA\tlen=4\tTIME"}) {
        TraceFile f;
        const Status opened = f.open(path);
        ASSERT_TRUE(opened.ok()) << opened.error().description;
        const Status written = f.write(line);
        EXPECT_TRUE(written.ok()) << written.error().description;
        EXPECT_TRUE(f.isOpen());
    }
    const std::string text = test::ReadFile(path);
    EXPECT_EQ(text.rfind("=== Kestrel trace, ", 0), 0u) << text;
    const auto first = text.find("0.00\tsend \t0 ACK\n");
    const auto second = text.find("\n=== Kestrel trace, ", first);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);  // the second run appended
    EXPECT_TRUE(text.ends_with("1.25\trecv \t1 DATA\tlen=4\tTIME\n"));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("state/kestrel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TraceFile, FailuresSayWhyAndCloseTheFile) {
    test::TempDir dir;
    test::WriteFile(dir.file("state"), "a file where the folder belongs");
    TraceFile f;
    const Status s = f.open(dir.file("state/kestrel/trace.log"));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().description.find("state"), std::string::npos) << s.error().description;
    EXPECT_FALSE(f.isOpen());

    // A disk that is full: the start line already fails.
    const Status full = f.open("/dev/full");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().errnum, ENOSPC);
    EXPECT_FALSE(f.isOpen());
    const Status closed = f.write("ignored");  // no file: nothing is written
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().errnum, EBADF);
    EXPECT_FALSE(f.isOpen());
}

}  // namespace
}  // namespace kestrel
