#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "config/test_helpers.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using Env = std::optional<std::string>;

TEST(GetSpecialFolder, Cases) {
    test::TempDir dir;
    const std::string home = dir.file("home");
    const std::string cfg = dir.file("cfg");
    std::filesystem::create_directories(home + "/.config");
    std::filesystem::create_directories(cfg);
    // user-dirs.dirs of the default configuration folder and of the XDG_CONFIG_HOME one.
    test::WriteFile(
        home + "/.config/user-dirs.dirs",
        "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\n");
    test::WriteFile(cfg + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\r\n");

    struct Case {
        std::string name;
        Env xdgConfig, xdgDocs;
        int csidl;
        std::string expected;
    };
    const Case cases[] = {
        {"app data defaults to ~/.config", std::nullopt, std::nullopt, 26, home + "/.config"},
        {"app data from XDG_CONFIG_HOME", cfg + "/", std::nullopt, 26, cfg},
        {"relative XDG_CONFIG_HOME is ignored", "rel/cfg", std::nullopt, 26, home + "/.config"},
        {"documents from the environment", std::nullopt, "/data/docs//", 5, "/data/docs"},
        {"documents from user-dirs.dirs with $HOME", std::nullopt, std::nullopt, 5,
         home + "/Dokumente"},
        {"documents from XDG_CONFIG_HOME's user-dirs.dirs", cfg, "", 5, "/srv/docs"},
        {"documents default", dir.file("nothing-here"), std::nullopt, 5, home + "/Documents"},
        {"unknown number", std::nullopt, std::nullopt, 0, ""},
        {"another unknown number", std::nullopt, std::nullopt, 35, ""},
    };
    for (const auto& c : cases) {
        test::ScopedEnv h("HOME", home);
        test::ScopedEnv x("XDG_CONFIG_HOME", c.xdgConfig);
        test::ScopedEnv d("XDG_DOCUMENTS_DIR", c.xdgDocs);
        EXPECT_EQ(GetSpecialFolder(c.csidl), c.expected) << c.name;
    }
}

TEST(GetSpecialFolder, StrangeUserDirsLinesAreSkipped) {
    test::TempDir dir;
    test::ScopedEnv h("HOME", dir.path());
    test::ScopedEnv x("XDG_CONFIG_HOME", dir.path());
    test::ScopedEnv d("XDG_DOCUMENTS_DIR", std::nullopt);
    test::WriteFile(dir.file("user-dirs.dirs"),
                    "XDG_DOCUMENTS_DIR=unquoted\nXDG_DOCUMENTS_DIR=\"relative/x\"\n"
                    "XDG_DOCUMENTS_DIR=\"unterminated\n" +
                        std::string("\0\xff", 2) + "\n");
    EXPECT_EQ(GetSpecialFolder(5), dir.path() + "/Documents");
}

}  // namespace
}  // namespace kestrel
