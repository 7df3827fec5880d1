#include "app/window_pos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "config/test_helpers.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

// A window on a 19200 x 14400 twip screen (1280 x 960 pixels at 15 twips per pixel).
class FakeWindow final : public PositionedWindow {
  public:
    int Left() const override { return minimized || maximized ? iconLeft : left; }
    int Top() const override { return minimized || maximized ? iconTop : top; }
    int Width() const override { return width; }
    int Height() const override { return height; }
    bool isMinimized() const override { return minimized; }
    bool isMaximized() const override { return maximized; }
    void restoreNormal() override { minimized = maximized = false; }
    void Move(int l, int t) override {
        left = l;
        top = t;
        ++moves;
    }
    int ScreenWidth() const override { return 19200; }
    int ScreenHeight() const override { return 14400; }

    int left = 0, top = 0, width = 2490, height = 5055;
    int iconLeft = -32000, iconTop = -32000;  // where a minimized window seems to be
    bool minimized = false, maximized = false;
    int moves = 0;
};

class WindowPosTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    std::optional<std::string> Stored(const char* name) {
        Result<std::optional<std::string>> v = ReadRegValue(kHkeyCurrentUser, kWindowPosKey, name);
        EXPECT_TRUE(v.ok()) << v.error().description;
        return v ? *v : std::nullopt;
    }
};

TEST_F(WindowPosTest, SaveCorrectsPositionsOffTheScreen) {
    struct Case {
        std::string name;
        int left, top;
        bool minimized, maximized;
        int savedX, savedY;
    };
    const int maxX = 19200 - 2490, maxY = 14400 - 5055;
    const Case cases[] = {
        {"on screen", 1000, 2000, false, false, 1000, 2000},
        {"500 twips off to the left and top", -500, -500, false, false, 0, 0},
        {"exactly 200 off to the left", -200, 10, false, false, 0, 10},
        {"100 off to the left is kept", -100, -199, false, false, -100, -199},
        {"sticking out 300 on the right and bottom", maxX + 300, maxY + 300, false, false, maxX,
         maxY},
        {"sticking out 199 on the right is kept", maxX + 199, maxY + 200, false, false, maxX + 199,
         maxY},
        {"minimized: the restored position", 3000, 4000, true, false, 3000, 4000},
        {"maximized: the restored position", 3000, 4000, false, true, 3000, 4000},
    };
    for (const auto& c : cases) {
        FakeWindow w;
        w.left = c.left;
        w.top = c.top;
        w.minimized = c.minimized;
        w.maximized = c.maximized;
        const Status saved = SaveWindowPos(w);
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error().description;
        EXPECT_FALSE(w.isMinimized() || w.isMaximized()) << c.name;
        EXPECT_EQ(Stored("XPos"), std::to_string(c.savedX)) << c.name;
        EXPECT_EQ(Stored("YPos"), std::to_string(c.savedY)) << c.name;

        FakeWindow again;
        get_WindowPos(again);
        EXPECT_EQ(again.left, c.savedX) << c.name;
        EXPECT_EQ(again.top, c.savedY) << c.name;
    }
}

TEST_F(WindowPosTest, RestoreCentresWhatIsMissingOrUnusable) {
    const int centreX = (19200 - 2490) / 2, centreY = (14400 - 5055) / 2;
    struct Case {
        std::string name;
        std::optional<std::string> x, y;  // REG_SZ values stored (nullopt: none)
        int left, top;
    };
    const Case cases[] = {
        {"first start: no key", std::nullopt, std::nullopt, centreX, centreY},
        {"only XPos", "150", std::nullopt, 150, centreY},
        {"empty values", "", "", centreX, centreY},
        {"no numbers", "abc", "12x", centreX, centreY},
        {"beyond 16 bits", "32768", "-32769", centreX, centreY},
        {"16-bit limits", "32767", "-32768", 32767, -32768},
    };
    for (const auto& c : cases) {
        (void)DeleteRegKey(kWindowPosKey);
        if (c.x) {
            ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegSz, "XPos", *c.x).ok());
        }
        if (c.y) {
            ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegSz, "YPos", *c.y).ok());
        }
        FakeWindow w;
        get_WindowPos(w);
        EXPECT_EQ(w.moves, 1) << c.name;
        EXPECT_EQ(w.left, c.left) << c.name;
        EXPECT_EQ(w.top, c.top) << c.name;
        EXPECT_EQ(w.width, 2490) << c.name;
    }
}

TEST_F(WindowPosTest, SaveRecreatesTheKeyWithOnlyItsTwoValues) {
    ASSERT_TRUE(WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegSz, "Stale", "x").ok());
    FakeWindow w;
    w.left = 10;
    w.top = 20;
    ASSERT_TRUE(SaveWindowPos(w).ok());
    EXPECT_EQ(Stored("Stale"), std::nullopt);
    EXPECT_EQ(Stored("XPos"), "10");
}

TEST_F(WindowPosTest, AStoreThatCannotBeWrittenFailsTheSaveWithItsError) {
    // A folder where the store belongs: it can be neither read nor replaced.
    const std::string store = RegistryFilePath();
    ASSERT_EQ(::mkdir(store.c_str(), 0700), 0);
    FakeWindow w;
    w.left = 10;
    const Status saved = SaveWindowPos(w);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().errnum, EISDIR);
    EXPECT_EQ(saved.error().description.rfind(store + ": ", 0), 0u) << saved.error().description;

    FakeWindow again;
    get_WindowPos(again);  // nothing to read: centred
    EXPECT_EQ(again.left, (19200 - 2490) / 2);
}

}  // namespace
}  // namespace kestrel
