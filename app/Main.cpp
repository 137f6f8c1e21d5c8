/*
 * Builds the main window and runs it from start to close. The constructor fills in paths and
 * timers, BuildWindow lays out the tool bar, settings panel, job list and menus, and FormCreate
 * loads the settings and history and starts the encoder query. The first showing or activation
 * runs FormActivate once: it fills the list and shows what start-up has to say. Closing goes
 * through closeEvent, FormCloseQuery and FormDestroy, which stops the workers, saves, and may
 * power off; the remaining methods are the scheduler's front end. Changes the workers read from
 * settings_ are made under JobLockGuard, and Closing, FirstActivation and destroyed_ keep start-up
 * and shut-down from running twice.
 */
#include "app/Main.h"

#include <cstdio>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Options.h"
#include "converter/encoders.h"
#include "jobs/job.h"
#include "net/worker.h"
#include "settings/datafiles.h"
#include "settings/paths.h"
#include "ui/Busy.h"
#include "ui/Icons.h"
#include "ui/Lvdata.h"
#include "ui/Notify.h"
#include "ui/Placement.h"
#include "ui/Shell.h"
#include "util/files.h"

// The one main window: set by the constructor, and cleared by the destructor of that same window.
TFMain* FMain = nullptr;

namespace {

// Program names handed to ModuleFilePath when the set-up gives no path for the converter or the
// player.
constexpr const char* kConverterName = "movenna-convert";
constexpr const char* kPlayerName = "movenna-player";
constexpr int kDesignedWidth = 649;
constexpr int kDesignedHeight = 461;
// How long a finished run shows its full progress bar.
constexpr int kFullBarMs = 300;
// How often the window looks whether ffmpeg has listed its encoders.
constexpr int kEncoderPollMs = 50;

// A worker queued a call for the GUI thread: have the event loop run it.
// Called with the queue's lock held, so it only posts.
void WakeGuiThread(void* data) {
    // The lambda runs later on the GUI thread, where GuiCallRunPending carries out the calls that
    // were queued.
    QMetaObject::invokeMethod(
        static_cast<TFMain*>(data), [] { GuiCallRunPending(); }, Qt::QueuedConnection);
}

std::string FileInFolder(const std::string& folder, const char* name) {
    std::string path = folder;
    // A join that fails gives an empty path, never a partial one.
    if (!PathJoin(path, name)) return {};
    return path;
}

} // namespace

QString TFMain::Title() {
    // The caption of the window and of its message boxes.
    return QStringLiteral("Movenna");
}

TFMain::TFMain(const TFMainSetup& setup, QWidget* parent) : QMainWindow(parent) {
    FMain = this;
    // An empty path in the set-up falls back to ModuleFilePath with the program's name.
    converterPath_ =
        setup.converterPath.empty() ? ModuleFilePath(kConverterName) : setup.converterPath;
    playerPath_ = setup.playerPath.empty() ? ModuleFilePath(kPlayerName) : setup.playerPath;
    // A data folder in the set-up holds both files; without one, DataFilePath places each of them.
    if (setup.dataFolder.empty()) {
        settingsPath_ = DataFilePath(kSettingsFileName);
        historyPath_ = DataFilePath(kHistoryFileName);
    } else {
        settingsPath_ = FileInFolder(setup.dataFolder, kSettingsFileName);
        historyPath_ = FileInFolder(setup.dataFolder, kHistoryFileName);
    }
    defaultDestFolder_ =
        setup.defaultDestFolder.empty() ? DefaultDestFolder() : setup.defaultDestFolder;
    arguments_ = setup.arguments;
    updateCheck_ = setup.updateCheck;
    tipAtStart_ = setup.tipAtStart;
    powerOff_ = setup.powerOff;
    // End-of-run notices exist only when asked for; otherwise notifier stays empty.
    if (setup.notifyEnd) notifier = std::make_unique<TDBusNotifier>();
    // ConfirmRun opens the settings dialog through this function, not directly.
    settingsDialog = [this](AppSettings& s, const QString& caption) {
        return ShowSettingsDialog(s, caption, this);
    };

    // Single shot: after a normal run's end, SetBusyState starts this timer, and the full bar is
    // hidden once, 300 ms later.
    progressHideTimer_.setSingleShot(true);
    progressHideTimer_.setInterval(kFullBarMs);
    connect(&progressHideTimer_, &QTimer::timeout, this, [this] { ProgressBar->hide(); });
    encoderTimer_.setInterval(kEncoderPollMs);
    // Every 50 ms the poll checks whether the query has ended. On the first positive answer it
    // stops itself and handles the encoders, once.
    connect(&encoderTimer_, &QTimer::timeout, this, [this] {
        if (!EncodersQueryDone()) return;
        encoderTimer_.stop();
        EncodersKnown();
    });
    connect(&addingTimer_, &QTimer::timeout, this, &TFMain::AddingTick);

    // The widgets must exist before FormCreate, which fills them and uses them.
    BuildWindow();
    FormCreate();
}

TFMain::~TFMain() {
    // If closeEvent has already run FormDestroy, this call returns at once.
    FormDestroy();
    // Cleared only when this is the window the global names.
    if (FMain == this) FMain = nullptr;
}

// ---------------------------------------------------------------- layout

void TFMain::BuildWindow() {
    setObjectName(QStringLiteral("FMain"));
    setWindowTitle(Title());
    setWindowIcon(ProgramIcon());
    // The starting size; FormCreate fits it to the screen later through ApplyWindowGeometry.
    resize(kDesignedWidth, kDesignedHeight);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    PanelTop = new QFrame(central);
    PanelTop->setObjectName(QStringLiteral("PanelTop"));
    PanelTop->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    PanelTop->setMinimumHeight(41);
    column->addWidget(PanelTop);
    // BuildToolBar lays out its row inside PanelTop, so PanelTop must exist first.
    BuildToolBar();

    Panel1 = new QFrame(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::NoFrame);
    // BuildSettingsPanel and BuildJobList add their widgets through Panel1->layout(), so the
    // settings panel ends up above the list.
    auto* inner = new QVBoxLayout(Panel1);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    // Stretch 1: the list panel takes all the spare height, and the tool-bar panel keeps its own.
    column->addWidget(Panel1, 1);
    BuildSettingsPanel();
    BuildJobList();
    setCentralWidget(central);

    // BuildMenus adds actions to LVBook, so it must follow BuildJobList. ConnectCommands needs
    // every action in place, so it comes last.
    BuildMenus();
    ConnectCommands();
    setAcceptDrops(true);
}

void TFMain::BuildToolBar() {
    auto* row = new QHBoxLayout(PanelTop);
    row->setContentsMargins(2, 1, 4, 1);
    row->setSpacing(0);
    ToolBar1 = new QToolBar(PanelTop);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setIconSize(QSize(20, 20));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    row->addWidget(ToolBar1);

    struct ButtonRow {
        // A pointer to the member that receives the button, so one loop can fill all five fields.
        QToolButton* TFMain::*member;
        const char* name;
        const char* caption;
        const char* hint;
        const char* image;
    };
    // clang-format off
    static constexpr ButtonRow kButtons[] = {
        {.member = &TFMain::TBAdd, .name = "TBAdd", .caption = QT_TR_NOOP("Add"),
         .hint = QT_TR_NOOP("Add Videos to convert"), .image = "add"},
        {.member = &TFMain::TBRemove, .name = "TBRemove", .caption = QT_TR_NOOP("Remove"),
         .hint = QT_TR_NOOP("Remove videos from the list"), .image = "remove"},
        {.member = &TFMain::TBConvert, .name = "TBConvert", .caption = QT_TR_NOOP("Convert"),
         .hint = QT_TR_NOOP("Convert Videos"), .image = "convert"},
        {.member = &TFMain::TBOptions, .name = "TBOptions", .caption = QT_TR_NOOP("Settings"),
         .hint = QT_TR_NOOP("Settings"), .image = "settings"},
        {.member = &TFMain::TBHelp, .name = "TBHelp", .caption = QT_TR_NOOP("Help"),
         .hint = QT_TR_NOOP("Help"), .image = "help"},
    };
    // clang-format on
    for (const ButtonRow& b : kButtons) {
        auto* button = new QToolButton(ToolBar1);
        button->setObjectName(QLatin1String(b.name));
        // QT_TR_NOOP only marks the strings for translation; tr translates them here, at run time.
        button->setText(tr(b.caption));
        button->setToolTip(tr(b.hint));
        button->setIcon(ToolbarIcon(QLatin1String(b.image)));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumSize(47, 36);
        ToolBar1->addWidget(button);
        // Every button is followed by a separator, the last one included.
        ToolBar1->addSeparator();
        this->*b.member = button;
    }
    row->addStretch(1);

    Image1 = new QLabel(PanelTop);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(32, 37);
    Image1->setAlignment(Qt::AlignCenter);
    // The still picture and the busy animation share the corner; SetBusyState shows one and hides
    // the other.
    Image1->setPixmap(IdlePicture().pixmap(QSize(32, 32)));
    row->addWidget(Image1);
    RxGIFAnimator1 = new TBusyAnimator(PanelTop);
    RxGIFAnimator1->setObjectName(QStringLiteral("RxGIFAnimator1"));
    RxGIFAnimator1->setFixedSize(32, 37);
    RxGIFAnimator1->hide();
    row->addWidget(RxGIFAnimator1);
}

void TFMain::BuildSettingsPanel() {
    PanelSettings = new QFrame(Panel1);
    PanelSettings->setObjectName(QStringLiteral("PanelSettings"));
    auto* grid = new QGridLayout(PanelSettings);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(2);

    LabelDir = new QLabel(tr("Destination Folder:"), PanelSettings);
    EdDir = new QLineEdit(PanelSettings);
    EdDir->setObjectName(QStringLiteral("EdDir"));
    // Display only: the folder is changed through the "..." button.
    EdDir->setReadOnly(true);
    // Without focus, Tab skips the field.
    EdDir->setFocusPolicy(Qt::NoFocus);
    QFont bold = EdDir->font();
    bold.setBold(true);
    EdDir->setFont(bold);
    BSelectDir = new QPushButton(QStringLiteral("..."), PanelSettings);
    BSelectDir->setObjectName(QStringLiteral("BSelectDir"));
    BSelectDir->setToolTip(tr("Choose the destination folder"));
    LabelFormat = new QLabel(tr("Video Format:"), PanelSettings);
    CBVideoFor = new QComboBox(PanelSettings);
    CBVideoFor->setObjectName(QStringLiteral("CBVideoFor"));
    CBVideoFor->setMaxVisibleItems(30);
    CBVideoFor->setMinimumWidth(221);
    // Wide enough for the longest profile name; the folder takes what is left.
    CBVideoFor->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    BVideoOptions = new QPushButton(QStringLiteral(">>"), PanelSettings);
    BVideoOptions->setObjectName(QStringLiteral("BVideoOptions"));
    BVideoOptions->setToolTip(tr("Settings of the video format"));
    for (QPushButton* b : {BSelectDir, BVideoOptions}) {
        // Each small button is as wide as its text plus 12 pixels, and never below 25. Example:
        // text 10 pixels wide gives 25; text 20 wide gives 32.
        b->setFixedWidth(qMax(25, b->fontMetrics().horizontalAdvance(b->text()) + 12));
        // Not auto-default, so pressing Enter in the window does not press these buttons.
        b->setAutoDefault(false);
    }
    // The labels' mnemonics move the focus to the button and to the box, since the folder field
    // takes no focus.
    LabelDir->setBuddy(BSelectDir);
    LabelFormat->setBuddy(CBVideoFor);

    // Row 0 holds the two labels, each spanning two columns. Row 1 holds the field, "...", a
    // 6-pixel gap column, the format box and ">>". Only column 0 stretches, so the folder field
    // takes the width that is left.
    grid->addWidget(LabelDir, 0, 0, 1, 2);
    grid->addWidget(LabelFormat, 0, 3, 1, 2);
    grid->addWidget(EdDir, 1, 0);
    grid->addWidget(BSelectDir, 1, 1);
    grid->setColumnMinimumWidth(2, 6);
    grid->addWidget(CBVideoFor, 1, 3);
    grid->addWidget(BVideoOptions, 1, 4);
    grid->setColumnStretch(0, 1);
    Panel1->layout()->addWidget(PanelSettings);
}

void TFMain::BuildJobList() {
    LVBook = new TListViewData(Panel1);
    LVBook->setObjectName(QStringLiteral("LVBook"));
    // Column 3, Status, is the one whose tool tip shows a job's text.
    LVBook->lvdSetColumns({
        {.caption = tr("Source"), .width = 150, .autoSize = true},
        {.caption = tr("Duration"), .width = 75},
        {.caption = tr("Name"), .width = 150, .autoSize = true},
        {.caption = tr("Status"), .width = 193, .fixed = true},
    });
    LVBook->setImages(ListImages());
    LVBook->setContextMenuPolicy(Qt::CustomContextMenu);
    // The window filters the list's keys in eventFilter.
    LVBook->installEventFilter(this);
    LVBook->OnLVFastDisplayShort = [this](TListViewData*, LVDispItem& item) {
        LVBookFastDisplay(item);
    };
    // Any change the list reports, such as a move of the focus, updates the enabling.
    LVBook->OnLVDChange = [this](TListViewData*, const LVChange&) { UpdateCommandStates(); };
    // Why a conversion failed, or what a finished one found in its source, on its status.
    LVBook->OnLVToolTip = [this](TListViewData*, int row, int column, std::string& text) {
        // The range checks run before the lock is taken; the job's text is read under it.
        if (Closing || store() == nullptr || column != 3 || row < 0 || row >= JobCount(store()))
            return;
        const ConversionJob& job = *JobAt(store(), row);
        JobLockGuard lock;
        const int16_t status = job.status.load();
        if (status == ConvertError || status == Done) text = job.errorText;
    };
    Panel1->layout()->addWidget(LVBook);
}

// The action belongs to the window, not to the menu. An empty key sequence leaves it without a
// shortcut.
QAction* TFMain::NewAction(QMenu* menu, const char* name, const QString& caption,
                           const QKeySequence& shortcut) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QLatin1String(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    menu->addAction(action);
    return action;
}

// Most main-menu commands have a twin in the pop-up menu, ending in 2, which ConnectCommands ties
// to the same handler.
void TFMain::BuildMenus() {
    QMenuBar* bar = menuBar();
    File1 = bar->addMenu(tr("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    AddVideos1 =
        NewAction(File1, "AddVideos1", tr("&Add Video Entry"), QKeySequence(Qt::Key_Insert));
    DeleteEntry1 =
        NewAction(File1, "DeleteEntry1", tr("&Remove Video Entry"), QKeySequence(Qt::Key_Delete));
    ConvertLocalVideo1 =
        NewAction(File1, "ConvertLocalVideo1", tr("&Convert  Video(s)"), QKeySequence(Qt::Key_F2));
    File1->addSeparator();
    StopConversion1 = NewAction(File1, "StopConversion1", tr("&Stop Conversion"),
                                QKeySequence(Qt::CTRL | Qt::Key_T));
    StopAll1 = NewAction(File1, "StopAll1", tr("Sto&p All"), QKeySequence(Qt::Key_Escape));
    File1->addSeparator();
    DeleteUnExistingVideoEntries1 = NewAction(File1, "DeleteUnExistingVideoEntries1",
                                              tr("Delete All Entries with &UnExisting Videos"), {});
    File1->addSeparator();
    RenameVideo1 = NewAction(File1, "RenameVideo1", tr("&Rename Video"), QKeySequence(Qt::Key_F6));
    DeleteVideo1 = NewAction(File1, "DeleteVideo1", tr("Delete &Video"), QKeySequence(Qt::Key_F8));
    File1->addSeparator();
    OpenOutputFolder1 = NewAction(File1, "OpenOutputFolder1", tr("&Open Destination Folder"), {});
    PlayVideo1 = NewAction(File1, "PlayVideo1", tr("&Play Video"), {});
    File1->addSeparator();
    Exit1 = NewAction(File1, "Exit1", tr("&Exit"), QKeySequence(Qt::ALT | Qt::Key_F4));

    Options1 = bar->addMenu(tr("&Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    Settings1 =
        NewAction(Options1, "Settings1", tr("&Settings"), QKeySequence(Qt::CTRL | Qt::Key_E));
    Options1->addSeparator();
    ViewToolbar1 = NewAction(Options1, "ViewToolbar1", tr("Show &Toolbar"), {});
    ViewSettings1 = NewAction(Options1, "ViewSettings1", tr("Show &Main Settings"), {});
    ShowStatusBar1 = NewAction(Options1, "ShowStatusBar1", tr("Show Status Bar"), {});
    // These three are checkable; the Set...Visible methods keep their ticks in step with the
    // panels.
    for (QAction* a : {ViewToolbar1, ViewSettings1, ShowStatusBar1}) a->setCheckable(true);

    Help1 = bar->addMenu(tr("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Index1 = NewAction(Help1, "Index1", tr("&Index"), QKeySequence(Qt::Key_F1));
    TipoftheDay1 = NewAction(Help1, "TipoftheDay1", tr("&Tip of the Day"), {});
    Help1->addSeparator();
    ProgramHomePage1 = NewAction(Help1, "ProgramHomePage1", tr("&Program Home Page"), {});
    About1 = NewAction(Help1, "About1", tr("&About"), {});

    // The list's pop-up menu. Its shortcuts that the main menu also has are
    // shown only (two actions with one key would cancel each other out);
    // Ctrl+L and Enter work while the list has the focus.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    AddVideos2 =
        NewAction(PopupMenu1, "AddVideos2", tr("&Add Video(s)"), QKeySequence(Qt::Key_Insert));
    DeleteEntry2 =
        NewAction(PopupMenu1, "DeleteEntry2", tr("&Remove Video(s)"), QKeySequence(Qt::Key_Delete));
    ConvertVideos2 =
        NewAction(PopupMenu1, "ConvertVideos2", tr("&Convert Video(s)"), QKeySequence(Qt::Key_F2));
    PopupMenu1->addSeparator();
    StopConversion2 = NewAction(PopupMenu1, "StopConversion2", tr("Stop Conversion"),
                                QKeySequence(Qt::CTRL | Qt::Key_T));
    StopAll2 =
        NewAction(PopupMenu1, "StopAll2", tr("Stop All"), QKeySequence(Qt::CTRL | Qt::Key_L));
    PopupMenu1->addSeparator();
    RenameVideo2 =
        NewAction(PopupMenu1, "RenameVideo2", tr("Rename Video"), QKeySequence(Qt::Key_F6));
    DeleteVideo2 =
        NewAction(PopupMenu1, "DeleteVideo2", tr("Delete Video"), QKeySequence(Qt::Key_F8));
    PopupMenu1->addSeparator();
    OpenOutputFolder2 =
        NewAction(PopupMenu1, "OpenOutputFolder2", tr("&Open Destination Folder"), {});
    PlayVideo2 =
        NewAction(PopupMenu1, "PlayVideo2", tr("&Play Video"), QKeySequence(Qt::Key_Enter));
    // Enter on the keypad and Return both play; setShortcuts replaces the single key given above.
    PlayVideo2->setShortcuts({QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Return)});
    // With a widget context, these keys act only while the pop-up menu itself has the focus. The
    // main menu's twins keep the keys for the window.
    for (QAction* a :
         {AddVideos2, DeleteEntry2, ConvertVideos2, StopConversion2, RenameVideo2, DeleteVideo2})
        a->setShortcutContext(Qt::WidgetShortcut);
    for (QAction* a : {StopAll2, PlayVideo2}) {
        a->setShortcutContext(Qt::WidgetShortcut);
        // Added to the list as well, these two fire while the list has the focus.
        LVBook->addAction(a);
    }
}

void TFMain::SetUpStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(true);
    // Each panel gets a fixed width: 70 for the help hint, 120 for the count or run text, and 170
    // for the progress bar.
    auto panel = [bar](QWidget* w, int width) {
        w->setFixedWidth(width);
        bar->addWidget(w);
    };
    StatusPanel0 = new QLabel(tr("F1 Help"), bar);
    StatusPanel0->setAlignment(Qt::AlignCenter);
    StatusPanel1 = new QLabel(bar);
    StatusPanel1->setAlignment(Qt::AlignCenter);
    for (QLabel* l : {StatusPanel0, StatusPanel1}) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel(StatusPanel0, 70);
    panel(StatusPanel1, 120);
    // Panel 2 is a plain widget that holds the progress bar; the bar stays hidden until
    // RunStarting shows it.
    StatusPanel2 = new QWidget(bar);
    panel(StatusPanel2, 170);
    auto* holder = new QHBoxLayout(StatusPanel2);
    holder->setContentsMargins(0, 1, 12, 1);
    ProgressBar = new QProgressBar(StatusPanel2);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    // The bar runs from 0 to 100, the percent that ShowRunProgress gives it.
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    ProgressBar->setMaximumHeight(16);
    ProgressBar->hide();
    holder->addWidget(ProgressBar);
}

void TFMain::ApplyWindowGeometry(int width) {
    // The requested width is fitted first, and the height follows from the fitted width.
    int w = WindowWidthFit(width);
    // On a small or highly scaled screen the rule's size may not fit: the
    // title bar and the status bar must stay on screen.
    resize(FitWindowSize(this, QSize(w, WindowHeightForWidth(w))));
}

// ---------------------------------------------------------------- start-up

void TFMain::FormCreate() {
    // Cleared here so that the UpdateCommandStates calls later in start-up are not skipped.
    CommandGuard = false;
    // ffmpeg starts up meanwhile; the window does not wait for its answer.
    EncodersQueryStart(FfmpegForConverter(converterPath_));
    // The window works without a progress channel too; its converter runs then fail.
    session_.Open(this, &settings_, converterPath_, WakeGuiThread, this);
    Closing = false;
    FirstActivation = true;
    // The size is set before centring, so the window is centred at its final size.
    ApplyWindowGeometry(kDesignedWidth);
    CentreWindow(this, nullptr);
    LVBook->lvdSetFullRow();
    // SetBusyState below uses the progress bar and the status panels, which SetUpStatusBar creates
    // here.
    SetUpStatusBar();
    EdDir->clear();
    // Profiles are added in table order until kProfileCount is reached or an entry with id -1 ends
    // the table. A row's number is then the profile's index, as ProfileIndexById and
    // ProfileApplyDefaults use it.
    for (int row = 0; row < kProfileCount && kProfiles[row].id != -1; ++row)
        CBVideoFor->addItem(QString::fromUtf8(kProfiles[row].name));
    // The names are longer than the box: the list that drops down shows them whole.
    CBVideoFor->view()->setMinimumWidth(CBVideoFor->view()->sizeHintForColumn(0) + 24);
    SetBusyState(false);

    // Finish the start-up.
    SettingsReset(settings_);
    // Defaults come first, so anything the file lacks keeps its default. The load's message waits
    // in startNotice_ until FormActivate shows it.
    startNotice_ = SettingsLoad(settings_, settingsPath_).message;
    // Example: a saved folder on an unplugged drive is kept in missingDestFolder_. The session
    // then writes to defaultDestFolder_, created if needed, and FormActivate tells the user.
    if (settings_.destFolder.empty() || !FolderExists(settings_.destFolder)) {
        // A folder that has gone (an unplugged drive) stays the user's choice
        // in the file; this session writes to the default folder and says so.
        missingDestFolder_ = settings_.destFolder;
        settings_.destFolder = defaultDestFolder_;
        CreateFolderTree(settings_.destFolder);
    }
    // The update check runs during start-up, before the window has been shown.
    if (updateCheck_) CheckForUpdate();
    ShowSettingsInWindow();
    SetToolbarVisible(settings_.showToolbar != 0);
    SetSettingsPanelVisible(settings_.showSettingsPanel != 0);
    SetStatusBarVisible(settings_.showStatusBar != 0);
    // The history is loaded only when saving it is on; its notice joins the start-up notice, with
    // a blank line between them.
    if (settings_.saveHistory) {
        const std::string notice = HistoryLoad(store(), historyPath_).message;
        if (!notice.empty()) startNotice_ += (startNotice_.empty() ? "" : "\n\n") + notice;
    }
    UpdateCommandStates();
    // If ffmpeg has already answered, the encoders are handled now; otherwise the 50 ms poll waits
    // for the answer.
    if (EncodersQueryDone())
        EncodersKnown();
    else
        encoderTimer_.start();
}

void TFMain::showEvent(QShowEvent* event) {
    // Queued, FormActivate runs after the window has been shown. If a real activation also
    // arrives, FirstActivation makes the second call return early.
    QMainWindow::showEvent(event);
    // Offscreen and some window managers never report an activation: the
    // first showing counts as one.
    if (FirstActivation)
        QMetaObject::invokeMethod(this, &TFMain::FormActivate, Qt::QueuedConnection);
}

void TFMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Only gaining the activation counts, not losing it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TFMain::FormActivate() {
    // A window that is closing but still shown is asked to close again, from the event loop.
    if (Closing) {
        if (isVisible()) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    // Everything below runs once, on the first activation. The start-up notice is emptied by
    // std::exchange as it is shown, so it is told only once.
    if (!FirstActivation) return;
    FirstActivation = false;
    RefreshJobList();
    LVBook->setFocus();
    int count = JobCount(store());
    if (count > 0) LVBook->lvdGoto(count - 1);
    ShowJobCount();
    // A data file that was kept aside or will not be saved: told once.
    if (!startNotice_.empty())
        AppMessageBox(this, kMbOkInformation, Title(),
                      QString::fromStdString(std::exchange(startNotice_, {})));
    // The tip appears only when both the saved setting and the start-up flag allow it.
    if (settings_.showTipAtStart && tipAtStart_) ShowTipOfTheDay();
    if (!missingDestFolder_.empty())
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("The destination folder\n%1\nis missing (is its drive unplugged?).\n\n"
                         "Converted videos go to\n%2\nuntil you choose another folder; the missing "
                         "one stays your choice for the next start.")
                          .arg(QString::fromStdString(missingDestFolder_),
                               QString::fromStdString(settings_.destFolder)));
    // Files named on the command line are added last, after every notice.
    if (!arguments_.empty()) AddCommandLineFiles(arguments_);
}

// ---------------------------------------------------------------- shut-down

bool TFMain::FormCloseQuery() {
    // Already closing, or told to close without asking: no question is asked.
    if (Closing || closeWithoutAsking_) return true;
    int n = CountLiveWorkers();
    // With no live worker there is nothing to lose.
    if (n <= 0) return true;
    QString question =
        n == 1 ? tr("A conversion is still running.\n\nStop it and quit Movenna?")
               : tr("%1 conversions are still running.\n\nStop them all and quit Movenna?").arg(n);
    // Only OK lets the window close.
    return AppMessageBox(this, kMbOkCancelQuestion, Title(), question) == 1;
}

void TFMain::closeEvent(QCloseEvent* event) {
    // Files still being examined are not waited for: the window is closing.
    if (adding_) EndAdding(false);
    if (!FormCloseQuery()) {
        // When ignored, the window stays open and nothing is saved.
        event->ignore();
        return;
    }
    // FormDestroy runs here while the window still exists; the destructor's call then returns at
    // once.
    FormDestroy();
    event->accept();
    // Told to stop: nothing else of the program may keep it running.
    if (closeWithoutAsking_)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TFMain::CloseWithoutAsking() {
    // Set first, so FormCloseQuery and ReportSaveFailures ask the user nothing.
    closeWithoutAsking_ = true;
    // A dialog or menu over the window is answered as cancelled; its caller
    // returns before the window closes. Bounded: a box may refuse to close.
    for (int i = 0; i < 16; ++i) {
        // Pop-ups first, then modal dialogs; each pass closes the one on top.
        QWidget* open = QApplication::activePopupWidget();
        if (open == nullptr) open = QApplication::activeModalWidget();
        // The loop stops when nothing is open, or when the window itself is the modal widget.
        if (open == nullptr || open == this) break;
        open->close();
    }
    // Queued, the close runs after the callers of the closed dialogs have returned.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TFMain::FormDestroy() {
    // Runs once, from closeEvent or from the destructor, whichever comes first.
    if (destroyed_) return;
    destroyed_ = true;
    // Closing makes the list callbacks return early and makes a later activation close the window
    // again.
    Closing = true;
    if (adding_) EndAdding(false);
    // Read now: closing the session below clears it.
    const bool powerOffNow = Scheduler.ShutdownPending && powerOff_;
    CloseHelp();

    // Workers still converting are asked to stop and waited for, so that no
    // thread touches a job while the list is cleaned up and released.
    session_.StopAndWait();
    progressHideTimer_.stop();

    std::string settingsWhy;
    std::string historyWhy;
    // The settings are saved at every close; SettingsForFile keeps a missing folder as the user's
    // choice.
    bool settingsFailed = !SettingsSave(SettingsForFile(), settingsPath_, &settingsWhy);
    bool historyFailed = false;
    // The history is written only when the list changed during this session.
    if (Scheduler.JobListChanged) {
        // Only finished conversions are kept in the history.
        session_.CleanUpUnfinished(true);
        if (settings_.saveHistory) historyFailed = !HistorySave(store(), historyPath_, &historyWhy);
    }
    ReportSaveFailures(settingsFailed, historyFailed, settingsWhy, historyWhy);

    // The callbacks are removed before the count drops to 0, so the view asks nothing of a store
    // that is being closed.
    LVBook->OnLVFastDisplayShort = nullptr;
    LVBook->OnLVToolTip = nullptr;
    LVBook->lvdSetCount(0);
    // The session closes only after the saves that read the store.
    session_.Close();
    ProgressBar->hide();
    setAcceptDrops(false);
    // Power-off comes last, after everything has been saved.
    if (powerOffNow) RequestPowerOff();
}

namespace {

// The path as a save failure names it, with the reason when there is one.
std::string SavePlace(const std::string& path, const std::string& why) {
    // Example: path "a/settings" with reason "no space" gives "a/settings\nbecause no space."; an
    // empty reason gives the path alone.
    return why.empty() ? path : path + "\nbecause " + why + ".";
}

} // namespace

void TFMain::ReportSaveFailures(bool settingsFailed, bool historyFailed,
                                const std::string& settingsWhy, const std::string& historyWhy) {
    // Nothing failed, so there is nothing to say.
    if (!settingsFailed && !historyFailed) return;
    if (closeWithoutAsking_) {
        // The session is ending: a message box would hold it up.
        if (settingsFailed)
            std::fprintf(stderr, "movenna: the settings could not be saved to %s\n",
                         SavePlace(settingsPath_, settingsWhy).c_str());
        if (historyFailed)
            std::fprintf(stderr, "movenna: the history could not be saved to %s\n",
                         SavePlace(historyPath_, historyWhy).c_str());
        return;
    }
    QString text;
    // Both failures share one box, separated by a blank line.
    if (settingsFailed)
        text += tr("Your settings could not be saved to\n%1\n\nThe changes made in this session "
                   "are lost.")
                    .arg(QString::fromStdString(SavePlace(settingsPath_, settingsWhy)));
    if (historyFailed) {
        if (!text.isEmpty()) text += QStringLiteral("\n\n");
        text += tr("The list of converted videos could not be saved to\n%1")
                    .arg(QString::fromStdString(SavePlace(historyPath_, historyWhy)));
    }
    AppMessageBox(this, kMbOkInformation, Title(), text);
}

AppSettings TFMain::SettingsForFile() const {
    // Example: the saved folder was on an unplugged drive, so the session uses the default. As
    // long as destFolder is still the default, the file keeps the drive's folder; a folder the
    // user chose meanwhile is saved instead.
    AppSettings kept = settings_;
    // Still the stand-in for a missing folder: the user's folder is kept.
    if (!missingDestFolder_.empty() && kept.destFolder == defaultDestFolder_)
        kept.destFolder = missingDestFolder_;
    return kept;
}

bool TFMain::SaveSettingsFile() {
    std::string why;
    // A success clears the reported flag, so a later failure is told again.
    if (SettingsSave(SettingsForFile(), settingsPath_, &why)) {
        settingsFailReported_ = false;
        return true;
    }
    // Told once; the next successful save clears it.
    if (!settingsFailReported_) {
        settingsFailReported_ = true;
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("Your settings could not be saved to\n%1\n\nCheck that the folder can be "
                         "written to.")
                          .arg(QString::fromStdString(SavePlace(settingsPath_, why))));
    }
    return false;
}

void TFMain::CloseMainWindow() {
    // Called from a worker's completion: the close (which waits for the
    // workers) must not run inside it.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- state shown

void TFMain::SetBusyState(bool busy) {
    // Busy is set first, because ShowJobCount and UpdateCommandStates below read it.
    Scheduler.Busy = busy;
    if (busy) {
        progressHideTimer_.stop();
        Image1->hide();
        RxGIFAnimator1->show();
        RxGIFAnimator1->setEnabled(true);
        RxGIFAnimator1->start();
        // While busy, the count panel shows the number of live workers instead of the job count.
        StatusPanel1->setText(tr("Converting: %1").arg(CountLiveWorkers()));
    } else {
        RxGIFAnimator1->stop();
        RxGIFAnimator1->setEnabled(false);
        RxGIFAnimator1->hide();
        Image1->show();
        StatusPanel1->clear();
        // Example: a run that ended normally with the bar shown fills the bar to 100 and hides it
        // 300 ms later. After Stop All, or when no bar is shown, the bar is hidden at once.
        if (!Scheduler.StopAllMark && !ProgressBar->isHidden()) {
            ProgressBar->setValue(100);
            progressHideTimer_.start();
        } else {
            progressHideTimer_.stop();
            ProgressBar->hide();
        }
        // Busy is false by now, so ShowJobCount writes the count back.
        ShowJobCount();
    }
    UpdateCommandStates();
}

void TFMain::ShowJobCount() {
    // During a run the panel shows the run, not the count.
    if (store() == nullptr || Scheduler.Busy) return;
    int n = JobCount(store());
    // Example: 1 gives "1 video"; 0 and 3 give "0 videos" and "3 videos".
    StatusPanel1->setText(n == 1 ? tr("1 video") : tr("%1 videos").arg(n));
}

void TFMain::RefreshJobList() {
    // The wait cursor is set and restored as a pair around the rebuild.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The view is emptied and given the new count; its rows are then filled from the store through
    // LVBookFastDisplay.
    LVBook->lvdClearAll();
    int count = JobCount(store());
    LVBook->lvdSetCount(count);
    if (count > 0) LVBook->lvdRedraw(count);
    LVBook->update();
    QApplication::restoreOverrideCursor();
}

void TFMain::ShowSettingsInWindow() {
    EdDir->setText(QString::fromStdString(settings_.destFolder));
    EdDir->setCursorPosition(0);
    // setCurrentIndex does not emit activated, so showing the settings does not apply the
    // profile's defaults again.
    CBVideoFor->setCurrentIndex(ProfileIndexById(settings_.profileId));
    // The tool tip shows the whole name when the box cuts it off.
    CBVideoFor->setToolTip(CBVideoFor->currentText());
}

void TFMain::EncodersKnown() {
    const EncoderList installed = EncodersInstalled();
    // Profiles whose encoders are missing are marked in the box first.
    MarkUnavailableProfiles(CBVideoFor, installed);
    const int row = ProfileIndexById(settings_.profileId);
    const OutputProfile& p = kProfiles[row];
    QString notice;
    const EncoderCheck check = CheckProfile(installed, p);
    // Case one: the saved profile cannot be used but another can, so the box moves to the first
    // usable one and its defaults are applied. Case two: the profile is fine but the chosen codecs
    // are not, so they go back to the profile's own. An unusable profile with no usable one to
    // replace it changes nothing.
    if (const int usable = FirstUsableProfile(installed); !check.ok() && usable >= 0) {
        notice = ProfileReplacedText(row, check.reason, usable);
        CBVideoFor->setCurrentIndex(usable);
        TakeSettingsFromWindow(TakeProfile);
    } else if (const EncoderCheck own = CheckSettings(installed, settings_);
               check.ok() && !own.ok()) {
        notice = tr("The codec chosen for \"%1\" cannot be used: %2.\n\nThe format's own "
                    "codec is used instead.")
                     .arg(QString::fromUtf8(p.name), QString::fromStdString(own.reason));
        // The codec fields are changed under the lock, since workers read the live settings.
        JobLockGuard lock;
        // Only the sides that are written; an audio row keeps its video tag.
        if (!p.audioOnly && settings_.disableVideo == 0 &&
            !CheckCodecTag(installed, p, settings_.videoCodec.c_str()).ok())
            settings_.videoCodec = p.videoCodec != nullptr ? p.videoCodec : "";
        // As for video, a profile with no codec of its own leaves the tag empty.
        if (settings_.disableAudio == 0 &&
            !CheckCodecTag(installed, p, settings_.audioCodec.c_str()).ok())
            settings_.audioCodec = p.audioCodec != nullptr ? p.audioCodec : "";
    }
    if (notice.isEmpty()) return;
    // Before the first activation it joins what the start-up tells.
    if (FirstActivation)
        startNotice_ += (startNotice_.empty() ? "" : "\n\n") + notice.toStdString();
    else
        AppMessageBox(this, kMbOkInformation, Title(), notice);
}

void TFMain::TakeSettingsFromWindow(int which) {
    // Workers read the live settings under the lock.
    JobLockGuard lock;
    // The two parts are bit flags and may be combined in one call.
    if (which & TakeDestFolder) settings_.destFolder = EdDir->text().toStdString();
    if (which & TakeProfile) {
        // When no row is chosen, the first row is taken.
        if (CBVideoFor->currentIndex() < 0) CBVideoFor->setCurrentIndex(0);
        ProfileApplyDefaults(settings_, CBVideoFor->currentIndex());
        CBVideoFor->setToolTip(CBVideoFor->currentText());
    }
}

void TFMain::SetToolbarVisible(bool on) {
    // The menu tick, the panel and the saved setting change together; the same holds for the two
    // methods below.
    ViewToolbar1->setChecked(on);
    PanelTop->setVisible(on);
    settings_.showToolbar = on ? 1 : 0;
}

void TFMain::SetSettingsPanelVisible(bool on) {
    ViewSettings1->setChecked(on);
    PanelSettings->setVisible(on);
    settings_.showSettingsPanel = on ? 1 : 0;
}

void TFMain::SetStatusBarVisible(bool on) {
    ShowStatusBar1->setChecked(on);
    statusBar()->setVisible(on);
    settings_.showStatusBar = on ? 1 : 0;
}

void TFMain::LVBookFastDisplay(LVDispItem& item) {
    // When the window is closing or the row is outside the store, the item is left as it came.
    if (Closing || store() == nullptr || item.row < 0 || item.row >= JobCount(store())) return;
    const ConversionJob& job = *JobAt(store(), item.row);
    if (item.mask & LVIF_TEXT) JobCellText(job, item.column, item.text);
    // Only the first column has an image.
    if ((item.mask & LVIF_IMAGE) && item.column == 0) item.image = JobImageIndex(job);
}

// ---------------------------------------------------------------- scheduler front end

void TFMain::ShowRunProgress(int active, int workers, int percent) {
    // Example: 2 active of 4 workers at 37 percent reads "2 / 4  37%".
    StatusPanel1->setText(QStringLiteral("%1 / %2  %3%").arg(active).arg(workers).arg(percent));
    ProgressBar->setValue(percent);
    ShowRunTitle(percent);
}

void TFMain::ShowJobRow(int position) {
    LVBook->lvdUpdate(position);
}

// The text depends on the kind of question and, for two kinds, on the count; only OK answers true.
bool TFMain::Ask(RunQuestion question, int count) {
    QString text;
    switch (question) {
    case RunQuestion::RetryCancelled:
        text = count == 1
                   ? tr("No video is ready to convert.\n\nOne conversion was cancelled earlier. "
                        "Try it again?")
                   : tr("No video is ready to convert.\n\n%1 conversions were cancelled earlier. "
                        "Try them again?")
                         .arg(count);
        break;
    case RunQuestion::ShutdownAfter:
        text = tr("The computer will be shut down when the conversions have finished.\n\nStart the "
                  "conversions?");
        break;
    case RunQuestion::StopOne:
        text = tr("Stop converting this video?");
        break;
    case RunQuestion::StopAll:
        text = count == 1 ? tr("Stop the conversion that is running?")
                          : tr("Stop all %1 conversions?").arg(count);
        break;
    }
    return AppMessageBox(this, kMbOkCancelQuestion, Title(), text) == 1;
}

bool TFMain::ConfirmRun(int count) {
    // Example: 3 gives the caption "Convert 3 videos".
    QString caption = count == 1 ? tr("Convert 1 video") : tr("Convert %1 videos").arg(count);
    AppSettings edited = settings_;
    // The dialog edits a copy. Cancelling leaves the settings as they were, and the run does not
    // start.
    if (!settingsDialog(edited, caption)) return false;
    JobLockGuard lock;
    settings_ = edited;
    return true;
}

void TFMain::SaveSettings() {
    SaveSettingsFile();
    ShowSettingsInWindow();
}

void TFMain::RunStarting() {
    progressHideTimer_.stop();
    ProgressBar->setValue(0);
    ProgressBar->show();
    // The folder and format choices are locked for the length of the run.
    BSelectDir->setEnabled(false);
    CBVideoFor->setEnabled(false);
    // Only the menu item: the tool-bar button and ">>" still open the settings.
    Settings1->setEnabled(false);
    // RememberRunJobs is called last, once the bar has been reset and shown.
    RememberRunJobs();
}

void TFMain::RunEnded() {
    BSelectDir->setEnabled(true);
    CBVideoFor->setEnabled(true);
    Settings1->setEnabled(true);
    // A run that ended normally shows its full bar for a moment; one where
    // no worker could start has nothing to show.
    if (!progressHideTimer_.isActive()) ProgressBar->hide();
    // When no job was queued and none finished, no worker started.
    if (Scheduler.RunQueued == 0 && Scheduler.RunFinished == 0)
        AppMessageBox(this, kMbOkInformation, Title(),
                      tr("No conversion could be started: the system could not create another "
                         "thread. The videos stay in the list, ready to convert."));
    AnnounceRunEnd();
}

void TFMain::JobFinished(int position) {
    const ConversionJob* job = JobAt(store(), position);
    // Only a successful conversion is saved at once; other endings wait for the save at exit.
    if (job != nullptr && job->status.load() == Done) SaveFinishedHistory();
}

void TFMain::SaveFinishedHistory() {
    // What is converted is on record at once, not only at exit: a crash or
    // a kill later must not lose it. A failure is told at exit.
    if (settings_.saveHistory) HistorySave(store(), historyPath_, nullptr, true);
}

void TFMain::JobsRequeued() {
    // Requeued entries change many rows, so the whole view is rebuilt and the focus goes to the
    // last entry.
    RefreshJobList();
    ShowJobCount();
    int count = JobCount(store());
    if (count > 0) LVBook->lvdGoto(count - 1);
}

int TFMain::FocusedJob() {
    // As in the callers, -1 stands for no focused row.
    return LVBook->lvdIndexFocused();
}

// ---------------------------------------------------------------- keys and events

bool TFMain::eventFilter(QObject* watched, QEvent* event) {
    // An open menu takes the keys before any window shortcut: F1 there
    // closes it and opens the help.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 &&
        qobject_cast<QMenu*>(watched) != nullptr) {
        // Up to 8 open pop-ups, such as submenus, are closed from the top down before the watched
        // menu itself.
        for (int i = 0; i < 8; ++i) {
            QWidget* popup = QApplication::activePopupWidget();
            if (popup == nullptr) break;
            popup->close();
        }
        static_cast<QMenu*>(watched)->close();
        // Queued, the help opens after the menus have gone. Returning true keeps the key from
        // reaching any window shortcut.
        QMetaObject::invokeMethod(this, &TFMain::ShowHelpIndex, Qt::QueuedConnection);
        return true;
    }
    if (watched == LVBook && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        constexpr auto kAll = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        // Ctrl+Alt+Shift+Home on the list sets the window's size again from its current width and
        // swallows the key.
        if (key->key() == Qt::Key_Home && (key->modifiers() & kAll) == kAll) {
            ApplyWindowGeometry(width());
            return true;
        }
        // After the list has moved its focus.
        QMetaObject::invokeMethod(this, &TFMain::UpdateCommandStates, Qt::QueuedConnection);
    }
    // Every other event goes on to its widget as usual.
    return QMainWindow::eventFilter(watched, event);
}
