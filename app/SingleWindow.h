// One window per data folder. Two windows on one folder would each save
// their own history over the other's, so a second start (what a file
// manager's "Open with" does) hands its files to the window that runs and
// ends; that window adds them as a drop.
#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

class QByteArray;
class QLocalServer;
class QLocalSocket;
class TFMain;

// The local socket of the window of dataFolder, named after the folder and
// the user, in a folder only this user can enter: the runtime folder, else
// movenna-UID in the temporary folder, else movenna/run in the cache folder.
// A folder that another user made, that others may enter, or a link, is
// passed over, and note says so. "" when no private folder can be had (note
// says why): then every start opens its own window.
std::string SingleWindowSocketPath(const std::string& dataFolder, std::string* note = nullptr);

// A start whose files the running window did not take: names them on
// standard error (and, when not started from a terminal, in a message box that
// closes by itself) with reason. Returns the program's exit status, 1.
int ReportNotHandedOver(const std::vector<std::string>& files, const std::string& reason);

class TSingleWindow : public QObject {
    Q_OBJECT

public:
    enum class Start {
        OwnWindow,  // no window runs: this start opens one (and listens when it can)
        HandedOver, // the running window took the files (or was raised)
        NoAnswer,   // a window runs but did not answer: reason says so
    };

    explicit TSingleWindow(std::string socketPath, QObject* parent = nullptr);
    ~TSingleWindow() override;

    // Hands the files (absolute paths, as bytes) to the window running on the
    // socket; with no files it is only raised. When none runs, listens in its
    // place. A lock file keeps two starts at the same moment in turn, so that
    // exactly one of them opens a window. A window that is there but does not
    // answer (stopped, or hung) gives NoAnswer: its socket stays, and no
    // second window opens on the same data. OwnWindow without listening()
    // means other starts cannot reach this one; reason says why (something
    // that is not the window's socket stands at its name, and stays).
    Start HandOverOrListen(const std::vector<std::string>& files, std::string* reason);
    // How long a start waits for the window's answer once connected.
    void SetAnswerWaitMs(int ms) { answerWaitMs_ = ms; }
    bool listening() const;
    // The window that takes the files handed over from now on.
    void Serve(TFMain* window);

private:
    void TakeConnection();
    void ReadRequest(QLocalSocket* socket, QByteArray& data);
    void Deliver(const std::vector<std::string>& files);
    void AddWhenFree();
    void RefuseWhileBusy(const std::vector<std::string>& files);

    std::string socketPath_;
    int answerWaitMs_;
    QLocalServer* server_ = nullptr;
    QPointer<TFMain> window_;
    // Handed over while the window was adding or showed a dialog.
    std::vector<std::string> waiting_;
    bool retryQueued_ = false;
};
