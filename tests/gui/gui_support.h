// The window tests' wait: Qt's events are handled between the questions, so
// signals, timers and queued calls arrive meanwhile.
#pragma once

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPalette>

#include "tests/test_support.h"

template <class Done> bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return PollUntil(std::forward<Done>(done), limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

// A dark theme for the program while the object lives: light text on dark
// pages, the earlier palette back afterwards.
class DarkPalette {
public:
    DarkPalette() : earlier_(QApplication::palette()) {
        colours = earlier_;
        colours.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        colours.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        colours.setColor(QPalette::Base, QColor(0x20, 0x20, 0x28));
        colours.setColor(QPalette::AlternateBase, QColor(0x38, 0x38, 0x40));
        colours.setColor(QPalette::Text, QColor(0xf0, 0xe0, 0x60));
        colours.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
        QApplication::setPalette(colours);
        // The new palette reaches the windows through the event loop.
        QCoreApplication::processEvents();
    }
    ~DarkPalette() { QApplication::setPalette(earlier_); }
    DarkPalette(const DarkPalette&) = delete;
    DarkPalette& operator=(const DarkPalette&) = delete;

    QPalette colours;

private:
    QPalette earlier_;
};
