#include "ui/Placement.h"

#include <algorithm>
#include <cstdint>

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

namespace {

std::optional<QRect> gAreaForTests;

QRect AvailableArea(const QWidget* window) {
    if (gAreaForTests) return *gAreaForTests;
    const QScreen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

// The frame around window: the real one once the window manager has drawn
// it, else a guess on the large side (a title bar and thin borders).
QMargins FrameOf(const QWidget* window) {
    const int border = 4;
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    QMargins frame(border, title + border, border, border);
    if (const QWindow* handle = window->windowHandle()) {
        const QMargins real = handle->frameMargins();
        if (!real.isNull()) frame = real;
    }
    return frame;
}

} // namespace

QSize FitWindowSize(const QWidget* window, QSize wanted) {
    const QRect area = AvailableArea(window);
    if (!area.isValid()) return wanted;
    const QMargins frame = FrameOf(window);
    const QSize room = area.size().shrunkBy(frame);
    return wanted.boundedTo(room).expandedTo(window->minimumSize());
}

void CentreWindow(QWidget* window, const QWidget* over) {
    const QRect area = AvailableArea(over != nullptr ? over : window);
    if (!area.isValid()) return;
    QRect outer = QRect(QPoint(0, 0), window->size()).marginsAdded(FrameOf(window));
    outer.moveCenter(over != nullptr ? over->frameGeometry().center() : area.center());
    // Inside the area, the top left first: the title bar stays reachable.
    outer.moveLeft(std::max(area.left(), std::min(outer.left(), area.right() - outer.width() + 1)));
    outer.moveTop(std::max(area.top(), std::min(outer.top(), area.bottom() - outer.height() + 1)));
    window->move(outer.topLeft());
}

int WindowWidthFit(int width) {
    if (width < 400) return 400;
    if (width > 1600) return 1600;
    return width;
}

int WindowHeightForWidth(int width) {
    int64_t three = 3 * static_cast<int64_t>(width);
    // Floor division, also below zero.
    int64_t q = three / 4;
    if (three % 4 != 0 && three < 0) --q;
    return static_cast<int>(q);
}

namespace PlacementTest {

void SetAvailableArea(std::optional<QRect> area) {
    gAreaForTests = area;
}

} // namespace PlacementTest
