/*
 * Tests the help window: its pages are read straight from the ":/help/" resources to check that
 * every contents row, link, anchor and image resolves, and the window itself is driven through its
 * navigation, keys, colours and placement. HelpFixture registers the resources and makes the
 * single help window before each test, then destroys it after, so each test starts from a fresh
 * window on index.html. HelpWindow, ShowHelp and ShowHelpContents all act on that one shared
 * window. The last test runs without the fixture to show that ShowHelpContents makes the window
 * when none exists.
 */
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPalette>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"
#include "ui/Help.h"
#include "ui/Placement.h"

namespace {

// Returns a help page's raw HTML by file name, or an empty string when the resource cannot be
// opened; callers treat an empty result as a missing page.
QString ReadPage(const QString& file) {
    QFile f(QStringLiteral(":/help/") + file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Collects the value of every double-quoted name attribute that directly follows "<a" and
// whitespace. An id attribute or single quotes are not found, so a link to such an anchor would be
// reported missing.
QSet<QString> AnchorsOf(const QString& html) {
    QSet<QString> names;
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression anchor(QStringLiteral("<a\\s+name=\"([^\"]+)\""));
    for (auto m = anchor.globalMatch(html); m.hasNext();) names.insert(m.next().captured(1));
    return names;
}

class HelpFixture : public ::testing::Test {
protected:
    // Resources are registered before HelpInitialize loads any page; the assertion stops the test
    // at once if no window was made.
    void SetUp() override {
        HelpEnsureResources();
        HelpInitialize();
        ASSERT_NE(HelpWindow(), nullptr);
    }
    // Checks that uninitializing really drops the window, so the next SetUp builds a new one
    // rather than reusing a window left on another page.
    void TearDown() override {
        HelpUninitialize();
        EXPECT_EQ(HelpWindow(), nullptr);
    }
};

// The contents list holds one row per HelpPages entry, in the same order, so row i must open page
// i with its title and select row i.
TEST_F(HelpFixture, EveryContentsLineOpensItsPage) {
    TFHelp* w = HelpWindow();
    EXPECT_EQ(w->CurrentPage(), "index.html");
    ASSERT_EQ(w->LBContents->count(), static_cast<int>(HelpPages().size()));
    for (int i = 0; i < w->LBContents->count(); ++i) {
        const HelpPage& page = HelpPages()[static_cast<size_t>(i)];
        QListWidgetItem* item = w->LBContents->item(i);
        // itemClicked is a signal, so calling it emits it as a real click would, without needing
        // the list to be shown.
        w->LBContents->itemClicked(item);
        EXPECT_EQ(w->CurrentPage(), QLatin1String(page.file));
        EXPECT_EQ(w->HelpText->documentTitle(), QLatin1String(page.title)) << page.file;
        // More than 200 characters of text catches a page that loaded empty or with only its
        // title.
        EXPECT_GT(w->HelpText->toPlainText().size(), 200) << page.file;
        EXPECT_EQ(w->LBContents->currentRow(), i);
    }
}

// Every link of every page names a page of the help, and an anchor in it when
// it has one; web addresses are left out.
TEST_F(HelpFixture, EveryLinkBetweenPagesResolves) {
    // Every page file, so each link target can be looked up in one step.
    QSet<QString> files;
    for (const HelpPage& page : HelpPages()) files.insert(QLatin1String(page.file));
    static const QRegularExpression link(QStringLiteral("<a\\s+href=\"([^\"]+)\""));
    int links = 0;
    for (const HelpPage& page : HelpPages()) {
        const QString html = ReadPage(QLatin1String(page.file));
        ASSERT_FALSE(html.isEmpty()) << page.file;
        EXPECT_TRUE(
            html.contains(QStringLiteral("<title>%1</title>").arg(QLatin1String(page.title))))
            << page.file;
        for (auto m = link.globalMatch(html); m.hasNext();) {
            const QString href = m.next().captured(1);
            // Links starting with "http" (so "https" too) leave the help and are not counted or
            // checked.
            if (href.startsWith(QLatin1String("http"))) continue;
            ++links;
            // A bare "#anchor" has nothing before '#', so it points into the same page: "#stop" on
            // file-menu.html targets file-menu.html, while "profiles.html#x" targets
            // profiles.html.
            const QString target = href.section('#', 0, 0).isEmpty() ? QLatin1String(page.file)
                                                                     : href.section('#', 0, 0);
            EXPECT_TRUE(files.contains(target)) << page.file << " links to " << href.toStdString();
            // section('#', 1) is everything after the first '#', empty when the link has none, so
            // only links with a fragment are checked for an anchor.
            const QString anchor = href.section('#', 1);
            if (!anchor.isEmpty()) {
                EXPECT_TRUE(AnchorsOf(ReadPage(target)).contains(anchor))
                    << page.file << " links to missing anchor " << href.toStdString();
            }
        }
    }
    // A floor on the links seen, so a pattern that stopped matching cannot let the test pass with
    // nothing checked.
    EXPECT_GT(links, 50);
}

TEST_F(HelpFixture, TableOfContentsReachesEveryPage) {
    const QString index = ReadPage(QStringLiteral("index.html"));
    // subspan(1) skips the first page, the one the window opens on, since the contents need not
    // link to itself.
    for (const HelpPage& page : HelpPages().subspan(1))
        EXPECT_TRUE(index.contains(QStringLiteral("href=\"%1\"").arg(QLatin1String(page.file))))
            << page.file;
}

TEST_F(HelpFixture, ImagesOfThePagesAreCompiledIn) {
    static const QRegularExpression image(QStringLiteral("<img\\s+src=\"([^\"]+)\""));
    for (const HelpPage& page : HelpPages())
        for (auto m = image.globalMatch(ReadPage(QLatin1String(page.file))); m.hasNext();) {
            const QString src = m.next().captured(1);
            // Every image a page names must exist under the same ":/help/" prefix the pages are
            // read from.
            EXPECT_TRUE(QFile::exists(QStringLiteral(":/help/") + src))
                << page.file << " " << src.toStdString();
        }
}

// Whatever the context, and from whatever page the window was left on, the
// help opens at its table of contents.
TEST_F(HelpFixture, EveryContextOpensTheTableOfContents) {
    // 0 and 999 are not among the named contexts, to show that any value, known or not, opens the
    // contents.
    for (const int context : {kHelpContextMain, kHelpContextAbout, 0, 999}) {
        // The window is moved away first, so the check proves that ShowHelp navigates back rather
        // than finding index.html still open.
        HelpWindow()->OpenPage(QStringLiteral("problems.html"));
        ShowHelp(context);
        EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html") << context;
        EXPECT_TRUE(HelpWindow()->isVisible());
    }
    HelpWindow()->OpenPage(QStringLiteral("about.html"));
    ShowHelpContents();
    EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html");
}

// F1 in any dialog that carries the help key opens the contents.
TEST_F(HelpFixture, HelpKeyOfADialogOpensTheTableOfContents) {
    for (const int context : {kHelpContextMain, kHelpContextAbout}) {
        // Leaving the window on another page and hidden means isVisible and the page check can
        // only pass if F1 showed it again.
        HelpWindow()->OpenPage(QStringLiteral("profiles.html"));
        HelpWindow()->hide();
        QDialog dialog;
        auto* field = new QLineEdit(&dialog);
        // The key goes to the line edit inside the dialog, so the help key installed on the dialog
        // must also catch F1 pressed in a child widget.
        InstallHelpKey(&dialog, context);
        dialog.show();
        dialog.activateWindow();
        // keyClick reaches the focused widget only once the dialog is active, hence the wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(field, Qt::Key_F1);
        EXPECT_TRUE(HelpWindow()->isVisible()) << context;
        EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html") << context;
    }
}

// The help window has no menu: Esc and Ctrl+W close it, wherever the focus is.
TEST_F(HelpFixture, EscapeAndCtrlWCloseTheWindow) {
    TFHelp* w = HelpWindow();
    struct CloseCase {
        const char* name;
        QWidget* focus;
        QKeyCombination key;
    };
    const CloseCase cases[] = {
        {"Esc in the page", w->HelpText, QKeyCombination(Qt::Key_Escape)},
        {"Esc in the contents", w->LBContents, QKeyCombination(Qt::Key_Escape)},
        {"Ctrl+W in the page", w->HelpText, QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
        {"Ctrl+W in the contents", w->LBContents, QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
    };
    for (const CloseCase& c : cases) {
        // Each case reopens the window, since the case before it closed it.
        ShowHelpContents();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w)) << c.name;
        c.focus->setFocus();
        // QKeyCombination is split because keyClick takes the key and its modifiers apart.
        QTest::keyClick(c.focus, c.key.key(), c.key.keyboardModifiers());
        EXPECT_FALSE(w->isVisible()) << c.name;
        // Closed, not destroyed: the next F1 shows it again.
        EXPECT_EQ(HelpWindow(), w);
    }
}

TEST_F(HelpFixture, FollowsLinksAndGoesBackAndForward) {
    TFHelp* w = HelpWindow();
    // A new window has no history, so Back starts disabled.
    EXPECT_FALSE(w->ActBack->isEnabled());
    // The fragment is dropped from CurrentPage, which reports only the file.
    w->HelpText->setSource(
        QUrl(QStringLiteral("file-menu.html#stop"))); // relative, as a click gives it
    EXPECT_EQ(w->CurrentPage(), "file-menu.html");
    w->OpenPage(QStringLiteral("profiles.html"));
    ASSERT_TRUE(w->ActBack->isEnabled());
    w->ActBack->trigger();
    EXPECT_EQ(w->CurrentPage(), "file-menu.html");
    ASSERT_TRUE(w->ActForward->isEnabled());
    w->ActForward->trigger();
    EXPECT_EQ(w->CurrentPage(), "profiles.html");
    // Contents goes back to index.html and also moves the list's selection to its first row.
    w->ActContents->trigger();
    EXPECT_EQ(w->CurrentPage(), "index.html");
    EXPECT_EQ(w->LBContents->currentRow(), 0);
}

// A dark theme: headings and shaded text take the palette's colours, so
// no dark blue heading or pale shading sits on a dark page.
TEST_F(HelpFixture, PageColoursComeFromThePalette) {
    // Lives for the whole loop; the expected colours are read from its colours palette.
    const DarkPalette dark;
    TFHelp* w = HelpWindow();
    int headings = 0;
    for (const HelpPage& page : HelpPages()) {
        w->OpenPage(QLatin1String(page.file));
        // Walks every block and every text fragment of the page as rendered, not its HTML source.
        for (QTextBlock b = w->HelpText->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                const int level = b.blockFormat().headingLevel();
                // Only level 1 and 2 headings are checked, and whitespace-only fragments inside
                // them are skipped because they show no colour.
                if ((level == 1 || level == 2) && !it.fragment().text().trimmed().isEmpty()) {
                    ++headings;
                    EXPECT_EQ(f.foreground().color(), dark.colours.color(QPalette::Link))
                        << page.file;
                }
                // Any fragment with a background brush, at any level, must use the AlternateBase
                // colour.
                if (f.background().style() != Qt::NoBrush) {
                    EXPECT_EQ(f.background().color(), dark.colours.color(QPalette::AlternateBase))
                        << page.file << " " << it.fragment().text().toStdString();
                }
            }
        }
    }
    // Proves that the pages have headings at all, so the colour check above was not skipped
    // everywhere.
    EXPECT_GT(headings, 0);
}

// The help opens over the program's window, inside the available screen
// area, not at the screen's top left corner nor larger than the screen.
TEST_F(HelpFixture, OpensCentredOverTheMainWindowWithinTheScreen) {
    // The first area leaves room for the window's full size; the second is too small for it, so
    // there only containment on screen is checked.
    const struct {
        QRect area;
        QRect owner;
        bool fullSize;
    } cases[] = {
        {{0, 0, 1600, 900}, {600, 250, 700, 500}, true},
        {{0, 0, 800, 450}, {100, 50, 600, 350}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area.width());
        PlacementTest::SetAvailableArea(c.area);
        // Destroying and remaking the window makes it place itself afresh within the new area.
        HelpUninitialize();
        HelpInitialize();
        QMainWindow owner;
        owner.setGeometry(c.owner);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        ShowHelpContents();
        TFHelp* w = HelpWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The frame includes the title bar and borders, so it is what must fit inside the area.
        const QRect frame = w->frameGeometry();
        EXPECT_TRUE(c.area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (c.fullSize) {
            // 860 by 600 is the size the window gets when the area has room for it.
            EXPECT_EQ(w->size(), QSize(860, 600));
            // Give or take the frame guessed before the window was shown.
            EXPECT_LE((frame.center() - owner.frameGeometry().center()).manhattanLength(), 40);
        }
        w->close();
    }
    // Restores the real screen area for later tests.
    PlacementTest::SetAvailableArea(std::nullopt);
}

TEST(HelpWindowLife, ShowHelpWithoutInitializeCreatesTheWindow) {
    // Run without the fixture, so it first checks that no window survived an earlier test.
    ASSERT_EQ(HelpWindow(), nullptr);
    ShowHelpContents();
    ASSERT_NE(HelpWindow(), nullptr);
    EXPECT_EQ(HelpWindow()->CurrentPage(), "index.html");
    HelpUninitialize();
    EXPECT_EQ(HelpWindow(), nullptr);
    HelpUninitialize(); // twice is harmless
}

} // namespace
