// The window's links to the parts that live in their own units: tip of the
// day, help, about box, home page, update check and power off. Each is called
// from exactly one place of the window.
#include <cstdio>
#include <string>

#include <QObject>

#include "app/Main.h"
#include "net/update.h"
#include "ui/About.h"
#include "ui/Br2disp.h"
#include "ui/Help.h"
#include "ui/Shell.h"
#include "ui/Tip.h"
#include "util/browser.h"
#include "util/shutdown.h"

namespace {

// Opens the page in the browser, else with the desktop's opener; when
// neither opens it, says why and gives the address to type.
int OpenPageOrSay(QWidget* owner, const std::string& address) {
    std::string why;
    if (OpenUrlInBrowser(address, &why, ShellWatch()) == 1) return 1;
    QString text = QObject::tr("No web browser could be started. The home page is:\n%1")
                       .arg(QString::fromStdString(address));
    if (!why.empty()) text += "\n\n" + QString::fromStdString(why);
    AppMessageBox(owner, kMbOkInformation, TFMain::Title(), text);
    return 0;
}

// The update check's questions and wait message, shown by this window.
class WindowUpdateFrontEnd : public UpdateFrontEnd {
public:
    explicit WindowUpdateFrontEnd(QWidget* owner) : owner_(owner) {}
    void ShowWait() override {
        ShowWaitMessage(TFMain::Title(), QObject::tr("Looking for a newer version of Movenna..."));
    }
    void CloseWait() override { CloseWaitMessage(); }
    int Ask(const std::string& title, const std::string& question) override {
        return AppMessageBox(owner_, kMbOkCancelQuestion, QString::fromStdString(title),
                             QString::fromStdString(question));
    }
    int OpenPage(const std::string& url) override { return OpenPageOrSay(owner_, url); }

private:
    QWidget* owner_;
};

} // namespace

void TFMain::ShowTipOfTheDay() {
    TipTexts texts = MovennaTipTexts(settings_.showTipAtStart != 0);
    ::ShowTipOfTheDay(texts, kHelpContextMain);
    settings_.showTipAtStart = texts.showAtStart ? 1 : 0;
}

void TFMain::ShowHelpIndex() {
    ShowHelpContents();
}

void TFMain::CloseHelp() {
    HelpUninitialize();
}

void TFMain::ShowAbout() {
    ::ShowAbout(AboutCaption(), AboutText(), kHelpContextAbout);
}

void TFMain::OpenHomePage() {
    OpenPageOrSay(this, kDownloadPageUrl);
}

void TFMain::CheckForUpdate() {
    WindowUpdateFrontEnd frontEnd(this);
    ::CheckForUpdate(kUpdateVersionUrl, kCurrentVersion, Title().toStdString(), kUpdateQuestion,
                     kDownloadPageUrl, settings_.updateCheckDay, kUpdateIntervalDays, frontEnd);
}

void TFMain::RequestPowerOff() {
    std::string powerOffWhy, shutdownWhy;
    if (ExitWindowsRequest(kExitPowerOff, &powerOffWhy) != 0) return;
    if (ExitWindowsRequest(kExitShutdown, &shutdownWhy) != 0) return;
    // The window is gone by now: the terminal is the one place left to say it.
    std::fprintf(stderr, "movenna: the computer could not be powered off (%s) nor shut down (%s)\n",
                 powerOffWhy.c_str(), shutdownWhy.c_str());
}
