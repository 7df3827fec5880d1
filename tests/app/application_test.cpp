// Start-up as a whole: the INI file, the texts, the settings, the port search and the error report.
#include "app/application.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "config/test_helpers.h"
#include "platform/fake_event_loop.h"
#include "recording_view.h"
#include "serial/port_text.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::RecordingView;
using test::ScopedEnv;
using test::TempDir;

struct ApplicationTest : ::testing::Test {
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv documents{"XDG_DOCUMENTS_DIR", dir.file("Documents")};
    FakeEventLoop loop;
    RecordingView view;

    std::string ini() const { return test::ReadFile(dir.file("config/Kestrel.ini")); }
    // An INI file of our own whose [Ports] keep every searched port away from real devices.
    void writeIni(const std::string& settings, const std::map<int, std::string>& ports = {}) {
        mkdir(dir.file("config").c_str(), 0700);
        std::string text =
            ";" + std::string(120, '-') + "\r\n[Settings]\r\n" + settings + "[Ports]\r\n";
        for (int p = 1; p <= 64; ++p) {
            auto it = ports.find(p);
            text += "COM" + std::to_string(p) + "=" +
                    (it != ports.end() ? it->second : dir.file("none")) + "\r\n";
        }
        test::WriteFile(dir.file("config/Kestrel.ini"), text);
    }
};

TEST_F(ApplicationTest, FirstStartWritesTheDefaultFileAndShowsWelcome) {
    AppOptions options;
    options.searchPorts = false;  // the default file asks for a search of the machine's ports
    Application app(loop, view, options);
    EXPECT_TRUE(app.Main().ok());
    loop.run();  // the window hears of the first state
    EXPECT_EQ(ini().substr(0, 20), ";*******************");
    EXPECT_NE(ini().find("Port=0\r\n"), std::string::npos);
    EXPECT_EQ(app.window().state(), WindowState::Offline);
    EXPECT_EQ(view.line[1], "Please set PROTO");  // the file's Welcome text, scrolling
    EXPECT_TRUE(app.settings().AutoPort);
    EXPECT_FALSE(app.settings().AutoStart);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Documents/Psion Files")));
    EXPECT_FALSE(view.debugLabel);
}

TEST_F(ApplicationTest, SearchWithoutAFreePortEndsInNoPortAndClearsAutoStart) {
    writeIni("Port=0\r\nAutoStart=True\r\n");
    Application app(loop, view, AppOptions{});
    EXPECT_TRUE(app.Main().ok());
    loop.run();  // the window hears of the first state
    EXPECT_EQ(app.window().state(), WindowState::NoPort);
    EXPECT_EQ(view.bottom[2], "No port selected!");
    EXPECT_EQ(view.bottom[3], kNoFreePortHint);
    EXPECT_FALSE(view.startStopEnabled);
    EXPECT_TRUE(app.window().QueryClose(CloseReason::User));
    EXPECT_NE(ini().find("AutoStart=False\r\n"), std::string::npos);
    EXPECT_NE(ini().find("Port=0\r\n"), std::string::npos);  // NoPort: the port is not written back
}

TEST_F(ApplicationTest, SearchTakesTheFirstFreePortAndAutoStartStartsTheServer) {
    test::PtyPair pty;
    writeIni("Port=0\r\nAutoStart=True\r\nBaud=2400\r\n", {{3, pty.slavePath()}});
    AppOptions options;
    options.debug = true;
    Application app(loop, view, options);
    EXPECT_TRUE(app.Main().ok());
    loop.run();  // the window hears of the first state
    EXPECT_EQ(app.port().CommPort(), 3);
    EXPECT_EQ(app.port().Settings(), "2400,N,8,1");
    EXPECT_EQ(app.window().state(), WindowState::WaitLink);
    EXPECT_TRUE(app.port().PortOpen());
    EXPECT_TRUE(view.debugLabel);
    // The probe's "AT" and the first CONNECT reached the Organiser's end.
    EXPECT_EQ(pty.read(200).substr(0, 3), "AT\r");
    EXPECT_TRUE(app.window().QueryClose(CloseReason::User));
    EXPECT_NE(ini().find("Port=3\r\n"), std::string::npos);
    EXPECT_NE(ini().find("Baud=2400\r\n"), std::string::npos);
}

TEST_F(ApplicationTest, SearchNeverProbesTheSystemConsole) {
    // COM1 stands for the machine's console (/dev/ttyS0 on many): it would answer nothing and
    // so look free.
    test::PtyPair console, adapter;
    struct stat st {};
    ASSERT_EQ(stat(console.slavePath().c_str(), &st), 0);
    test::WriteFile(dir.file("consoles"), "ttyS0                -W- (EC p a)    " +
                                              std::to_string(major(st.st_rdev)) + ":" +
                                              std::to_string(minor(st.st_rdev)) + "\n");
    writeIni("Port=0\r\n", {{1, console.slavePath()}, {2, adapter.slavePath()}});
    AppOptions options;
    options.consoleList = dir.file("consoles");
    Application app(loop, view, options);
    EXPECT_TRUE(app.Main().ok());
    loop.run();  // the window hears of the first state
    EXPECT_EQ(app.port().CommPort(), 2);
    EXPECT_EQ(console.read(100), "");  // not even the modem probe
    EXPECT_EQ(adapter.read(200).substr(0, 3), "AT\r");
}

TEST_F(ApplicationTest, PortAndBaudFromTheCommandLineAreForThisRunOnly) {
    test::PtyPair pty;
    writeIni("Port=2\r\nBaud=9600\r\nAutoSave=True\r\n", {{7, pty.slavePath()}});
    AppOptions options;
    options.port = 7;
    options.baud = 1200;
    Application app(loop, view, options);
    EXPECT_TRUE(app.Main().ok());
    loop.run();  // the window hears of the first state
    EXPECT_EQ(app.port().CommPort(), 7);
    EXPECT_EQ(app.port().Settings(), "1200,N,8,1");
    EXPECT_FALSE(app.settings().AutoPort);
    EXPECT_TRUE(app.window().QueryClose(CloseReason::User));
    EXPECT_NE(ini().find("Port=2\r\n"), std::string::npos) << ini();
    EXPECT_NE(ini().find("Baud=9600\r\n"), std::string::npos);
}

TEST_F(ApplicationTest, AStepThatFailsIsReportedByName) {
    test::WriteFile(dir.file("config"), "not a folder");  // the INI file cannot be made
    Application app(loop, view, AppOptions{});
    const Status started = app.Main();
    loop.run();
    ASSERT_FALSE(started.ok());
    const Error& error = started.error();
    EXPECT_EQ(error.source, "load_INIfile");
    ASSERT_EQ(view.titles.size(), 1u);
    EXPECT_EQ(view.titles[0], "Oops, Kestrel Error");
    EXPECT_EQ(view.questions[0], Application::ErrorReport(error, "the Kestrel maintainers"));
    EXPECT_EQ(view.questions[0].rfind(
                  "Error " + std::to_string(error.number()) + " in load_INIfile:\r\n", 0),
              0u)
        << view.questions[0];
}

TEST(ApplicationReport, NumberFormatAndContact) {
    EXPECT_EQ(
        Application::ErrorReport({13, "Permission denied", "load_INIfile"}, "someone"),
        "Error 13 in load_INIfile:\r\nPermission denied\r\nPlease report this error to someone!");
    EXPECT_EQ(Application::ErrorReport({-1, "Port in use", "CommOpen"}, "x"),
              "Error-1 in CommOpen:\r\nPort in use\r\nPlease report this error to x!");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The choices of a run are lost when the settings cannot be written back: the user is told so,
// whatever stands in the way (a read-only file, a folder in its place).
TEST_F(ApplicationTest, SettingsThatCannotBeWrittenBackAreReported) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way);
        RecordingView v;
        AppOptions options;
        options.searchPorts = false;
        Application app(loop, v, options);
        ASSERT_TRUE(app.Main().ok());
        loop.run();  // the window hears of the first state
        const std::string path = dir.file("config/Kestrel.ini");
        if (way == 0) {
            ::chmod(path.c_str(), 0444);
        } else {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
        }
        v.titles.clear();
        v.questions.clear();
        EXPECT_TRUE(app.window().QueryClose(CloseReason::User));
        ASSERT_EQ(v.titles.size(), 1u);
        EXPECT_EQ(v.titles[0], "Kestrel Warning");
        EXPECT_EQ(v.questions[0].rfind("The settings could not be written:", 0), 0u)
            << v.questions[0];
        if (way == 0) {
            ::chmod(path.c_str(), 0644);
        } else {
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace kestrel
