#include "platform/journal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

std::string StreamId(std::FILE* f) {
    struct stat st {};
    EXPECT_EQ(fstat(fileno(f), &st), 0);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
}

TEST(Journal, OnlyTheStreamJournalStreamNamesIsTheJournal) {
    std::FILE* journal = std::tmpfile();
    std::FILE* other = std::tmpfile();
    const std::string id = StreamId(journal);
    EXPECT_TRUE(IsJournalStream(fileno(journal), id.c_str()));
    EXPECT_FALSE(IsJournalStream(fileno(other), id.c_str()));
    for (const char* bad : {"", ":", "12", "12:", ":34", "12:34x", "x:1", "1:2:3"})
        EXPECT_FALSE(IsJournalStream(fileno(journal), bad)) << bad;
    EXPECT_FALSE(IsJournalStream(fileno(journal), nullptr));
    std::fclose(journal);
    std::fclose(other);
}

TEST(Journal, EachLineCarriesItsLevelOnlyInTheJournal) {
    std::FILE* f = std::tmpfile();
    {
        test::ScopedEnv env("JOURNAL_STREAM", StreamId(f));
        const LogStream log(f);
        ASSERT_TRUE(log.journal());
        log.line(LogLevel::Error, "Oops");
        log.line(LogLevel::Warning, "two\nlines\n");
        log.line(LogLevel::Info, "listening");
        log.line(LogLevel::Debug, "trace: x");
    }
    EXPECT_EQ(Contents(f), "<3>Oops\n<4>two\n<4>lines\n<6>listening\n<7>trace: x\n");
    std::fclose(f);

    std::FILE* plain = std::tmpfile();
    test::ScopedEnv env("JOURNAL_STREAM", std::nullopt);
    LogStream(plain).line(LogLevel::Error, "Oops");
    EXPECT_EQ(Contents(plain), "Oops\n");
    std::fclose(plain);
}

// The service manager's socket, on a path and in the abstract namespace.
TEST(Journal, ReadinessReachesTheNotifySocket) {
    test::TempDir dir;
    for (const std::string& name :
         {dir.file("notify"), std::string("@kestrel-test-") + std::to_string(::getpid())}) {
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name.data(), name.size());
        if (name[0] == '@') addr.sun_path[0] = '\0';
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
                  0);
        {
            test::ScopedEnv env("NOTIFY_SOCKET", name);
            ASSERT_TRUE(NotifyServiceManager("READY=1\nSTATUS=up").ok());
        }
        char buf[64] = {};
        EXPECT_EQ(::recv(s, buf, sizeof buf, MSG_DONTWAIT), 17);
        EXPECT_STREQ(buf, "READY=1\nSTATUS=up");
        ::close(s);
    }
    test::ScopedEnv none("NOTIFY_SOCKET", std::nullopt);
    EXPECT_TRUE(NotifyServiceManager("READY=1").ok());  // not a service: nothing to tell
    test::ScopedEnv bad("NOTIFY_SOCKET", "relative");
    EXPECT_FALSE(NotifyServiceManager("READY=1").ok());
}

}  // namespace
}  // namespace kestrel
