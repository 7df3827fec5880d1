#include "app/service_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using Words = std::vector<std::string>;

TEST(ServicePrograms, NamesAreMatchedAsTheDispatcherMatchesThem) {
    EXPECT_EQ(ServiceProgramName("echo"), "ECHO");
    EXPECT_EQ(ServiceProgramName("Notify2"), "NOTIFY2");
    EXPECT_EQ(ServiceProgramName("12345678"), "12345678");
    for (const char* bad : {"", "NINECHARS", "ECHO ", "E-MAIL", "date.sh", "\xc3\x89T\xc3\x89"})
        EXPECT_FALSE(ServiceProgramName(bad)) << bad;
}

TEST(ServicePrograms, TheWordsOfAProgramLineAreItsArgumentsWithNothingExpanded) {
    struct Case {
        std::string line;
        Words words;
    };
    const std::vector<Case> cases = {
        {"/usr/bin/x", {"/usr/bin/x"}},
        {"  x \t-a  b ", {"x", "-a", "b"}},
        {"\"/home/u/My Scripts/news\" --short", {"/home/u/My Scripts/news", "--short"}},
        {"x a\"b c\"d", {"x", "ab cd"}},
        {"x $HOME ~ *.txt `id` ;rm", {"x", "$HOME", "~", "*.txt", "`id`", ";rm"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto words = ProgramWords(c.line);
        ASSERT_TRUE(words.ok()) << c.line;
        EXPECT_EQ(*words, c.words) << c.line;
    }
    EXPECT_FALSE(ProgramWords("x \"open").ok());
}

TEST(ServicePrograms, LaterSourcesReplaceEarlierOnesAndUnusableEntriesAreSaid) {
    ServicePrograms p;
    p.add("news", "/opt/news --short", "Kestrel.ini [Services]");
    p.add("mail", "/opt/mail", "Kestrel.ini [Services]");
    p.addAssignment("NEWS=/opt/other-news", "--service");
    p.addAssignment("Time=/opt/clock", "--service");
    p.addAssignment("PLANM=/opt/x", "--service");
    p.addAssignment("TOOLONGNAME=/opt/x", "--service");
    p.addAssignment("EMPTY=", "--service");
    p.addAssignment("QUOTE=\"/opt/x", "--service");
    ASSERT_EQ(p.programs().size(), 2u);
    EXPECT_EQ(p.programs()[0].name, "NEWS");
    EXPECT_EQ(p.programs()[0].argv, Words{"/opt/other-news"});
    EXPECT_EQ(p.programs()[1].name, "MAIL");
    EXPECT_EQ(
        p.problems(),
        (Words{"--service: Time: the name of a built-in service",
               "--service: PLANM: the name of a built-in service",
               "--service: TOOLONGNAME: a service name has 1 to 8 letters or digits",
               "--service: EMPTY: no program", "--service: QUOTE: a double quote is not closed"}));
}

TEST(ServicePrograms, TheFoldersExecutableFilesAreServicesNamedAfterThem) {
    test::TempDir dir;
    const std::string folder = dir.file("services");
    std::filesystem::create_directories(folder + "/sub");
    auto make = [&](const std::string& name, mode_t mode) {
        test::WriteFile(folder + "/" + name, "#!/bin/sh\n");
        ::chmod((folder + "/" + name).c_str(), mode);
    };
    make("weather", 0755);
    make("README", 0644);  // not executable: passed over in silence
    make(".hidden", 0755);
    make("echo.sh", 0755);
    make("gmt", 0700);
    std::filesystem::create_symlink(folder + "/weather", folder + "/wetter");
    ServicePrograms p;
    p.addFolder(folder);
    p.addFolder(dir.file("missing"));
    ASSERT_EQ(p.programs().size(), 2u);
    EXPECT_EQ(p.programs()[0].name, "WEATHER");
    EXPECT_EQ(p.programs()[0].argv, Words{folder + "/weather"});
    EXPECT_EQ(p.programs()[1].name, "WETTER");
    EXPECT_EQ(p.problems(),
              (Words{folder + ": echo.sh: a service name has 1 to 8 letters or digits",
                     folder + ": gmt: the name of a built-in service"}));
}

TEST(ServicePrograms, TheServicesSectionOfTheIniFile) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrel.ini");
    test::WriteFile(
        path,
        "[Settings]\r\nPort=1\r\n[Services]\r\n; a comment\r\nnews = \"/opt/my news\" -s "
        "\r\nDATE=/bin/date\r\n[Ports]\r\nCOM1=/dev/ttyUSB0\r\n");
    test::RecordingBoxes boxes;
    clsIniFile ini(&boxes);
    ini.setIniFile(path);
    ServicePrograms p;
    p.addSection(ini);
    ASSERT_EQ(p.programs().size(), 2u);
    EXPECT_EQ(p.programs()[0].name, "NEWS");
    EXPECT_EQ(p.programs()[0].argv, (Words{"/opt/my news", "-s"}));
    EXPECT_EQ(p.programs()[1].argv, Words{"/bin/date"});
    EXPECT_TRUE(p.problems().empty());
}

}  // namespace
}  // namespace kestrel
