#include "app/ui/screen_fit.h"

#include <algorithm>

namespace kestrel::ui {

QPoint FitOntoScreens(const QRect& frame, const QList<QRect>& screens) {
    if (screens.isEmpty()) return frame.topLeft();
    const QRect* best = &screens.first();
    long long bestArea = -1;
    for (const QRect& s : screens) {
        if (s.contains(frame)) return frame.topLeft();
        const QRect overlap = s.intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    const QRect& s = *best;
    const int x = std::max(s.left(), std::min(frame.left(), s.right() + 1 - frame.width()));
    const int y = std::max(s.top(), std::min(frame.top(), s.bottom() + 1 - frame.height()));
    return {x, y};
}

}  // namespace kestrel::ui
