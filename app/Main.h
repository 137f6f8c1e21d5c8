// TFMain: the program's main window. It owns the job list display, the
// commands, the adding of videos and the start-up and shut-down order, and it
// is the scheduler's front end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "converter/profiles.h"
#include "jobs/adding.h"
#include "jobs/scheduler.h"
#include "jobs/session.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;
class TBusyAnimator;
class TDesktopNotifier;
class TListViewData;
struct ConversionJob;
struct JobStore;
struct LVDispItem;

// Where the window finds its programs and files. Empty fields take the
// program's own choice (beside the executable, or the user's folders); tests
// fill them so that they never touch real files.
struct TFMainSetup {
    std::string converterPath;          // movenna-convert
    std::string playerPath;             // movenna-player
    std::string dataFolder;             // folder of settings.dat and history.dat
    std::string defaultDestFolder;      // used when destFolder is empty or gone
    std::vector<std::string> arguments; // files and folders to add at the first activation
    // What a real desktop session does besides the window; tests leave these
    // off so that they never reach the network, wait on a start-up dialog or
    // touch the machine's power (or replace the power-off backend first).
    bool updateCheck = false; // look for a newer version at start-up
    bool tipAtStart = false;  // the tip of the day, when the settings ask for it
    bool powerOff = false;    // power off after a run that asked for it
    bool notifyEnd = false;   // a desktop notification when a run ends in the background
};

// The commands whose enabling follows the focused entry and the busy state.
enum class Cmd : int {
    Play,             // PlayVideo1/2
    Rename,           // RenameVideo1/2
    Remove,           // DeleteEntry1/2
    RemoveButton,     // TBRemove
    DeleteVideo,      // DeleteVideo1/2
    StopOne,          // StopConversion1/2
    StopAll,          // StopAll1/2
    DeleteUnexisting, // DeleteUnExistingVideoEntries1
    Add,              // AddVideos1/2, TBAdd
    Convert,          // ConvertLocalVideo1, ConvertVideos2, TBConvert
    Count_
};
constexpr int kCmdCount = static_cast<int>(Cmd::Count_);
// For each command: enabled, disabled, or left as it is (nullopt).
using CommandStates = std::array<std::optional<bool>, kCmdCount>;
// The enabling rule. status is ignored without an entry.
CommandStates CommandStatesFor(bool hasEntry, int16_t status, bool busy);

// Moves a file without replacing an existing one, across file systems too.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// A file named on the command line as an absolute path, kept as the bytes
// it is (a name need not be valid UTF-8); relative to the current folder.
std::string CommandLinePath(const std::string& argument);

// The open-file dialog's filter, in the "description|patterns|" form.
void BuildOpenFilter(std::string& filter);

class TFMain : public QMainWindow, public SchedulerFrontEnd {
    Q_OBJECT

public:
    explicit TFMain(const TFMainSetup& setup = {}, QWidget* parent = nullptr);
    ~TFMain() override;

    // Start-up and shut-down, in the order the program needs.
    void FormCreate();
    void FormActivate();
    bool FormCloseQuery();
    void FormDestroy();

    void ApplyWindowGeometry(int width);
    void SetUpStatusBar();
    void ShowJobCount();
    void RefreshJobList();
    void ShowSettingsInWindow();
    // What TakeSettingsFromWindow copies: bits, so that one call can take both.
    enum WindowSetting : int { TakeDestFolder = 1, TakeProfile = 2 };
    void TakeSettingsFromWindow(int which);
    void SetToolbarVisible(bool on);
    void SetSettingsPanelVisible(bool on);
    void SetStatusBarVisible(bool on);

    // Commands acting on the focused entry or the whole list.
    void PlayVideo();
    void RemoveEntry();
    void RenameVideo();
    void DeleteVideo();
    void DeleteUnexistingEntries();
    void OpenOutputFolder();
    void SettingsCommand();
    void BSelectDirClick();

    // Adding videos. The files are found and examined in the background and
    // join the list as their verdicts come, in the order they were named;
    // addingFiles() is true until the last one is in (or the adding stopped).
    void AddDroppedFiles(const std::vector<std::string>& paths);
    void AddCommandLineFiles(const std::vector<std::string>& arguments);
    // The Add command: the dialog, and the files picked there added without a run.
    bool AddByDialog(bool thenOfferRun);
    // Ends the adding at once; the files already in stay.
    void StopAdding();
    // The finder, the prober and the tallies of one adding (see MainAdding.cpp).
    struct AddingRun;

    // SchedulerFrontEnd
    void SetBusyState(bool busy) override;
    void ShowRunProgress(int active, int workers, int percent) override;
    void ShowJobRow(int position) override;
    void UpdateCommandStates() override;
    bool Ask(RunQuestion question, int count) override;
    bool ConfirmRun(int count) override;
    void SaveSettings() override;
    void RunStarting() override;
    void RunEnded() override;
    void JobFinished(int position) override;
    void JobsRequeued() override;
    bool AddVideosByDialog() override;
    int FocusedJob() override;
    void CloseMainWindow() override;

    // The session ends or the program was told to stop: closes the open
    // dialogs and menus (as cancelled) and then the window, without the
    // question about running conversions; the clean-up is the usual one.
    void CloseWithoutAsking();

    // Hooks for the parts that live in their own units (tip, help, about,
    // home page, update check, power off); see Hooks.cpp.
    void ShowTipOfTheDay();
    void ShowHelpIndex();
    void CloseHelp();
    void ShowAbout();
    void OpenHomePage();
    void CheckForUpdate();
    void RequestPowerOff();

    // The program title: caption of the window and of every message.
    static QString Title();

    AppSettings& settings() { return settings_; }
    JobStore* store() const { return session_.store(); }
    const std::string& settingsPath() const { return settingsPath_; }
    const std::string& historyPath() const { return historyPath_; }
    const std::string& converterPath() const { return converterPath_; }
    bool firstActivation() const { return FirstActivation; }
    bool addingFiles() const { return adding_; }
    // The buttons of the enabling rule, for every command.
    std::vector<QObject*> commandTargets(Cmd cmd) const;

    // The confirmation of a run (the settings dialog with its own caption);
    // replaceable so that tests can answer it.
    std::function<bool(AppSettings& settings, const QString& caption)> settingsDialog;

    // Tells the desktop how a run ended while no window of the program was
    // active; nullptr for no notification. Replaceable so that tests record it.
    std::unique_ptr<TDesktopNotifier> notifier;
    // Shows the window in front of the others, restored if it was minimized.
    void BringToFront();

    // Components, named as in the window's design.
    QFrame* PanelTop;
    QToolBar* ToolBar1;
    QToolButton* TBAdd;
    QToolButton* TBRemove;
    QToolButton* TBConvert;
    QToolButton* TBOptions;
    QToolButton* TBHelp;
    QLabel* Image1;
    TBusyAnimator* RxGIFAnimator1;
    QFrame* Panel1;
    QFrame* PanelSettings;
    QLabel* LabelDir;
    QLineEdit* EdDir;
    QPushButton* BSelectDir;
    QLabel* LabelFormat;
    QComboBox* CBVideoFor;
    QPushButton* BVideoOptions;
    TListViewData* LVBook;
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QWidget* StatusPanel2;
    QProgressBar* ProgressBar;

    QMenu* File1;
    QMenu* Options1;
    QMenu* Help1;
    QMenu* PopupMenu1;
    QAction* AddVideos1;
    QAction* DeleteEntry1;
    QAction* ConvertLocalVideo1;
    QAction* StopConversion1;
    QAction* StopAll1;
    QAction* DeleteUnExistingVideoEntries1;
    QAction* RenameVideo1;
    QAction* DeleteVideo1;
    QAction* OpenOutputFolder1;
    QAction* PlayVideo1;
    QAction* Exit1;
    QAction* Settings1;
    QAction* ViewToolbar1;
    QAction* ViewSettings1;
    QAction* ShowStatusBar1;
    QAction* Index1;
    QAction* TipoftheDay1;
    QAction* ProgramHomePage1;
    QAction* About1;
    QAction* AddVideos2;
    QAction* DeleteEntry2;
    QAction* ConvertVideos2;
    QAction* StopConversion2;
    QAction* StopAll2;
    QAction* RenameVideo2;
    QAction* DeleteVideo2;
    QAction* OpenOutputFolder2;
    QAction* PlayVideo2;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void BuildMenus();
    void BuildToolBar();
    void BuildSettingsPanel();
    void BuildJobList();
    void ConnectCommands();
    QAction* NewAction(QMenu* menu, const char* name, const QString& caption,
                       const QKeySequence& shortcut);

    void LVBookFastDisplay(LVDispItem& item);
    void RemoveListEntry(int index);
    void LVBookContextMenu(const QPoint& pos);
    void CBVideoForChange();
    void ShowListMenu(const QPoint& globalPos);

    struct AddingRunEnd {
        void operator()(AddingRun* run) const;
    };
    bool BeginAdding(bool offerRun);
    void AddingTick();
    void ShowAddingProgress();
    // report: the summaries of refused files and the offered run; without it
    // (the window closes) the adding only ends.
    void EndAdding(bool report);
    void RememberAddFolder(const std::string& path);
    // Writes the finished conversions to the history file now.
    void SaveFinishedHistory();
    void ReportSaveFailures(bool settingsFailed, bool historyFailed,
                            const std::string& settingsWhy = {},
                            const std::string& historyWhy = {});
    bool SaveSettingsFile();
    AppSettings SettingsForFile() const;
    // ffmpeg's encoders are known: rows it cannot serve are disabled, and a
    // saved choice among them is replaced (the user is told).
    void EncodersKnown();

    // The run told outside the window: its progress in the title (the task
    // bar shows it) and its outcome in a notification; see MainNotify.cpp.
    void RememberRunJobs();
    void ShowRunTitle(int percent);
    void AnnounceRunEnd();

    std::string converterPath_;
    std::string playerPath_;
    std::string settingsPath_;
    std::string historyPath_;
    std::string defaultDestFolder_;
    // The stored destination that was missing at start-up ("" when none was).
    std::string missingDestFolder_;
    std::vector<std::string> arguments_;
    bool updateCheck_ = false;
    bool tipAtStart_ = false;
    bool powerOff_ = false;
    // Closing because the session ends or the program was told to stop.
    bool closeWithoutAsking_ = false;

    AppSettings settings_;
    ConversionSession session_;

    bool FirstActivation = true;
    bool CommandGuard = false;
    bool destroyed_ = false;
    bool settingsFailReported_ = false;
    // What the start-up found wrong with the data files, shown at the first activation.
    std::string startNotice_;

    // Adding in progress: its finder, prober and tallies, and the timer that
    // takes the verdicts in.
    bool adding_ = false;
    std::unique_ptr<AddingRun, AddingRunEnd> addRun_;
    QTimer addingTimer_;

    // Looks for the answer of ffmpeg's encoder listing, started at start-up.
    QTimer encoderTimer_;

    // Hides the full progress bar a moment after the end of a run.
    QTimer progressHideTimer_;
    // The jobs the current run took, counted by their outcome at its end.
    std::unordered_set<const ConversionJob*> runJobs_;
};

// The one main window, or nullptr.
extern TFMain* FMain;

// Has SIGTERM, SIGHUP and SIGINT close window through CloseWithoutAsking
// once the event loop runs; a second signal of the same kind then ends the
// program at once. With nullptr the signals are only caught, to be handed to
// the window given by a later call. false when they could not be caught.
bool InstallQuitSignals(TFMain* window);
