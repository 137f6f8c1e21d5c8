// The window tests' wait: Qt's events are handled between the questions, so
// signals, timers and queued calls arrive meanwhile.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include "tests/test_support.h"

template <class Done> bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return PollUntil(std::forward<Done>(done), limit, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}
