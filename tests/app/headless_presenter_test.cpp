#include "app/headless_presenter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "link/frames.h"
#include "platform/fake_event_loop.h"
#include "platform/number_format.h"
#include "recording_view.h"
#include "support/fake_port.h"

namespace kestrel {
namespace {

// What a FILE* collected so far.
std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::string text;
    const long end = std::ftell(f);
    std::rewind(f);
    text.resize(static_cast<std::size_t>(end));
    if (end > 0) text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fseek(f, 0, SEEK_END);
    return text;
}

// A file the Organiser reads, of a known size.
RequestFile Sent(const std::string& path, int64_t size) {
    return {.activity = Activity::Upload,
            .direction = Direction::Sent,
            .name = "NOTES",
            .path = path,
            .size = size};
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct HeadlessPresenterTest : ::testing::Test {
    FakeEventLoop loop;
    test::RecordingView view;
    test::FakePort port;
    Texts texts;
    SettingsRecord settings;
    NullTrace trace;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::unique_ptr<Server> server;
    std::unique_ptr<HeadlessPresenter> presenter;

    HeadlessPresenterTest() {
        LoadDefaultTexts(texts);
        SetUserNumberFormat({'.', ','});
        server = std::make_unique<Server>(loop, port, settings, trace);
        presenter = std::make_unique<HeadlessPresenter>(
            PresenterDeps{loop, view, *server, texts, settings, {}, {}}, out, err);
    }
    ~HeadlessPresenterTest() override {
        presenter.reset();
        std::fclose(out);
        std::fclose(err);
    }
};

TEST_F(HeadlessPresenterTest, EachStateIsOneWholeLineWithoutButtonHints) {
    const struct {
        WindowState state;
        const char* line;
    } rows[] = {
        {WindowState::WaitLink, "Waiting for link"},
        {WindowState::Connect, "Connecting..."},
        {WindowState::SendDir, "Sending directory"},
        {WindowState::SendCode, "Sending code"},
        {WindowState::OnExit, "Server was stopped by Organiser!"},
        {WindowState::Offline, "Server Offline"},
        {WindowState::NoPort, "No port selected: The server could not find a free serial port!"},
    };
    for (const auto& row : rows) {
        presenter->stateChanged(WindowState::Connect, row.state);
        EXPECT_EQ(Count(Contents(out), std::string(row.line) + "\n"), 1) << row.line;
    }
    loop.run();  // the presenter hears of it once the server is done
    const std::string all = Contents(out);
    EXPECT_EQ(all.find("Click Start"), std::string::npos) << all;
    EXPECT_EQ(all.find("1234567890123456"), std::string::npos) << all;
}

TEST_F(HeadlessPresenterTest, StartNamesTheDeviceAndTheFileStatesTheirFile) {
    port.setDevicePath("/dev/ttyUSB0");
    port.setCommPort(33);
    server->setState(WindowState::WaitLink);
    server->fileOpened({.activity = Activity::Downld,
                        .direction = Direction::Received,
                        .name = "NOTES",
                        .path = "/home/u/Psion Files/Notes.ob3",
                        .size = std::nullopt});
    loop.run();  // the presenter hears of it once the server is done
    const std::string o = Contents(out);
    EXPECT_NE(o.find("listening on /dev/ttyUSB0 (COM33) at 9600 baud\nWaiting for link\n"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("\nDownloading file: Notes.ob3\n"), std::string::npos) << o;
    EXPECT_EQ(Count(o, "Downloading file"), 1) << o;
}

// Opened under COM1, a device given for the run is no COM1: the line names the device alone.
TEST_F(HeadlessPresenterTest, ADeviceGivenForTheRunIsListenedOnWithoutANumber) {
    port.setDevicePath("/dev/pts/7");
    port.setCommPort(1);
    server->setState(WindowState::WaitLink);
    loop.run();
    const std::string o = Contents(out);
    EXPECT_EQ(o.find("listening on /dev/pts/7 at 9600 baud\nWaiting for link\n"), 0u) << o;
    EXPECT_EQ(o.find("COM1"), std::string::npos) << o;
}

// A bridge's connection is made after the start: the line waits for it.
TEST_F(HeadlessPresenterTest, ThePortIsAnnouncedOnceItCarriesBytes) {
    port.setDevicePath("tcp://bridge:2000");
    port.setConnected(false);
    server->setState(WindowState::WaitLink);
    loop.run();
    EXPECT_EQ(Contents(out), "Waiting for link\n");
    port.setConnected(true);
    loop.advance(40);  // the next events of the port
    loop.run();
    const std::string o = Contents(out);
    EXPECT_EQ(Count(o, "listening on tcp://bridge:2000 at 9600 baud\n"), 1) << o;
}

// State 14's line comes from its own entry (Error), not from WaitLink's.
TEST_F(HeadlessPresenterTest, TheLinkErrorLineTakesTheErrorEntrysSecondLine) {
    texts.DisplayStrings[TextIndex(WindowState::WaitLink)] = {"Warte auf Link", "bitte"};
    texts.DisplayStrings[TextIndex(WindowState::LinkError)] = {"", "Neuer Versuch"};
    presenter->errorMessage("Too many send errors!");
    EXPECT_EQ(Contents(out), "Too many send errors! Neuer Versuch\n");
}

// The display would scroll "Too many send errors!" for as long as it shows; the log gets it once.
TEST_F(HeadlessPresenterTest, TooManySendErrorsIsOneLineNotOnePerScrollStep) {
    server->setState(WindowState::WaitLink);
    port.feed(BuildFrame(kFrameAck, 0, {}));
    loop.advance(20);
    server->SendFrame(kFrameData, "never acknowledged");
    loop.advance(5 * 500 + 20000);
    loop.run();  // the presenter hears of it once the server is done
    const std::string o = Contents(out);
    EXPECT_EQ(Count(o, "Too many send errors!"), 1) << o;
    EXPECT_NE(o.find("Too many send errors! Waiting for link\n"), std::string::npos) << o;
}

TEST_F(HeadlessPresenterTest, ProgressEveryTenPercentThenALineForTheFinishedFile) {
    server->setState(WindowState::WaitLink);
    server->fileOpened(Sent("/f/Notes.ob3", 1000));
    for (int i = 0; i < 20; ++i) {
        loop.advance(100);
        server->bytesMoved(Direction::Sent, 50);
    }
    server->fileDone(Direction::Sent);
    loop.run();
    // Nothing in the first second, then 50 %, 60 % ... 100 %.
    const std::string e = Contents(err);
    EXPECT_EQ(Count(e, "Notes.ob3: "), 6) << e;
    EXPECT_EQ(e.find("Notes.ob3: 500 of 1,000 bytes (50 %), 500 bytes/s\n"), 0u) << e;
    EXPECT_NE(Contents(out).find("sent Notes.ob3, 1,000 bytes, 2.0 s\n"), std::string::npos)
        << Contents(out);
}

TEST_F(HeadlessPresenterTest, ABrokenOffFileIsSaidSo) {
    server->setState(WindowState::WaitLink);
    server->fileOpened({.activity = Activity::Downld,
                        .direction = Direction::Received,
                        .name = "SALES",
                        .path = "/f/Sales.odb",
                        .size = std::nullopt});
    server->bytesMoved(Direction::Received, 1234);
    server->requestEnded();  // the link broke off
    loop.run();
    const std::string o = Contents(out);
    EXPECT_NE(o.find("Sales.odb broken off after 1,234 bytes\n"), std::string::npos) << o;
    EXPECT_EQ(o.find("received Sales.odb"), std::string::npos) << o;
}

// FILE: a byte file that is only read, with seeks, and read to its end.
TEST_F(HeadlessPresenterTest, AFileReadWithSeeksIsSentWithTheBytesReadAndItsProgress) {
    server->setState(WindowState::WaitLink);
    server->fileOpened({.activity = Activity::FileAccess,
                        .direction = Direction::Sent,
                        .name = "DATA.BIN",
                        .path = "/f/Data.bin",
                        .size = 100});
    for (int i = 0; i < 10; ++i) {
        loop.advance(400);
        server->requestBytesMoved(Direction::Received, 2);
        server->requestBytesMoved(Direction::Sent, 8);
        server->bytesMoved(Direction::Sent, 10);
    }
    server->fileFinished();
    loop.run();  // the presenter hears of it once the server is done
    const std::string o = Contents(out), e = Contents(err);
    EXPECT_NE(o.find("\nsent Data.bin, 100 bytes, 4.0 s\n"), std::string::npos) << o;
    EXPECT_EQ(o.find("received"), std::string::npos) << o;
    EXPECT_EQ(o.find("broken off"), std::string::npos) << o;
    EXPECT_NE(e.find("Data.bin: 30 of 100 bytes (30 %)"), std::string::npos) << e;
    EXPECT_EQ(server->counter(Counter::BytesReceived), 20);
    EXPECT_EQ(server->counter(Counter::BytesSent), 180);
}

TEST_F(HeadlessPresenterTest, AListingIsNamedAsOne) {
    server->setState(WindowState::WaitLink);
    for (bool whole : {true, false}) {
        server->fileOpened({.activity = Activity::SendDir,
                            .direction = Direction::Sent,
                            .name = "*.ODB",
                            .path = "/f/*.ODB",
                            .size = 23});
        server->bytesMoved(Direction::Sent, whole ? 23 : 11);
        if (whole) server->fileFinished();
        server->requestEnded();
    }
    loop.run();  // the presenter hears of it once the server is done
    const std::string o = Contents(out);
    EXPECT_NE(o.find("\nsent the listing *.ODB, 23 bytes, 0.0 s\n"), std::string::npos) << o;
    EXPECT_NE(o.find("\nThe listing *.ODB broken off after 11 bytes\n"), std::string::npos) << o;
}

TEST_F(HeadlessPresenterTest, OnATerminalProgressIsOneLineRedrawnInPlace) {
    presenter->setTerminal(true);
    server->setState(WindowState::WaitLink);
    server->fileOpened(Sent("/f/Big.ob3", 10000));
    for (int i = 0; i < 10; ++i) {
        loop.advance(300);
        server->bytesMoved(Direction::Sent, 1000);
    }
    server->fileDone(Direction::Sent);
    loop.run();
    const std::string e = Contents(err);
    EXPECT_EQ(Count(e, "\n"), 0) << e;  // no line ends: every update overwrites the last
    EXPECT_EQ(Count(e, "\r"), 8) << e;  // the updates after the first second, and the clearing
}

}  // namespace
}  // namespace kestrel
