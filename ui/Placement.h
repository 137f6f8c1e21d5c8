// Where windows open: sizes that fit the screen, with the frame the window
// manager adds, and positions centred over the window they belong to.
#pragma once

#include <optional>

#include <QRect>
#include <QSize>

class QWidget;

// wanted, made smaller where needed so that the window with its frame fits the
// available area of its screen (the desktop's panels left out). A window
// never shown yet has no frame: a title bar and borders are allowed for.
QSize FitWindowSize(const QWidget* window, QSize wanted);

// Moves window, frame included, to the centre of over (its frame included),
// or of the available screen area when over is null, kept inside that area.
void CentreWindow(QWidget* window, const QWidget* over);

// The main window's size rule: width clamped to 400..1600, height 3/4 of it.
int WindowWidthFit(int width);
int WindowHeightForWidth(int width);

// Test seam: the available area of every screen, nullopt for the real one.
namespace PlacementTest {
void SetAvailableArea(std::optional<QRect> area);
} // namespace PlacementTest
