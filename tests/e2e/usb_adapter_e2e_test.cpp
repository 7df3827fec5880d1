// The real program, headless, on pseudo-terminals that a fake sysfs tree makes USB adapters: the
// latency timer lowered and told in the trace, and after a loss only the same adapter taken back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "simorg/sim_organiser.h"
#include "support/e2e_fixture.h"
#include "support/fake_sysfs.h"
#include "support/kestrel_process.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using sim::Reply;
using test::KestrelProcess;
using test::kStartMs;

const UsbAdapter kMine{"0403", "6001", "A1B2C3", "FTDI", "FT232R USB UART", ""};
const UsbAdapter kOther{"0403", "6001", "Z9Y8X7", "FTDI", "FT232R USB UART", ""};

TEST(HeadlessUsbAdapter, AnotherAdapterAtThePathIsNamedAndOnlyTheLostOneTakenBack) {
    test::TempDir home;
    test::FakeSysfs sysfs;
    const std::string link = home.path() + "/ttyUSB0";
    auto plugIn = [&](test::PtyPair& pty, const UsbAdapter& adapter) {
        sysfs.plug(pty.slavePath(), "ttyUSB0", adapter, "16");
        std::filesystem::remove(link);
        std::filesystem::create_symlink(pty.slavePath(), link);
    };
    auto first = std::make_unique<test::PtyPair>();
    plugIn(*first, kMine);
    KestrelProcess kestrel({"--headless", "--trace", "--device", link}, home.path(),
                           {{"KESTREL_SYSFS_ROOT", sysfs.root()}});
    auto diag = [&] { return "\nstdout:\n" + kestrel.out() + "\nstderr:\n" + kestrel.err(); };
    {
        sim::SimOrganiser org(first->master());
        ASSERT_TRUE(org.link(kStartMs)) << diag();
    }
    EXPECT_NE(kestrel.err().find("FTDI FT232R USB UART (0403:6001, serial A1B2C3); low latency"),
              std::string::npos)
        << diag();
    EXPECT_NE(kestrel.err().find("latency_timer 16 -> 1 ms"), std::string::npos) << diag();
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "1");

    first->closeMaster();
    std::filesystem::remove(link);
    ASSERT_TRUE(kestrel.waitForOutput("waiting for " + link + " to come back", 5000)) << diag();

    test::PtyPair other;
    plugIn(other, kOther);
    ASSERT_TRUE(
        kestrel.waitForError(link + " is now FTDI FT232R USB UART (0403:6001, serial Z9Y8X7), " +
                                 "not the lost FTDI FT232R USB UART (0403:6001, serial A1B2C3)",
                             5000))
        << diag();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few more looks
    EXPECT_EQ(kestrel.out().find(" is back"), std::string::npos) << diag();
    EXPECT_EQ(other.read(100), "") << "the other adapter was written to";

    test::PtyPair mine;
    plugIn(mine, kMine);
    ASSERT_TRUE(kestrel.waitForOutput(link + " is back", 5000)) << diag();
    sim::SimOrganiser org(mine.master());
    ASSERT_TRUE(org.link(kStartMs)) << diag();
    EXPECT_EQ(org.request("TIME").kind, Reply::Data) << diag();
    kestrel.signal(SIGTERM);
    EXPECT_EQ(kestrel.wait(5000), 0) << diag();
    // The one warning, not one a second.
    const std::string err = kestrel.err();
    EXPECT_EQ(err.find(" is now "), err.rfind(" is now ")) << diag();
    // Closed in order: the timer it lowered is back at its old value.
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "16");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(ListDevices, TheProgramListsTheDevicesAndThePortsEntriesWithoutWriting) {
    test::TempDir home, dev;
    test::FakeSysfs sysfs;
    test::PtyPair pty;
    std::filesystem::create_symlink(pty.slavePath(), dev.file("ttyUSB0"));
    sysfs.plug(pty.slavePath(), "ttyUSB0", kMine, "16");
    std::filesystem::create_directories(home.file(".config"));
    const std::string ini =
        "; Kestrel.ini written by hand, long enough to be kept as it is by the program\r\n"
        "[Ports]\r\nCOM70=rfc2217://bridge.local:2217\r\n";
    test::WriteFile(home.file(".config/Kestrel.ini"), ini);
    KestrelProcess k({"--list"}, home.path(),
                     {{"KESTREL_DEV_ROOT", dev.path()}, {"KESTREL_SYSFS_ROOT", sysfs.root()}});
    ASSERT_EQ(k.wait(5000), 0) << k.err();
    EXPECT_NE(k.out().find("COM33  /dev/ttyUSB0  free  FTDI FT232R USB UART (0403:6001, serial "
                           "A1B2C3)\n       latency timer 16 ms"),
              std::string::npos)
        << k.out();
    EXPECT_NE(k.out().find("COM70  rfc2217://bridge.local:2217  network bridge ([Ports])"),
              std::string::npos)
        << k.out();
    EXPECT_EQ(test::ReadFile(home.file(".config/Kestrel.ini")), ini);
    EXPECT_EQ(sysfs.latency("ttyUSB0"), "16");
    EXPECT_EQ(pty.read(50), "");  // nothing was sent to the device
}

}  // namespace
}  // namespace kestrel
