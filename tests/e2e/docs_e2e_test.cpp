// The documents that come with the program agree with it: the manual page with --help and
// --version, the AppStream description and the launcher with their validators, and the install
// rules put them where the desktop looks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "support/kestrel_process.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::KestrelProcess;
using test::TempDir;

const std::string kSource = KESTREL_SOURCE_DIR;

std::string Output(const std::vector<std::string>& args, int expect = 0) {
    TempDir home;
    KestrelProcess k(args, home.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(k.wait(10000), expect) << args[0] << k.err();
    return k.out();
}

// The long options and "-debug" named in a text ("\-" in a manual page is a plain "-").
std::set<std::string> OptionsIn(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    std::set<std::string> out;
    const std::regex option(R"((^|[^\w-])(--[a-z][a-z-]*|-debug)\b)");
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        out.insert((*it)[2]);
    return out;
}

// The text of a manual page section, up to the next one.
std::string Section(const std::string& page, const std::string& name) {
    const auto start = page.find(".SH " + name + "\n");
    if (start == std::string::npos) return {};
    const auto end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Runs a tool; its exit status, or -1 when it could not be run.
int Tool(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) output += buf;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Have(const std::string& tool) {
    std::string out;
    return Tool("command -v " + tool, out) == 0;
}

TEST(Documents, TheManualPageMatchesHelpAndVersion) {
    const std::string page = test::ReadFile(kSource + "/resources/kestrel.1");
    const std::string version = Output({"--version"});  // "kestrel 0.3.303 (beta3, build 303)\n"
    ASSERT_EQ(version.rfind("kestrel ", 0), 0u);
    const std::string shown = version.substr(8, version.find('\n') - 8);
    EXPECT_NE(page.find(".TH KESTREL 1 \"2025\" \"Kestrel " + shown + "\""), std::string::npos)
        << shown;

    const std::string help = Output({"--help"});
    const std::string usage = help.substr(0, help.find("\n\n"));
    const std::string options = help.substr(help.find("Options"));
    std::set<std::string> fromHelp = OptionsIn(options);
    EXPECT_TRUE(fromHelp.count("--baud") && fromHelp.count("-debug")) << options;
    EXPECT_EQ(OptionsIn(Section(page, "OPTIONS")), fromHelp);
    EXPECT_EQ(OptionsIn(Section(page, "SYNOPSIS")), OptionsIn(usage));
    // The status of a wrong command line is documented in both.
    EXPECT_NE(help.find("64"), std::string::npos);
    EXPECT_NE(Section(page, "EXIT STATUS").find("64"), std::string::npos);
}

TEST(Documents, TheAppStreamDescriptionIsValid) {
    if (!Have("appstreamcli"))
        GTEST_SKIP() << "appstreamcli is not installed (scripts/install-deps test)";
    std::string out;
    EXPECT_EQ(Tool("appstreamcli validate --no-net --pedantic '" + kSource +
                       "/resources/kestrel.metainfo.xml'",
                   out),
              0)
        << out;
    EXPECT_EQ(out.find("P: "), std::string::npos) << out;
    const std::string xml = test::ReadFile(kSource + "/resources/kestrel.metainfo.xml");
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">kestrel.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(xml.find("<binary>kestrel</binary>"), std::string::npos);
}

TEST(Documents, TheLauncherIsValid) {
    if (!Have("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps test)";
    std::string out;
    EXPECT_EQ(Tool("desktop-file-validate '" + kSource + "/resources/kestrel.desktop'", out), 0)
        << out;
    EXPECT_EQ(out, "");
}

// The service keeps the Organiser's files from other users, tells systemd when it is ready, and
// rates 2.0 at most in systemd's exposure score.
TEST(Documents, TheServiceUnitIsConfinedAndRatedLow) {
    const std::string unit = KESTREL_BINARY_DIR "/packaging/kestrel@.service";
    const std::string text = test::ReadFile(unit);
    for (const char* line : {"\nType=notify\n", "\nUMask=0027\n", "\nStateDirectoryMode=0750\n",
                             "\nDevicePolicy=closed\n", "\nDeviceAllow=/dev/%I rw\n",
                             "\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    std::string version;
    if (Tool("systemd-analyze --version", version) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (apt-get install systemd)";
    if (std::stoi(version.substr(version.find(' ') + 1)) < 250)
        GTEST_SKIP() << "systemd-analyze rates units offline from version 250 on (Debian 12)";
    std::string out;
    EXPECT_EQ(Tool("systemd-analyze security --offline=true --threshold=20 '" + unit + "'", out), 0)
        << out;
    std::smatch score;
    ASSERT_TRUE(
        std::regex_search(out, score, std::regex(R"(Overall exposure level for \S+: ([0-9.]+))")))
        << out;
    EXPECT_LE(std::stod(score[1]), 2.0) << out;
    std::printf("exposure of kestrel@.service: %s\n", score[1].str().c_str());
}

// The launcher's StartupWMClass is the class of the window (the X11 class is the application's
// name, "Kestrel"; under Wayland the desktop file's name is the window's application id).
TEST(Documents, TheLauncherNamesTheWindowsClass) {
    const std::string desktop = test::ReadFile(kSource + "/resources/kestrel.desktop");
    const std::string program = test::ReadFile(kSource + "/src/app/ui/gui_main.cpp");
    std::smatch name;
    ASSERT_TRUE(
        std::regex_search(program, name, std::regex(R"re(setApplicationName\("([^"]+)"\))re")));
    EXPECT_NE(desktop.find("\nStartupWMClass=" + name[1].str() + "\n"), std::string::npos)
        << desktop;
    EXPECT_NE(program.find("setDesktopFileName(\"kestrel\")"), std::string::npos);
}

// A skipped test says how to get what it lacks: the package lists it names exist and hold it.
TEST(Documents, SkippedTestsNameAPackageListThatHoldsWhatTheyLack) {
    namespace fs = std::filesystem;
    const std::regex hint(R"re(scripts/install-deps (\w+))re");
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kSource + "/tests")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string text = test::ReadFile(entry.path().string());
        for (std::sregex_iterator it(text.begin(), text.end(), hint), end; it != end; ++it) {
            const std::string list = kSource + "/scripts/packages/" + (*it)[1].str() + ".txt";
            EXPECT_TRUE(fs::is_regular_file(list)) << entry.path() << ": " << (*it)[0];
            ++seen;
        }
    }
    EXPECT_GT(seen, 0);
    // The programs those lists stand for, by the package that brings each.
    const struct {
        const char* list;
        const char* package;
    } rows[] = {{"net", "ser2net"},
                {"test", "appstream"},
                {"test", "desktop-file-utils"},
                {"sheet", "libwps-tools"},
                {"sheet", "gnumeric"}};
    for (const auto& row : rows) {
        const std::string text = test::ReadFile(kSource + "/scripts/packages/" + row.list + ".txt");
        EXPECT_NE(text.find(std::string("\n") + row.package + "\n"), std::string::npos)
            << row.list << " " << row.package;
    }
}

TEST(Documents, InstallPutsThemWhereTheDesktopLooks) {
    TempDir prefix;
    std::string out;
    ASSERT_EQ(
        Tool("cmake --install '" KESTREL_BINARY_DIR "' --prefix '" + prefix.path() + "'", out), 0)
        << out;
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_regular_file(prefix.file("bin/kestrel")));
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/man/man1/kestrel.1")));
    // The manual page's SEE ALSO names it.
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/doc/kestrel/README.md")));
    for (const char* example : {"echo", "notify", "date"}) {
        const std::string path = prefix.file("share/kestrel/examples/services/") + example;
        EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path << " is no program";
    }
    TempDir home;
    KestrelProcess window({"--has-window"}, home.path(), {{"QT_QPA_PLATFORM", "offscreen"}});
    if (window.wait(10000) != 0) GTEST_SKIP() << "this build has no window: no launcher to install";
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/applications/kestrel.desktop")));
    EXPECT_TRUE(
        fs::is_regular_file(prefix.file("share/metainfo/org.kestrelworks.kestrel.metainfo.xml")));
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/icons/hicolor/scalable/apps/kestrel.svg")));
}

}  // namespace
}  // namespace kestrel
