#pragma once
// Keeps a restored window reachable: a position saved on a screen that is gone (a monitor
// unplugged, a smaller resolution) is moved onto a screen that is there.
#include <QList>
#include <QPoint>
#include <QRect>

namespace kestrel::ui {

// The top-left corner for frame so that it lies on a screen: unchanged when it lies wholly
// within one of the screens' available areas; otherwise moved, as little as it takes, into the
// screen it overlaps most (the first screen when it overlaps none). A frame larger than that
// screen is put at its top-left corner. No screens: unchanged.
[[nodiscard]] QPoint FitOntoScreens(const QRect& frame, const QList<QRect>& screens);

}  // namespace kestrel::ui
