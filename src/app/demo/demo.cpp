#include "app/demo/demo.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "app/headless.h"
#include "app/programs.h"
#include "common/bytes.h"
#include "simorg/paced_line.h"
#include "simorg/sim_organiser.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;
using sim::Reply;
using sim::SimOrganiser;

Bytes Word(unsigned v) {
    return Bytes{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// A small relocatable boot file: 450 code bytes whose first word is an address relative to 0.
Bytes DemoBootFile() {
    Bytes code;
    for (int i = 0; i < 450; ++i) code += static_cast<char>(i % 251);
    code[0] = 0x00;
    code[1] = 0x10;
    unsigned sum = 0;
    for (char c : code) sum = (sum + static_cast<unsigned char>(c)) & 0xFFFF;
    return Word(450) + code + Word(sum) + Word(1) + Word(0) + Word(0);
}

std::string Printable(const Bytes& b) {
    std::string s;
    for (char ch : b) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            s += " | ";
        } else if (c >= 32 && c < 127) {
            s += static_cast<char>(c);
        } else {
            s += '.';
        }
    }
    return s;
}

class Script {
  public:
    Script(int fd, std::FILE* out, int pauseMs) : org_(fd), out_(out), pauseMs_(pauseMs) {}

    int failures() const { return failures_; }

    void say(const std::string& text) {
        std::fprintf(out_, "Organiser: %s\n", text.c_str());
        std::fflush(out_);
    }
    // Between two steps, so that a person can follow them in the window.
    void pause() const {
        if (pauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    }
    // Each message of another kind than the last (its first byte: OPEN, READ, WRITE, a service
    // name) may change what the window shows; what it shows now stays on screen for the pause
    // first. Messages of one kind (the READs of a file) follow at the line's pace.
    Reply ask(const Bytes& message) {
        const int kind = message.empty() ? -1 : static_cast<unsigned char>(message[0]);
        if (kind != lastKind_) pause();
        lastKind_ = kind;
        return org_.request(message);
    }
    bool link() {
        lastKind_ = -2;  // the link shows "Connecting..."
        return org_.link(5000);
    }
    void fail(const std::string& what) {
        ++failures_;
        std::fprintf(out_, "Organiser: unexpected: %s\n", what.c_str());
        std::fflush(out_);
    }
    // Links (again) and opens a request for the service.
    bool open(const std::string& service) {
        if (!org_.linked() && !link()) {
            fail("no link to Kestrel");
            return false;
        }
        Reply r = ask(service);
        if (r.kind != Reply::Data) {
            fail(service + " was not accepted");
            return false;
        }
        return true;
    }
    // One FTRAN or FILE message that must be answered with DATA.
    bool call(const Bytes& message, Bytes* reply = nullptr) {
        Reply r = ask(message);
        if (r.kind != Reply::Data) {
            fail("message refused (reason " +
                 std::to_string(r.payload.empty() ? -1 : (unsigned char)r.payload[0]) + ")");
            return false;
        }
        if (reply) *reply = r.payload;
        return true;
    }
    // READ until the end of the file; returns the records.
    std::vector<Bytes> readAll() {
        std::vector<Bytes> records;
        for (;;) {
            Reply r = ask(Bytes("\x03\xFF", 2));
            if (r.kind == Reply::Data) {
                records.push_back(r.payload);
                continue;
            }
            if (r.kind != Reply::Discon || r.payload != Bytes(1, static_cast<char>(238)))
                fail("READ did not end at the end of file");
            return records;  // the end of file ends the request and the link
        }
    }
    void linkAgain() { link(); }

    void time() {
        if (!link()) {
            fail("no link to Kestrel");
            return;
        }
        say("linked");
        Reply r = ask("TIME");
        if (r.kind == Reply::Data) {
            say("TIME says " + r.payload);
        } else {
            fail("no answer to TIME");
        }
    }

    void dataFile() {
        if (!open("FTRAN")) return;
        const std::vector<Bytes> records = {"Smith\tJohn\t12 Main St, Leeds",
                                            "Jones\tMary\t\"The Cottage\"",
                                            "Brown\tAlan\t3 Hill Road"};
        say("sends the data file ADDRESS (" + std::to_string(records.size()) + " records)");
        if (!call(Bytes("\x00\x01\x00", 3) + "ADDRESS")) return;
        for (const auto& rec : records) {
            if (!call("\x02" + rec)) return;
        }
        if (!call("\x01")) return;
        say("reads ADDRESS back");
        if (!call(Bytes("\x00\x00\x00", 3) + "ADDRESS")) return;
        const auto back = readAll();
        for (const auto& rec : back) say("  " + Printable(rec));
        if (back != records) fail("the records came back changed");
    }

    void listing() {
        if (!open("FILE")) return;
        say("lists the download folder");
        if (!call(Bytes("\x00\x00\x03", 3) + "*")) return;
        for (const auto& name : readAll()) say("  " + name);
    }

    void oplSource() {
        if (!open("FTRAN")) return;
        const Bytes source = Bytes("HELLO:\0PRINT \"Hello from the PC\"\0GET\0", 37);
        say("sends the OPL source HELLO");
        if (!call(Bytes("\x00\x01\x01", 3) + "HELLO")) return;
        if (!call("\x02" + source) || !call("\x01")) return;
        say("reads HELLO back as an ORG container");
        Bytes header;
        if (!call(Bytes("\x00\x00\x01", 3) + "HELLO", &header)) return;
        Bytes body;
        for (const auto& block : readAll()) body += block;
        say("  header " + std::to_string(header.size()) + " bytes, source " +
            std::to_string(body.size()) + " bytes: " + Printable(body));
    }

    void blockFile() {
        if (!open("FTRAN")) return;
        Bytes block;
        for (int i = 0; i < 300; ++i) block += static_cast<char>(i & 0xFF);
        say("sends the block file NOTES (type 3, 300 bytes)");
        if (!call(Bytes("\x00\x01\x03", 3) + "NOTES")) return;
        if (!call("\x02" + block.substr(0, 200)) || !call("\x02" + block.substr(200)) ||
            !call("\x01"))
            return;
        say("reads NOTES back");
        if (!call(Bytes("\x00\x00\x03", 3) + "NOTES")) return;
        Bytes back;
        for (const auto& b : readAll()) back += b;
        if (back != block) fail("the block came back changed");
        say("  " + std::to_string(back.size()) + " bytes back");
    }

    void boot() {
        if (!open("BOOT")) return;
        say("loads the boot file DEMO at address 0x2000");
        Reply r = ask("DEMO");
        if (r.kind != Reply::Data || r.payload.size() != 2) {
            fail("no code length for DEMO");
            return;
        }
        r = ask(Word(0x2000));
        int blocks = 0;
        while (r.kind == Reply::Data) {
            ++blocks;
            r = ask("N");
        }
        if (r.kind != Reply::Discon || r.payload != Bytes(1, '\0'))
            fail("BOOT did not end normally");
        say("  " + std::to_string(blocks) + " blocks of code received");
    }

    void shutdown() {
        if (!open("SHUTDOWN")) return;
        say("asks Kestrel to shut down and drops the link");
        org_.disconnect();
    }

    void exit() {
        if (!open("EXIT")) return;
        say("asks Kestrel to stop its server and drops the link; close the window to end");
        org_.disconnect();
    }

  private:
    SimOrganiser org_;
    std::FILE* out_;
    int pauseMs_;
    int lastKind_ = -2;
    int failures_ = 0;
};

}  // namespace

DemoFolder PrepareDemoFolder(std::FILE* err) {
    DemoFolder d;
    std::error_code ec;
    std::string tmpl = (fs::temp_directory_path(ec) / "kestrel-demo-XXXXXX").string();
    if (ec || !mkdtemp(tmpl.data())) {
        std::fprintf(err, "kestrel: cannot make a scratch folder for the demo\n");
        return d;
    }
    d.root = tmpl;
    d.config = d.root + "/config";
    d.state = d.root + "/state";
    const std::string documents = d.root + "/Documents";
    d.download = documents + "/Psion Files";
    fs::create_directories(d.config, ec);
    fs::create_directories(d.download, ec);
    if (ec) {
        std::fprintf(err, "kestrel: cannot prepare %s: %s\n", d.root.c_str(), ec.message().c_str());
        d.root.clear();
        return d;
    }
    std::ofstream(d.download + "/Demo.bin", std::ios::binary) << DemoBootFile();
    // The demo never touches the user's own settings or files.
    setenv("XDG_CONFIG_HOME", d.config.c_str(), 1);
    setenv("XDG_STATE_HOME", d.state.c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    return d;
}

int RunDemoScript(int organiserFd, std::FILE* out, bool window) {
    // In the window each state stays on screen for 1.5 s at least, long enough to read it.
    Script s(organiserFd, out, window ? 1500 : 0);
    s.time();
    s.pause();
    s.dataFile();
    s.pause();
    s.listing();
    s.pause();
    s.oplSource();
    s.pause();
    s.blockFile();
    s.pause();
    s.boot();
    s.pause();
    // The window stays, with the session's counters, until its user closes it.
    if (window) {
        s.exit();
    } else {
        s.shutdown();
    }
    return s.failures();
}

int RunDemo(bool window, std::FILE* out, std::FILE* err) {
    const auto kestrel = SiblingProgram("kestrel");
    if (!kestrel) {
        std::fprintf(err, "kestrel-demo: the kestrel program is not beside this one\n");
        return kExitStartupFailed;
    }
    const DemoFolder folder = PrepareDemoFolder(err);
    if (folder.root.empty()) return kExitStartupFailed;

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(err, "kestrel-demo: cannot open a pseudo-terminal\n");
        return kExitStartupFailed;
    }
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    // Kept open until the end: the master reads nothing but errors while no slave is open.
    fcntl(slave, F_SETFD, FD_CLOEXEC);

    // In the window the session runs at the pace of a real 9600-baud line; headless, at once.
    int organiser = master;
    int pair[2] = {-1, -1};
    std::unique_ptr<sim::PacedLine> line;
    if (window) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            std::fprintf(err, "kestrel-demo: cannot make the paced line\n");
            return kExitStartupFailed;
        }
        organiser = pair[0];
        line = std::make_unique<sim::PacedLine>(pair[1], master, 9600);
    }

    std::fprintf(out, "Kestrel demo: a simulated Organiser on %s, files in %s\n\n", name,
                 folder.download.c_str());
    std::fflush(out);
    const std::vector<std::string> args =
        window ? std::vector<std::string>{"--device", name, "--start"}
               : std::vector<std::string>{"--headless", "--device", name};
    const pid_t child = fork();
    if (child == 0) {
        (void)ExecProgram(*kestrel, args);
        _exit(127);
    }
    if (child < 0) {
        std::fprintf(err, "kestrel-demo: cannot start %s: %s\n", kestrel->c_str(),
                     std::strerror(errno));
        return kExitStartupFailed;
    }
    // Should Kestrel end before the session does, the Organiser sees its line go dead.
    int status = 0;
    std::thread watch([&] {
        waitpid(child, &status, 0);
        if (window) {
            shutdown(pair[0], SHUT_RDWR);
        } else {
            close(slave);
        }
    });
    const int scriptFailures = RunDemoScript(organiser, out, window);
    watch.join();
    line.reset();
    if (window) {
        close(slave);
        close(pair[0]);
        close(pair[1]);
    }
    close(master);

    // Sizes on disk are not the bytes moved: a container's header or a data file's line ends
    // are the PC's own.
    std::fprintf(out,
                 "\nFiles in %s, with their size on disk\n(the bytes \"received\" and \"sent\" "
                 "above are those that moved over the link):\n",
                 folder.download.c_str());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.download, ec)) {
        std::fprintf(out, "  %-14s %8ju bytes on disk\n", entry.path().filename().c_str(),
                     static_cast<uintmax_t>(entry.is_regular_file() ? entry.file_size(ec) : 0));
    }
    std::fprintf(out, "Settings used: %s/Kestrel.ini\n", folder.config.c_str());
    std::fprintf(out, "Transfer journal: %s/kestrel/transfers.log\n", folder.state.c_str());
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitStatus != kExitOk || scriptFailures != 0) {
        std::fprintf(
            err, "kestrel-demo: the demo did not run to its end (status %d, %d unexpected steps)\n",
            exitStatus, scriptFailures);
        return exitStatus != kExitOk ? exitStatus : kExitStartupFailed;
    }
    std::fprintf(out, "Demo finished.\n");
    return kExitOk;
}

}  // namespace kestrel
