#include "serial/my_comm.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "serial/privilege_guard.h"
#include "support/port_read.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

constexpr int16_t kPort = 7;

// A descriptor of the test's own, closed at the end.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};

Bytes AllByteValues() {
    Bytes b;
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
}

// Collects what the port receives until want bytes came (or the far end stays silent).
Bytes Receive(myComm& port, std::size_t want) {
    Bytes got;
    for (int i = 0; i < 100 && got.size() < want; ++i) {
        pollfd p{port.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        Bytes chunk;
        EXPECT_TRUE(test::ReadInto(port, chunk, 1024)) << port.error().description;
        got += chunk;
    }
    return got;
}

// Collects what the Organiser's end receives until want bytes came.
Bytes ReceiveAtMaster(test::PtyPair& pty, std::size_t want) {
    Bytes got;
    for (int i = 0; i < 50 && got.size() < want; ++i) got += pty.read(100);
    return got;
}

class MyCommTest : public ::testing::Test {
  protected:
    MyCommTest() {
        EXPECT_TRUE(map.setOverride(kPort, pty.slavePath()));
        port.setCommPort(kPort);
    }
    void expectError(ErrorCode code, const char* description) {
        EXPECT_EQ(port.error().code, code) << port.error().description;
        EXPECT_EQ(port.error().description, description);
    }

    test::PtyPair pty;
    PortMap map;
    myComm port{map};
};

TEST_F(MyCommTest, DefaultsBeforeOpen) {
    myComm fresh(map);
    EXPECT_EQ(fresh.CommPort(), 1);
    EXPECT_EQ(fresh.Settings(), "9600,N,8,1");
    EXPECT_FALSE(fresh.PortOpen());
    EXPECT_TRUE(fresh.DTREnable());
    EXPECT_EQ(fresh.fd(), -1);
    EXPECT_EQ(fresh.error().errnum, 0);
}

// Puts the device into the cooked state a login shell leaves: line editing, echo, signals, CR/LF
// translation, software flow control.
void Cook(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY));
    ASSERT_GE(fd.fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd.fd, &t), 0);
    t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP | BRKINT;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_EQ(tcsetattr(fd.fd, TCSANOW, &t), 0);
}

TEST_F(MyCommTest, AllByteValuesPassBothWaysUnchanged) {
    Cook(pty.slavePath());
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_TRUE(port.PortOpen());
    ASSERT_GE(port.fd(), 0);

    const Bytes all = AllByteValues();
    ASSERT_TRUE(port.Send(all + all)) << port.error().description;
    EXPECT_EQ(ReceiveAtMaster(pty, 512), all + all);

    pty.write(all);
    EXPECT_EQ(Receive(port, 256), all);
    EXPECT_EQ(port.InBufferCount().value(), 0);
}

TEST_F(MyCommTest, LineIsRawAtTheRequestedRateAndRestoredAtClose) {
    // Give the device settings of its own, as a shell would leave them.
    Fd other(open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_GE(other.fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(other.fd, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    before.c_iflag |= ICRNL | IXON;
    before.c_cflag |= HUPCL;
    cfsetospeed(&before, B1200);
    cfsetispeed(&before, B1200);
    ASSERT_EQ(tcsetattr(other.fd, TCSANOW, &before), 0);

    ASSERT_TRUE(port.setSettings("2400,n,8,2").ok());
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    termios t{};
    ASSERT_EQ(tcgetattr(port.fd(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));

    port.ClosePort();
    termios after{};
    ASSERT_EQ(tcgetattr(other.fd, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B1200));
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_NE(after.c_cflag & HUPCL, 0u);
}

TEST_F(MyCommTest, BytesReceivedBeforeOpenAreDiscarded) {
    pty.write("stale");
    {
        // Wait until the bytes sit in the device's input queue, without taking them.
        Fd look(open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_GE(look.fd, 0);
        pollfd p{look.fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_EQ(port.InBufferCount().value(), 0);
    pty.write("new");
    EXPECT_EQ(Receive(port, 3), "new");
}

TEST_F(MyCommTest, GetInputTakesAtMostTheMaximumAndNothingWhenNothingWaits) {
    ASSERT_TRUE(port.OpenPort());
    Bytes data = "x";
    EXPECT_TRUE(test::ReadInto(port, data, 1024));
    EXPECT_EQ(data, "");
    EXPECT_EQ(port.error().errnum, 0);
    EXPECT_EQ(port.InBufferCount().value(), 0);

    const Bytes big(3000, 'a');
    pty.write(big);
    Bytes got;
    for (int i = 0; i < 200 && got.size() < big.size(); ++i) {
        pollfd p{port.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        Bytes chunk;
        ASSERT_TRUE(test::ReadInto(port, chunk, 700));
        ASSERT_LE(chunk.size(), 700u);
        got += chunk;
    }
    EXPECT_EQ(got, big);
    EXPECT_TRUE(test::ReadInto(port, data, 0));
    EXPECT_TRUE(data.empty());
}

TEST_F(MyCommTest, InBufferCountTellsWhatWaits) {
    ASSERT_TRUE(port.OpenPort());
    pty.write("hello");
    pollfd p{port.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int16_t n = 0;
    for (int i = 0; i < 50 && n < 5; ++i) {
        n = port.InBufferCount().value();
        if (n < 5) poll(nullptr, 0, 10);
    }
    EXPECT_EQ(n, 5);
    Bytes data;
    EXPECT_TRUE(test::ReadInto(port, data, 1024));
    EXPECT_EQ(data, "hello");
}

TEST_F(MyCommTest, PortsWithoutDeviceAreInvalid) {
    test::TempDir dir;
    ASSERT_TRUE(map.setOverride(9, dir.file("no-such-device")));
    ASSERT_TRUE(map.setOverride(10, dir.file("no-such-folder/tty")));
    // 0 and 65 have no default device, so nothing real is touched.
    for (int16_t number : {int16_t{9}, int16_t{10}, int16_t{0}, int16_t{65}, int16_t{-3}}) {
        port.setCommPort(number);
        EXPECT_FALSE(port.OpenPort()) << number;
        expectError(kErrInvalidPort, "Invalid port number");
        EXPECT_EQ(port.error().source, "CommOpen (CreateFile)");
        EXPECT_FALSE(port.PortOpen());
        EXPECT_EQ(port.fd(), -1);
    }
}

TEST_F(MyCommTest, PortHeldByAnotherInstanceIsInUse) {
    myComm first(map);
    first.setCommPort(kPort);
    ASSERT_TRUE(first.OpenPort()) << first.error().description;
    EXPECT_FALSE(port.OpenPort());
    expectError(kErrPortInUse, "Port already open");
    EXPECT_EQ(port.error().source, "CommOpen (CreateFile)");

    // Once released, the port opens at once, even for a user who cannot override exclusivity.
    first.ClosePort();
    test::PrivilegeGuard plainUser;
    EXPECT_TRUE(port.OpenPort()) << port.error().description;
}

TEST_F(MyCommTest, PortLockedByAnotherProgramIsInUse) {
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program holding the line the usual way: an exclusive lock on the device.
        int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'L' : 'E';
        (void)!write(toParent[1], &ok, 1);
        char done;
        (void)!read(toChild[0], &done, 1);
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    char state = 0;
    ASSERT_EQ(read(toParent[0], &state, 1), 1);
    EXPECT_EQ(state, 'L');

    EXPECT_FALSE(port.OpenPort());
    expectError(kErrPortInUse, "Port already open");
    EXPECT_FALSE(port.PortOpen());

    (void)!write(toChild[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    close(toParent[0]);
    close(toChild[1]);
    EXPECT_TRUE(port.OpenPort()) << port.error().description;
}

TEST_F(MyCommTest, TerminalMadeExclusiveByAnotherDescriptorIsInUse) {
    Fd other(open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(other.fd, 0);
    ASSERT_EQ(ioctl(other.fd, TIOCEXCL), 0);
    {
        test::PrivilegeGuard plainUser;
        if (!plainUser.ok()) GTEST_SKIP() << "cannot drop CAP_SYS_ADMIN";
        EXPECT_FALSE(port.OpenPort());
        expectError(kErrPortInUse, "Port already open");
    }
    ASSERT_EQ(ioctl(other.fd, TIOCNXCL), 0);
}

TEST_F(MyCommTest, SecondOpenWhileOpenIsRefused) {
    ASSERT_TRUE(port.OpenPort());
    EXPECT_FALSE(port.OpenPort());
    expectError(kErrPortInUse, "Port already open");
    EXPECT_TRUE(port.PortOpen());  // the first open stands

    Status e = port.setPortOpen(true);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, kErrPortInUse);
    EXPECT_EQ(e.error().description, "Port already open");

    EXPECT_TRUE(port.setPortOpen(false).ok());
    EXPECT_FALSE(port.PortOpen());
    EXPECT_TRUE(port.setPortOpen(true).ok());
    EXPECT_TRUE(port.PortOpen());
}

TEST_F(MyCommTest, BadSettingsThenGoodSettingsOnTheSameInstance) {
    for (const char* bad :
         {"9600,X,8,1", "9601,N,8,1", "9600,N,9,1", "9600,N,8,3", "9600,N,8", "fast"}) {
        ASSERT_TRUE(port.setSettings(bad).ok());
        EXPECT_FALSE(port.OpenPort()) << bad;
        expectError(kErrBadSettings, "Invalid port settings");
        EXPECT_EQ(port.error().source, "CommOpen (BuildCommDCB)");
        EXPECT_FALSE(port.PortOpen());
        EXPECT_EQ(port.fd(), -1);
    }
    ASSERT_TRUE(port.setSettings("9600,N,8,1").ok());
    EXPECT_TRUE(port.OpenPort()) << port.error().description;
    EXPECT_EQ(port.error().errnum, 0);
}

TEST_F(MyCommTest, SettingsAssignedWhileOpenAreRefused) {
    ASSERT_TRUE(port.setSettings("2400,N,8,1").ok());
    ASSERT_TRUE(port.OpenPort());
    Status e = port.setSettings("1200,N,8,1");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, kErrSettingsOpen);
    EXPECT_EQ(e.error().description, "Port already open");
    EXPECT_EQ(port.Settings(), "2400,N,8,1");
    port.ClosePort();
    EXPECT_TRUE(port.setSettings("1200,N,8,1").ok());
    EXPECT_EQ(port.Settings(), "1200,N,8,1");
}

TEST_F(MyCommTest, ClosedPortRefusesTraffic) {
    Bytes data = "left over";
    EXPECT_FALSE(port.Send("abc"));
    expectError(kErrPortNotOpen, "Port not open");
    EXPECT_FALSE(test::ReadInto(port, data, 10));
    expectError(kErrPortNotOpen, "Port not open");
    EXPECT_TRUE(data.empty());
    EXPECT_FALSE(port.InBufferCount().ok());
    EXPECT_EQ(port.error().code, kErrPortNotOpen);
    EXPECT_EQ(port.error().source, "CommRead (InBufferCount)");
    EXPECT_EQ(pty.read(50), "");  // nothing reached the line

    // ClosePort on a closed port: true and nothing else.
    port.ClosePort();
    EXPECT_EQ(port.error().code, kErrPortNotOpen);
    EXPECT_FALSE(port.PortOpen());

    // After a close the same instance refuses again.
    ASSERT_TRUE(port.OpenPort());
    port.ClosePort();
    EXPECT_FALSE(port.Send("abc"));
    expectError(kErrPortNotOpen, "Port not open");
}

TEST_F(MyCommTest, HangUpIsAnErrorEveryTime) {
    ASSERT_TRUE(port.OpenPort());
    pty.closeMaster();  // the cable is pulled
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(port.InBufferCount().ok());
        EXPECT_EQ(port.error().errnum, EIO) << port.error().description;
        EXPECT_EQ(port.error().source, "CommRead (InBufferCount)");
        EXPECT_NE(port.error().description.find("  COMM Error Flags = "), std::string::npos)
            << port.error().description;
    }
    Bytes data;
    EXPECT_FALSE(test::ReadInto(port, data, 1024));
    EXPECT_EQ(port.error().errnum, EIO);
    EXPECT_EQ(port.error().source.rfind("CommRead (", 0), 0u) << port.error().source;
    EXPECT_FALSE(port.Send("abc"));
    EXPECT_EQ(port.error().errnum, EIO);
    EXPECT_EQ(port.error().source, "CommWrite (WriteFile)");
    port.ClosePort();
}

// A line that takes bytes slowly never holds the program up: Send returns at once, the rest goes
// out as the line takes it, in order; a line that takes nothing for the stall limit fails.
TEST_F(MyCommTest, SendNeverWaitsAndAStuckLineFailsAfterTheStallLimit) {
    int64_t now = 0;
    myComm timed(map, [&] { return now; });
    timed.setCommPort(kPort);
    timed.setWriteStallLimitMs(1000);
    ASSERT_TRUE(timed.OpenPort());
    Bytes big;
    for (int i = 0; i < (1 << 20); ++i) big += static_cast<char>(i % 251);
    // Frames until the terminal's queues are full while the other end reads nothing, and the
    // queue is nearly at its limit.
    std::size_t offered = 0;
    while (timed.OutBufferCount() + 520 < OutputQueue::kLimitBytes && offered + 520 <= big.size()) {
        ASSERT_TRUE(timed.Send(big.substr(offered, 520))) << timed.error().description;
        offered += 520;
    }
    const std::size_t queued = timed.OutBufferCount();
    ASSERT_GT(queued, 0u);
    ASSERT_LE(queued, OutputQueue::kLimitBytes);

    // The far end reads a little: the queue moves, and the stall clock starts anew.
    now += 900;
    char some[1000];
    pollfd ready{pty.master(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    const ssize_t n = read(pty.master(), some, sizeof some);
    ASSERT_GT(n, 0);
    Bytes got(some, static_cast<std::size_t>(n));
    // The terminal makes room a moment later.
    for (int i = 0; i < 50 && timed.OutBufferCount() == queued; ++i) {
        ASSERT_TRUE(timed.FlushOutput()) << timed.error().description;
        if (timed.OutBufferCount() == queued) usleep(10000);
    }
    EXPECT_LT(timed.OutBufferCount(), queued);
    // The terminal passes bytes on to the far end's buffer a little later: let it fill up.
    for (int still = 0; still < 10;) {
        const std::size_t before = timed.OutBufferCount();
        usleep(20000);
        ASSERT_TRUE(timed.FlushOutput()) << timed.error().description;
        still = timed.OutBufferCount() == before ? still + 1 : 0;
    }
    now += 999;
    EXPECT_TRUE(timed.FlushOutput());  // stuck, but not yet for the limit

    now += 1;
    EXPECT_FALSE(timed.FlushOutput());
    EXPECT_EQ(timed.error().errnum, ETIMEDOUT) << timed.error().description;
    EXPECT_EQ(timed.error().source, "CommWrite (WriteFile)");
    EXPECT_NE(timed.error().description.find("  COMM Error Flags = 0"), std::string::npos);
    EXPECT_EQ(timed.OutBufferCount(), 0u);
    // What did go out came in order.
    EXPECT_EQ(got, big.substr(0, got.size()));
}

TEST_F(MyCommTest, QueuedOutputGoesOutInOrderAsTheFarEndReads) {
    ASSERT_TRUE(port.OpenPort());
    Bytes big;
    for (int i = 0; i < 200000; ++i) big += static_cast<char>(i % 253);
    // Frames until the terminal holds no more, then a few more queued behind them.
    std::size_t sent = 0;
    int behind = 0;
    while (behind < 4 && sent + 520 <= big.size()) {
        ASSERT_TRUE(port.Send(big.substr(sent, 520))) << port.error().description;
        sent += 520;
        if (port.OutBufferCount() > 0) ++behind;
    }
    ASSERT_EQ(behind, 4);
    big.resize(sent);
    Bytes got;
    while (got.size() < big.size()) {
        ASSERT_TRUE(port.FlushOutput()) << port.error().description;
        Bytes chunk = pty.read(50);
        if (chunk.empty() && port.OutBufferCount() == 0) break;
        got += chunk;
    }
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);
}

TEST_F(MyCommTest, ModemLinesOnADeviceWithoutThem) {
    EXPECT_TRUE(port.setDTREnable(false).ok());  // closed: only stored
    EXPECT_FALSE(port.DTREnable());
    ASSERT_TRUE(port.OpenPort());
    EXPECT_TRUE(port.setDTREnable(true).ok());
    EXPECT_TRUE(port.DTREnable());
    EXPECT_TRUE(port.setDTREnable(false).ok());
    EXPECT_FALSE(port.DTREnable());
    port.ClosePort();
}

TEST_F(MyCommTest, OpensAgainOnAnotherPort) {
    test::PtyPair second;
    ASSERT_TRUE(map.setOverride(8, second.slavePath()));
    ASSERT_TRUE(port.OpenPort());
    port.ClosePort();
    port.setCommPort(8);
    ASSERT_TRUE(port.OpenPort()) << port.error().description;
    ASSERT_TRUE(port.Send("to two"));
    EXPECT_EQ(ReceiveAtMaster(second, 6), "to two");
    EXPECT_EQ(pty.read(20), "");
}

TEST_F(MyCommTest, DestroyingAnOpenPortReleasesTheDevice) {
    {
        myComm scoped(map);
        scoped.setCommPort(kPort);
        ASSERT_TRUE(scoped.OpenPort());
    }
    test::PrivilegeGuard plainUser;
    EXPECT_TRUE(port.OpenPort()) << port.error().description;
}

class MyCommPermissionTest : public MyCommTest {
  protected:
    void SetUp() override {
        // Others must be able to look into the folder, as into /dev.
        chmod(dir.path().c_str(), 0755);
    }
    test::TempDir dir;
};

// The advice follows what denies the open: the device's group (join it), its owner alone (its
// permissions), or a folder on the way (the folder, whatever the device's group).
TEST_F(MyCommPermissionTest, ARefusedDeviceGetsTheAdviceForWhatRefusedIt) {
    if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root: run as root";
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no group dialout on this machine";
    const gid_t dialoutGid = dialout->gr_gid;
    const uid_t nobody = 65534;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Row {
        std::string device;
        mode_t mode;
        std::string description;
    } rows[] = {
        {dir.file("ttyGroup0"), 0660,
         "Permission denied: add your user to the group 'dialout' (then log in again)"},
        {dir.file("ttyOwner0"), 0600,
         "Permission denied: only its owner 'nobody' may open it (a udev rule with "
         "MODE=\"0660\" lets its group 'dialout' in)"},
        {folder + "/ttyFake0", 0660,
         "Permission denied: your user may not enter the folder " + folder +
             " (its permissions): use a device outside it or ask for access to the folder"},
    };
    for (const Row& r : rows) {
        test::WriteFile(r.device, "");
        ASSERT_EQ(chown(r.device.c_str(), nobody, dialoutGid), 0);
        ASSERT_EQ(chmod(r.device.c_str(), r.mode), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), nobody, dialoutGid), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.device);
        ASSERT_TRUE(map.setOverride(kPort, r.device));
        test::PrivilegeGuard plainUser;
        if (!plainUser.ok()) GTEST_SKIP() << "cannot drop CAP_DAC_OVERRIDE";
        EXPECT_FALSE(port.OpenPort());
        EXPECT_EQ(port.error().errnum, EACCES);
        EXPECT_EQ(port.error().description, r.description);
        EXPECT_EQ(port.error().source, "CommOpen (CreateFile)");
        EXPECT_FALSE(port.PortOpen());
    }
}

TEST_F(MyCommPermissionTest, OrdinaryFileIsNotASerialDevice) {
    const std::string file = dir.file("notes.txt");
    test::WriteFile(file, "AT\r");
    ASSERT_TRUE(map.setOverride(kPort, file));
    EXPECT_FALSE(port.OpenPort());
    EXPECT_EQ(port.error().errnum, ENOTTY);
    EXPECT_EQ(port.error().description, "Not a serial device");
    EXPECT_EQ(port.fd(), -1);
    EXPECT_EQ(test::ReadFile(file), "AT\r");  // left as it was
}

}  // namespace
}  // namespace kestrel
