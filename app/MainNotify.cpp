// The run told outside the window: the overall percentage in the title, so
// that the task bar shows it, and a desktop notification with the outcome
// when the run ends while the user is elsewhere.
#include <QApplication>

#include "app/Main.h"
#include "jobs/job.h"
#include "ui/Notify.h"

namespace {

QString RunOutcomeText(int converted, int failed, int stopped) {
    QString text = converted == 1 ? TFMain::tr("1 video converted")
                                  : TFMain::tr("%1 videos converted").arg(converted);
    if (failed > 0) text += TFMain::tr(", %1 failed").arg(failed);
    if (stopped > 0) text += TFMain::tr(", %1 stopped").arg(stopped);
    return text + QLatin1Char('.');
}

} // namespace

void TFMain::BringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// Called before the run marks its jobs: they are the ones still Ready.
void TFMain::RememberRunJobs() {
    runJobs_.clear();
    const int count = JobCount(store());
    for (int i = 0; i < count; ++i) {
        const ConversionJob* job = JobAt(store(), i);
        if (job->status.load() == Ready) runJobs_.insert(job);
    }
    ShowRunTitle(0);
}

void TFMain::ShowRunTitle(int percent) {
    setWindowTitle(percent < 0 ? Title() : tr("%1% - %2").arg(percent).arg(Title()));
}

void TFMain::AnnounceRunEnd() {
    ShowRunTitle(-1);
    // Nothing can join or leave the list during a run, so these are the
    // run's jobs; one that could not start is Ready again and not counted.
    int converted = 0, failed = 0, stopped = 0;
    const int count = JobCount(store());
    for (int i = 0; i < count; ++i) {
        const ConversionJob* job = JobAt(store(), i);
        if (!runJobs_.contains(job)) continue;
        const int16_t status = job->status.load();
        converted += status == Done;
        failed += status == ConvertError;
        stopped += status == Cancelled;
    }
    runJobs_.clear();
    // A user in one of the program's own windows or dialogs sees the end already.
    if (notifier == nullptr || QApplication::activeWindow() != nullptr) return;
    if (converted + failed + stopped == 0) return;
    notifier->Notify(tr("Conversions finished"), RunOutcomeText(converted, failed, stopped),
                     [this] { BringToFront(); });
}
