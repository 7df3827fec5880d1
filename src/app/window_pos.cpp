#include "app/window_pos.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/registry.h"

namespace kestrel {

namespace {

constexpr int kTolerance = 200;

// The stored value when it is a whole number of 16 bits; otherwise the centred position. Larger
// values come from screens the program never knew how to place on, so centring is the safe way.
int ReadAxis(const char* name, int screen, int size) {
    // A store that cannot be read centres the window too; the save at the end reports it.
    const Result<std::optional<std::string>> text =
        ReadRegValue(kHkeyCurrentUser, kWindowPosKey, name);
    if (text && *text && !(*text)->empty()) {
        const std::string& stored = **text;
        char* end = nullptr;
        long v = std::strtol(stored.c_str(), &end, 10);
        if (*end == '\0' && v >= -32768 && v <= 32767) return static_cast<int>(v);
    }
    return (screen - size) / 2;
}

int SaveAxis(int pos, int size, int screen) {
    if (pos <= -kTolerance) return 0;
    if (screen - pos - size <= -kTolerance) return screen - size;
    return pos;
}

}  // namespace

void get_WindowPos(PositionedWindow& w) {
    int left = ReadAxis("XPos", w.ScreenWidth(), w.Width());
    int top = ReadAxis("YPos", w.ScreenHeight(), w.Height());
    w.Move(left, top);
}

Status SaveWindowPos(PositionedWindow& w) {
    // A key that is missing (or cannot go) is no failure of the save: the writes that follow
    // either store the position or report why they could not.
    (void)DeleteRegKey(kWindowPosKey);
    if (w.isMinimized() || w.isMaximized()) w.restoreNormal();
    int x = SaveAxis(w.Left(), w.Width(), w.ScreenWidth());
    int y = SaveAxis(w.Top(), w.Height(), w.ScreenHeight());
    Status xs =
        WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "XPos", std::to_string(x));
    Status ys =
        WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "YPos", std::to_string(y));
    return !xs ? xs : ys;
}

}  // namespace kestrel
