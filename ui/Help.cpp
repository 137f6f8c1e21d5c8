#include "ui/Help.h"

#include <array>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QPalette>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>

#include "ui/Icons.h"
#include "ui/Placement.h"

// The resources live in a static library: register them before first use.
// Outside any namespace, as the registration function is declared in place.
void HelpEnsureResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(help);
        return true;
    }();
    (void)done;
}

namespace {

// clang-format off
constexpr std::array<HelpPage, 15> kHelpPages = {{
    {.file = "index.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Contents")},
    {.file = "getting-started.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Getting started")},
    {.file = "main-window.html", .title = QT_TRANSLATE_NOOP("TFHelp", "The main window")},
    {.file = "adding-videos.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Adding videos")},
    {.file = "file-menu.html", .title = QT_TRANSLATE_NOOP("TFHelp", "The File menu")},
    {.file = "options-menu.html", .title = QT_TRANSLATE_NOOP("TFHelp", "The Options menu")},
    {.file = "help-menu.html", .title = QT_TRANSLATE_NOOP("TFHelp", "The Help menu")},
    {.file = "list-menu.html", .title = QT_TRANSLATE_NOOP("TFHelp", "The job list: pop-up menu and keys")},
    {.file = "settings-conversion.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Settings: the Conversion page")},
    {.file = "settings-general.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Settings: the General page")},
    {.file = "profiles.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Video formats (output profiles)")},
    {.file = "status.html", .title = QT_TRANSLATE_NOOP("TFHelp", "What the Status column means")},
    {.file = "problems.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Common problems")},
    {.file = "files.html", .title = QT_TRANSLATE_NOOP("TFHelp", "Where Movenna keeps its files")},
    {.file = "about.html", .title = QT_TRANSLATE_NOOP("TFHelp", "About Movenna")},
}};
// clang-format on

// Rich text understands a subset of CSS only; one sheet serves every page.
// Its colours come from the palette, so that the pages read well in a dark
// theme too: headings in the link colour, shaded parts on the alternate base.
QString HelpStyleSheet(const QPalette& palette) {
    const QString heading = palette.color(QPalette::Link).name();
    const QString shade = palette.color(QPalette::AlternateBase).name();
    return QStringLiteral("body { font-size: 10pt; }"
                          "h1 { font-size: 16pt; color: %1; }"
                          "h2 { font-size: 12.5pt; color: %1; margin-top: 14px; }"
                          "h3 { font-size: 11pt; margin-top: 10px; }"
                          "th { background-color: %2; text-align: left; }"
                          "td, th { padding: 3px; }"
                          "code, kbd { font-family: monospace; background-color: %2; }"
                          "p.note { background-color: %2; }")
        .arg(heading, shade);
}

QPointer<TFHelp> gHelpWindow;
constexpr QSize kHelpSize(860, 600);

QString PageFileOf(const QUrl& url) {
    const QString path = url.path();
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

std::span<const HelpPage> HelpPages() {
    return kHelpPages;
}

QUrl HelpPageUrl(const QString& file) {
    return QUrl(QStringLiteral("qrc:/help/") + file);
}

TFHelp::TFHelp(QWidget* parent) : QMainWindow(parent) {
    HelpEnsureResources();
    setObjectName("FHelp");
    setWindowTitle(tr("Movenna Help"));
    setWindowIcon(ProgramIcon());

    auto* toolbar = addToolBar(tr("Navigation"));
    toolbar->setObjectName("ToolBarHelp");
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ActBack = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("&Back"));
    ActBack->setObjectName("ActBack");
    ActBack->setShortcut(QKeySequence::Back);
    ActForward = toolbar->addAction(style()->standardIcon(QStyle::SP_ArrowForward), tr("&Forward"));
    ActForward->setObjectName("ActForward");
    ActForward->setShortcut(QKeySequence::Forward);
    ActContents =
        toolbar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), tr("&Contents"));
    ActContents->setObjectName("ActContents");
    ActContents->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));

    LBContents = new QListWidget;
    LBContents->setObjectName("LBContents");
    LBContents->setStyleSheet("QListWidget::item { padding: 3px 6px; }");
    LBContents->setWordWrap(true);
    LBContents->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const HelpPage& page : kHelpPages) {
        auto* item = new QListWidgetItem(tr(page.title), LBContents);
        item->setData(Qt::UserRole, QLatin1String(page.file));
    }

    HelpText = new QTextBrowser;
    HelpText->setObjectName("HelpText");
    HelpText->setOpenLinks(true);
    // Web addresses go to the browser; pages of the help stay in this window.
    HelpText->setOpenExternalLinks(true);
    HelpText->document()->setDefaultStyleSheet(HelpStyleSheet(palette()));
    HelpText->setSearchPaths({":/help"});

    auto* splitter = new QSplitter;
    splitter->addWidget(LBContents);
    splitter->addWidget(HelpText);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 620});
    setCentralWidget(splitter);

    connect(ActBack, &QAction::triggered, HelpText, &QTextBrowser::backward);
    connect(ActForward, &QAction::triggered, HelpText, &QTextBrowser::forward);
    connect(ActContents, &QAction::triggered, this,
            [this] { OpenPage(QLatin1String(kHelpPages[0].file)); });
    connect(HelpText, &QTextBrowser::backwardAvailable, ActBack, &QAction::setEnabled);
    connect(HelpText, &QTextBrowser::forwardAvailable, ActForward, &QAction::setEnabled);
    connect(HelpText, &QTextBrowser::sourceChanged, this, &TFHelp::SourceChanged);
    connect(LBContents, &QListWidget::itemClicked, this, &TFHelp::ContentsClicked);
    connect(LBContents, &QListWidget::itemActivated, this, &TFHelp::ContentsClicked);
    ActBack->setEnabled(false);
    ActForward->setEnabled(false);

    // A window of its own with no menu: Esc and Ctrl+W put it away.
    ActClose = new QAction(tr("Close"), this);
    ActClose->setObjectName("ActClose");
    ActClose->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    ActClose->setShortcutContext(Qt::WindowShortcut);
    addAction(ActClose);
    connect(ActClose, &QAction::triggered, this, &QWidget::close);

    OpenPage(QLatin1String(kHelpPages[0].file));
    resize(kHelpSize);
}

void TFHelp::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The theme changed while the window exists: the page takes its colours.
    if (event->type() == QEvent::PaletteChange) {
        HelpText->document()->setDefaultStyleSheet(HelpStyleSheet(palette()));
        HelpText->reload();
    }
}

void TFHelp::OpenPage(const QString& file) {
    HelpText->setSource(HelpPageUrl(file));
}

QString TFHelp::CurrentPage() const {
    return PageFileOf(HelpText->source());
}

void TFHelp::SourceChanged(const QUrl& url) {
    const QString file = PageFileOf(url);
    const QSignalBlocker block(LBContents);
    for (int i = 0; i < LBContents->count(); ++i) {
        if (LBContents->item(i)->data(Qt::UserRole).toString() == file) {
            LBContents->setCurrentRow(i);
            break;
        }
    }
    const QString title = HelpText->documentTitle();
    setWindowTitle(title.isEmpty() ? tr("Movenna Help") : tr("Movenna Help - %1").arg(title));
}

void TFHelp::ContentsClicked(QListWidgetItem* item) {
    if (item != nullptr) OpenPage(item->data(Qt::UserRole).toString());
}

void HelpInitialize() {
    if (gHelpWindow.isNull()) gHelpWindow = new TFHelp;
}

void HelpUninitialize() {
    if (!gHelpWindow.isNull()) {
        gHelpWindow->close();
        delete gHelpWindow.data();
    }
}

TFHelp* HelpWindow() {
    return gHelpWindow.data();
}

namespace {

// The window the help is for: the main window, also behind a dialog that
// asked for the help; null when there is none.
QWidget* OwnerWindow(const QWidget* help) {
    QWidget* owner = QApplication::activeWindow();
    while (owner != nullptr && owner->parentWidget() != nullptr)
        owner = owner->parentWidget()->window();
    if (owner != nullptr && owner != help) return owner;
    // Some window managers report no active window: the main window is the
    // visible one of its kind.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != help && top->isVisible() && qobject_cast<QMainWindow*>(top) != nullptr)
            return top;
    return nullptr;
}

void ShowHelpPage(const QString& file) {
    HelpInitialize();
    TFHelp* w = gHelpWindow.data();
    w->OpenPage(file);
    // Asked from inside a modal dialog (tip, about, settings): the help must
    // take input too, so it joins the modal stack until it is closed.
    QWidget* modal = QApplication::activeModalWidget();
    const Qt::WindowModality wanted =
        modal != nullptr && modal != w ? Qt::ApplicationModal : Qt::NonModal;
    if (w->windowModality() != wanted) {
        w->hide();
        w->setWindowModality(wanted);
    }
    if (!w->placed) {
        // The first time over the program's window, not at the screen's corner.
        w->resize(FitWindowSize(w, kHelpSize));
        CentreWindow(w, OwnerWindow(w));
        w->placed = true;
    }
    w->show();
    w->raise();
    w->activateWindow();
}

} // namespace

void ShowHelpContents() {
    ShowHelpPage(QLatin1String(kHelpPages[0].file));
}

void ShowHelp(int context) {
    // Every context leads to the same first page: the contents list names
    // them all, and a user who pressed F1 sees where to go from there.
    (void)context;
    ShowHelpContents();
}

void InstallHelpKey(QWidget* window, int context) {
    auto* key = new QShortcut(QKeySequence::HelpContents, window);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, [context] { ShowHelp(context); });
}
