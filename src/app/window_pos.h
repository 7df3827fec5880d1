#pragma once
// The main window reopens where the user left it: its top-left corner (twips) is kept under the
// registry key SOFTWARE\KestrelWorks\Kestrel as XPos and YPos. Saving pulls a window that lies
// 200 twips or more outside the primary screen back to its edge; a missing, damaged or
// beyond-16-bit value centres the window on that axis instead.
#include <string>

#include "common/result.h"

namespace kestrel {

inline constexpr const char* kWindowPosKey = "SOFTWARE\\KestrelWorks\\Kestrel";

// What the position operations need of a window. All sizes in twips.
class PositionedWindow {
  public:
    virtual ~PositionedWindow() = default;
    virtual int Left() const = 0;
    virtual int Top() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    // Back to normal size (and so to its normal position).
    virtual void restoreNormal() = 0;
    // Moves the top-left corner; the size stays.
    virtual void Move(int left, int top) = 0;
    virtual int ScreenWidth() const = 0;  // primary screen
    virtual int ScreenHeight() const = 0;
};

// Places the window at the stored position, centring it on an axis without a usable value.
void get_WindowPos(PositionedWindow& window);

// Deletes the key, restores the window to normal size, and stores its corrected position. The
// error of the first value that could not be stored (WriteRegValue's) when the position is not
// kept.
[[nodiscard]] Status SaveWindowPos(PositionedWindow& window);

}  // namespace kestrel
