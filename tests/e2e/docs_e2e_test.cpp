// The documents that come with the program agree with it: the manual page with --help and
// --version, the AppStream description and the launcher with their validators, and the install
// rules put them where the desktop looks.
#include <gtest/gtest.h>
#include <sys/wait.h>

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
    const std::string version = Output({"--version"});  // "kestrel beta3 (build 303)\n"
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

TEST(Documents, InstallPutsThemWhereTheDesktopLooks) {
    TempDir prefix;
    std::string out;
    ASSERT_EQ(
        Tool("cmake --install '" KESTREL_BINARY_DIR "' --prefix '" + prefix.path() + "'", out), 0)
        << out;
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_regular_file(prefix.file("bin/kestrel")));
    EXPECT_TRUE(fs::is_regular_file(prefix.file("share/man/man1/kestrel.1")));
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
