// The user's own services against the real program: small scripts as the programs, the test as
// the Organiser that opens them by name and talks to them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::kStartMs;

Bytes Reason(int code) {
    return Bytes(1, static_cast<char>(code));
}

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The processes whose parent is pid (zombies too).
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (const dirent* e = readdir(d)) {
        const pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
        if (p <= 0) continue;
        const std::string stat = test::ReadFile("/proc/" + std::to_string(p) + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        // After ") ": the state, then the parent's id.
        const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + paren + 4));
        if (ppid == pid) out.push_back(p);
    }
    closedir(d);
    return out;
}

int DescriptorsOf(pid_t pid) {
    int n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ServicesTest : public test::KestrelE2eTest {
  protected:
    // A script of the test, executable.
    std::string script(const std::string& name, const std::string& body) {
        const std::string dir = home.path() + "/scripts";
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + name;
        test::WriteFile(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Kestrel.ini with these lines (long enough not to be replaced by the default file).
    void ini(const std::string& lines) {
        std::filesystem::create_directories(home.path() + "/.config");
        test::WriteFile(home.path() + "/.config/Kestrel.ini",
                        "; Kestrel.ini of the services tests, long enough to be used as it is:\r\n"
                        "; a file shorter than 100 bytes is replaced by the default file.\r\n"
                        "[Settings]\r\nAutoStart=True\r\n" +
                            lines);
    }
    std::string example(const std::string& name) const {
        return std::string(KESTREL_SOURCE_DIR) + "/examples/services/" + name;
    }
};

TEST_F(ServicesTest, AConversationOfSeveralExchangesAndABinaryPayloadWithEcho) {
    ini("[Services]\r\nECHO=" + example("echo") + "\r\n");
    const std::string env =
        script("env",
               "read x; printf '%s|%s|' \"$(pwd)\" \"$KESTREL_SERVICE\"\n"
               "env | cut -d= -f1 | grep -v '^PWD$' | sort | tr '\\n' ,; echo\n");
    startLinked({"--trace", "--service", "Env1=" + env},
                {{"KESTREL_TEST_SECRET", "not for services"}, {"LANG", "C.UTF-8"}});

    ASSERT_TRUE(org->open("echo")) << diagnostics();
    EXPECT_EQ(ask("Hello, PC"), "Hello, PC");
    EXPECT_EQ(ask("A:\\NOTES.ODB"), "A:\\NOTES.ODB") << "a backslash inside stays itself";
    const Bytes binary("\\\0\n\r\x7f\xff end", 10);
    EXPECT_EQ(ask(binary), binary) << diagnostics();
    EXPECT_EQ(ask(""), "");
    org->disconnect();

    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_TRUE(org->open("ENV1")) << diagnostics();
    const std::string download = std::filesystem::canonical(downloadFolder()).string();
    EXPECT_EQ(ask("?"), download + "|ENV1|HOME,KESTREL_DOWNLOAD_DIR,KESTREL_SERVICE,LANG,PATH,")
        << diagnostics();
    org->disconnect();

    // The services show in the headless output and in the trace.
    ASSERT_TRUE(kestrel->waitForOutput("Service ENV1 ended: status 0", 5000)) << diagnostics();
    EXPECT_NE(kestrel->out().find("Service ECHO started: " + example("echo")), std::string::npos);
    EXPECT_NE(kestrel->out().find("Service ECHO ended: status 0"), std::string::npos);
    EXPECT_NE(kestrel->err().find("trace: "), std::string::npos);
    EXPECT_NE(kestrel->err().find("Service ECHO started"), std::string::npos) << diagnostics();
    EXPECT_NE(kestrel->err().find("PLP-->ECHO"), std::string::npos);
}

TEST_F(ServicesTest, TheServicesFolderAndWhatIsRefusedAtStartUp) {
    const std::string folder = home.path() + "/.config/kestrel/services";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(example("date"), folder + "/date");
    std::filesystem::copy_file(example("echo"), folder + "/time");  // a built-in name
    test::WriteFile(folder + "/README", "not executable: no service\n");
    ini("[Services]\r\nFILE=/bin/cat\r\nTOOLONGNAME=/bin/cat\r\n");
    start();
    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();

    ASSERT_TRUE(org->open("DATE")) << diagnostics();
    const Bytes date = ask("");
    EXPECT_NE(date.find(" 20"), std::string::npos) << date;
    org->disconnect();
    // The built-in services keep their names.
    ASSERT_TRUE(org->link(kStartMs));
    const Reply time = org->request("TIME");
    ASSERT_EQ(time.kind, Reply::Data);
    EXPECT_EQ(time.payload.size(), 19u);

    const std::string err = kestrel->err();
    EXPECT_NE(err.find(folder + ": time: the name of a built-in service"), std::string::npos)
        << err;
    EXPECT_NE(err.find("FILE: the name of a built-in service"), std::string::npos) << err;
    EXPECT_NE(err.find("TOOLONGNAME: a service name has 1 to 8 letters or digits"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("README"), std::string::npos) << err;
}

TEST_F(ServicesTest, AProgramThatNeverAnswersIsStoppedAfterTheTimeOut) {
    ini("[Linux]\r\nServiceTimeout=1\r\n");
    const std::string pidFile = home.path() + "/mute.pid";
    // It ignores the end of its input and SIGTERM: only SIGKILL ends it.
    const std::string mute =
        script("mute", "trap '' TERM\necho $$ > '" + pidFile + "'\nwhile :; do sleep 1; done\n");
    startLinked({"--service", "MUTE=" + mute});
    ASSERT_TRUE(org->open("MUTE")) << diagnostics();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(org->send("anyone?"));
    const Reply r = org->receive(5000);
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(r.kind, Reply::Discon) << diagnostics();
    EXPECT_EQ(r.payload, Reason(188));
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_TRUE(kestrel->waitForOutput("Service MUTE: no reply within 1 s: stopped", 2000));
    ASSERT_TRUE(kestrel->waitForOutput("SIGKILL", 7000)) << diagnostics();
    ASSERT_TRUE(kestrel->waitForOutput("Service MUTE ended: signal 9", 2000)) << diagnostics();
    const pid_t pid = static_cast<pid_t>(std::stol(test::ReadFile(pidFile)));
    EXPECT_TRUE(WaitFor([&] { return ::kill(pid, 0) != 0; }, 2000));
    EXPECT_TRUE(ChildrenOf(kestrel->pid()).empty());
}

TEST_F(ServicesTest, AProgramThatEndsEarlyGivesItsStatusAfterItsReplies) {
    const std::string early = script("early", "read x\necho \"got $x\"\necho bye\nexit 7\n");
    const std::string fine = script("fine", "echo ready\n");
    startLinked({"--service", "EARLY=" + early, "--service", "FINE=" + fine});
    ASSERT_TRUE(org->open("EARLY")) << diagnostics();
    EXPECT_EQ(ask("this"), "got this");
    const Reply bye = org->receive();
    ASSERT_EQ(bye.kind, Reply::Data);
    EXPECT_EQ(bye.payload, "bye");
    const Reply end = org->receive();
    ASSERT_EQ(end.kind, Reply::Discon) << diagnostics();
    EXPECT_EQ(end.payload, Reason(7));

    ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    ASSERT_TRUE(org->open("FINE")) << diagnostics();
    const Reply ready = org->receive();
    EXPECT_EQ(ready.payload, "ready");
    const Reply normal = org->receive();
    ASSERT_EQ(normal.kind, Reply::Discon);
    EXPECT_EQ(normal.payload, Reason(0)) << "status 0 is the normal end";
}

TEST_F(ServicesTest, AProgramThatCannotBeStartedIsAReasonAndOneWarning) {
    const std::string plain = home.path() + "/plain";
    test::WriteFile(plain, "#!/bin/sh\necho not executable\n");
    startLinked({"--service", "GONE=/no/such/program", "--service", "PLAIN=" + plain});
    const Reply gone = org->request("GONE");
    ASSERT_EQ(gone.kind, Reply::Discon) << diagnostics();
    EXPECT_EQ(gone.payload, Reason(189));
    ASSERT_TRUE(org->link(kStartMs));
    const Reply denied = org->request("PLAIN");
    ASSERT_EQ(denied.kind, Reply::Discon);
    EXPECT_EQ(denied.payload, Reason(199));

    ASSERT_TRUE(org->link(kStartMs));
    EXPECT_EQ(org->request("TIME").kind, Reply::Data) << "the server goes on";
    const std::string err = kestrel->err();
    EXPECT_EQ(CountOf(err, "Service GONE could not be started"), 1) << err;
    EXPECT_NE(err.find("/no/such/program: No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find(plain + ": Permission denied"), std::string::npos) << err;
}

TEST_F(ServicesTest, AFloodOfStandardErrorIsBoundedAndTheConversationGoesOn) {
    const std::string flood =
        script("flood",
               "i=0; while [ $i -lt 20000 ]; do echo \"noise $i\" >&2; i=$((i+1)); done\n"
               "head -c 100000 /dev/zero | tr '\\0' x >&2\n"
               "while IFS= read -r line; do echo \"$line\"; done\n");
    const std::string longReply =
        script("long", "read x; head -c 300 /dev/zero | tr '\\0' y; echo\n");
    startLinked({"--service", "FLOOD=" + flood, "--service", "LONG=" + longReply});
    ASSERT_TRUE(org->open("FLOOD")) << diagnostics();
    EXPECT_EQ(ask("still there?"), "still there?");
    ASSERT_TRUE(kestrel->waitForOutput("more standard error output, not shown", 5000))
        << diagnostics();
    EXPECT_EQ(ask("yes"), "yes");
    org->disconnect();
    const std::string out = kestrel->out();
    EXPECT_EQ(CountOf(out, "Service FLOOD (stderr): noise "), 100);

    // A reply longer than a frame holds is refused with a clear line, never cut.
    ASSERT_TRUE(org->link(kStartMs));
    ASSERT_TRUE(org->open("LONG"));
    const Reply refused = org->request("x");
    ASSERT_EQ(refused.kind, Reply::Discon) << diagnostics();
    EXPECT_EQ(refused.payload, Reason(185));
    EXPECT_TRUE(
        kestrel->waitForOutput("longer than 255 bytes (a frame's most): refused, not cut", 2000))
        << diagnostics();
}

TEST_F(ServicesTest, AThousandConversationsLeaveNoProcessOrDescriptor) {
    startLinked({"--service", "ECHO=" + example("echo")});
    // One conversation first, so that everything a conversation opens once is open.
    ASSERT_TRUE(org->open("ECHO"));
    EXPECT_EQ(ask("warm"), "warm");
    org->disconnect();
    ASSERT_TRUE(WaitFor([&] { return ChildrenOf(kestrel->pid()).empty(); }, 3000));
    const int descriptors = DescriptorsOf(kestrel->pid());
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        // The server takes the link down before the next request: a CONNECT that came in the
        // same read as the DISCON would be dropped with it (and repeated 500 ms later).
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        ASSERT_TRUE(org->link(kStartMs)) << i << diagnostics();
        ASSERT_TRUE(org->open("ECHO")) << i << diagnostics();
        const std::string text = "n" + std::to_string(i);
        ASSERT_EQ(ask(text), text) << i;
        org->disconnect();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("1000 conversations with ECHO: %.1f s\n", seconds);
    EXPECT_TRUE(WaitFor([&] { return ChildrenOf(kestrel->pid()).empty(); }, 3000))
        << ChildrenOf(kestrel->pid()).size() << " processes left";
    EXPECT_EQ(DescriptorsOf(kestrel->pid()), descriptors);
    EXPECT_EQ(CountOf(kestrel->out(), "Service ECHO ended: status 0"), 1001);
}

}  // namespace
}  // namespace kestrel
