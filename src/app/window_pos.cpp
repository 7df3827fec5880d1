#include "app/window_pos.h"

#include <cstdlib>

#include "platform/registry.h"

namespace kestrel {

namespace {

constexpr int kTolerance = 200;

// The stored value when it is a whole number of 16 bits; otherwise the centred position. Larger
// values come from screens the program never knew how to place on, so centring is the safe way.
int ReadAxis(const char* name, int screen, int size) {
    std::string text;
    if (ReadRegValue(kHkeyCurrentUser, kWindowPosKey, name, text) && !text.empty()) {
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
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

bool SaveWindowPos(PositionedWindow& w) {
    (void)DeleteRegKey(kWindowPosKey);  // a missing key is fine
    if (w.isMinimized() || w.isMaximized()) w.restoreNormal();
    int x = SaveAxis(w.Left(), w.Width(), w.ScreenWidth());
    int y = SaveAxis(w.Top(), w.Height(), w.ScreenHeight());
    bool ok = WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "XPos", std::to_string(x));
    ok = WriteRegValue(kHkeyCurrentUser, kWindowPosKey, kRegDword, "YPos", std::to_string(y)) && ok;
    return ok;
}

}  // namespace kestrel
