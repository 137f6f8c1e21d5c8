// movenna: the converter's window. Every argument is a file or folder to add.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>

#include "app/Main.h"
#include "app/SingleWindow.h"
#include "settings/datafiles.h"
#include "settings/paths.h"
#include "ui/Notify.h"
#include "util/files.h"

namespace {

// How long the start waits at most for the session bus to answer.
constexpr int kSessionBusWaitMs = 500;

} // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display too. A file
    // of that name is still added as ./--help.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: movenna [FILE|FOLDER]...\n\n"
                    "Opens Movenna's window and adds the video and audio files named\n"
                    "(folders are searched at every depth), then offers to convert them.\n"
                    "When the window is open already, the files are handed to it and this\n"
                    "command ends at once. When that window does not answer (it is stopped\n"
                    "or hung), no second window opens: the files are named on standard\n"
                    "error and the exit status is 1.\n"
                    "From a terminal without the window: movenna-batch --help.\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("movenna %s\n", MOVENNA_VERSION);
        return 0;
    }
    // Looked at while the window is made, so that a bus that does not answer
    // costs the start no more than this.
    TSessionBusCheck bus;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Movenna"));
    QApplication::setApplicationVersion(QStringLiteral(MOVENNA_VERSION));
    // A window of the same data folder runs already: it takes the files.
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) files.push_back(CommandLinePath(argv[i]));
    std::string dataFolder;
    PathParentFolder(dataFolder, DataFilePath(kSettingsFileName));
    std::string placeNote;
    TSingleWindow single(SingleWindowSocketPath(dataFolder, &placeNote));
    if (!placeNote.empty()) std::fprintf(stderr, "movenna: %s\n", placeNote.c_str());
    std::string reason;
    switch (single.HandOverOrListen(files, &reason)) {
    case TSingleWindow::Start::HandedOver:
        return 0;
    case TSingleWindow::Start::NoAnswer:
        // No second window: two windows on one data folder would each save
        // their own history over the other's.
        return ReportNotHandedOver(files, reason);
    case TSingleWindow::Start::OwnWindow:
        if (!single.listening())
            std::fprintf(stderr,
                         "movenna: single window is off, every start opens a window of its "
                         "own: %s\n",
                         reason.c_str());
        break;
    }
    std::string busReason;
    if (!bus.Settle(kSessionBusWaitMs, &busReason) && !busReason.empty())
        std::fprintf(stderr, "movenna: %s: no desktop notifications\n", busReason.c_str());
    TFMainSetup setup;
    setup.updateCheck = true;
    setup.tipAtStart = true;
    setup.powerOff = true;
    setup.notifyEnd = true;
    for (int i = 1; i < argc; ++i) setup.arguments.emplace_back(argv[i]);
    // Caught from here on, handled once the window exists.
    InstallQuitSignals(nullptr);
    try {
        TFMain window(setup);
        single.Serve(&window);
        InstallQuitSignals(&window);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, TFMain::Title(), QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
