/*
 * Builds the about box and fills in the ffmpeg version line it shows, without making the box wait
 * for ffmpeg. ShowAbout opens the box at once, with a placeholder where the line goes.
 * RequestFfmpegVersionLine keeps one answer per run in a static record and queues any callers that
 * ask while a question is open. AskFfmpegVersion runs "ffmpeg -version" and answers once: on
 * output, on failure to start, or on timeout. A callback tied to an object is dropped if that
 * object is gone when the answer comes.
 */
#include "ui/About.h"

#include <memory>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/Help.h"
#include "ui/Icons.h"
#include "util/files.h"
#include "util/process.h"

// When this is set, ShowAbout hands the filled box to it instead of running exec, so no modal loop
// starts.
std::function<void(TFBAbout& box)> TFBAbout::answerForTests;

namespace {

QString FfmpegNotFoundText() {
    return QCoreApplication::translate("TFBAbout", "ffmpeg not found");
}

// One question per run; whoever asks while it is on its way waits for the same answer.
struct FfmpegLookup {
    QString line;
    bool asking = false;
    std::vector<std::function<void(const QString&)>> waiting;
};

FfmpegLookup& Lookup() {
    // A function-local static, created on first use and kept for the life of the process.
    static FfmpegLookup lookup;
    return lookup;
}

// done, unless it was tied to an object that has gone since.
std::function<void(const QString&)> GuardedBy(QObject* context,
                                              std::function<void(const QString&)> done) {
    // A null context is never tied, so its callback always runs. For a tied one, the QPointer
    // turns null once the object is destroyed, and the call is skipped.
    return [guard = QPointer<QObject>(context), tied = context != nullptr,
            done = std::move(done)](const QString& line) {
        if (tied && guard.isNull()) return;
        done(line);
    };
}

} // namespace

TFBAbout::TFBAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("FBAbout");
    setWindowTitle(tr("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    Image1->setPixmap(ProgramIcon().pixmap(48, 48));
    Image1->setFixedSize(48, 48);

    Id1 = new QLabel(tr("Caption"), this);
    Id1->setObjectName("Id1");
    Id1->setTextFormat(Qt::PlainText);
    Id1->setWordWrap(false);
    Id1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Id1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    BitBtn1 = new QPushButton(tr("&OK"), this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setDefault(true);
    BitBtn1->setMinimumWidth(90);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addWidget(Id1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(17, 17, 17, 17);
    layout->setSpacing(17);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The box takes the size of its text: a long line widens it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ShowAbout(const QString& caption, const QString& text, int helpContext) {
    // Owned by the window in front so that it opens centred over it.
    TFBAbout box(QApplication::activeWindow());
    box.helpContext = helpContext;
    InstallHelpKey(&box, helpContext);
    box.setWindowTitle(caption);
    box.Id1->setText(text);
    box.adjustSize();
    // ffmpeg may take a while to answer: the box opens at once and the line
    // is filled in when it comes.
    const QString looking = FfmpegLookingText();
    // The box lives on the stack and is passed as the context, so a line that arrives after the
    // box has closed is dropped rather than written into a dead label. If the line is already
    // cached, the callback runs before exec.
    if (text.contains(looking)) {
        RequestFfmpegVersionLine(&box, [&box, looking](const QString& line) {
            box.Id1->setText(box.Id1->text().replace(looking, line));
            box.adjustSize();
        });
    }
    if (TFBAbout::answerForTests)
        TFBAbout::answerForTests(box);
    else
        box.exec();
}

void AskFfmpegVersion(const std::string& path, QObject* context,
                      std::function<void(const QString& line)> done, int timeoutMs) {
    auto answer = GuardedBy(context, std::move(done));
    // An empty path means no ffmpeg was found, and the answer comes at once, before this returns.
    if (path.empty()) {
        answer(FfmpegNotFoundText());
        return;
    }
    // Owned by the application so that a question still open at exit ends with it.
    auto* ffmpeg = new QProcess(QCoreApplication::instance());
    ffmpeg->setProcessChannelMode(QProcess::SeparateChannels);
    ffmpeg->setStandardInputFile(QProcess::nullDevice());
    // The finished, error and timer handlers share this flag, so only the first of them answers. A
    // later one returns at once.
    auto settled = std::make_shared<bool>(false);
    auto settle = [ffmpeg, settled, answer](const QString& line) {
        if (*settled) return;
        *settled = true;
        // Stops later finished or error signals from ffmpeg. The timer is not one of its signals,
        // so the flag still guards against it.
        ffmpeg->disconnect();
        if (ffmpeg->state() != QProcess::NotRunning) {
            // Reaped when it is gone, so the GUI thread never waits for it.
            QObject::connect(ffmpeg, &QProcess::finished, ffmpeg, &QObject::deleteLater);
            ffmpeg->kill();
        } else {
            ffmpeg->deleteLater();
        }
        answer(line);
    };
    QObject::connect(ffmpeg, &QProcess::finished, ffmpeg, [ffmpeg, settle] {
        // Only the first line of standard output is read. Output that does not begin with "ffmpeg"
        // counts as not found.
        QString line = QString::fromUtf8(ffmpeg->readAllStandardOutput()).section('\n', 0, 0);
        // "ffmpeg version 5.1 Copyright (c) ...": the version is what the box needs.
        const qsizetype copyright = line.indexOf(QLatin1String(" Copyright"));
        if (copyright > 0) line.truncate(copyright);
        line = line.trimmed();
        settle(line.startsWith(QLatin1String("ffmpeg")) ? line : FfmpegNotFoundText());
    });
    QObject::connect(ffmpeg, &QProcess::errorOccurred, ffmpeg, [settle](QProcess::ProcessError e) {
        // Other errors are followed by finished.
        if (e == QProcess::FailedToStart) settle(FfmpegNotFoundText());
    });
    // Answers for a process that never ends. Because the timer is tied to ffmpeg, it goes when the
    // process object does.
    QTimer::singleShot(timeoutMs, ffmpeg, [settle] { settle(FfmpegNotFoundText()); });
    ffmpeg->start(QString::fromStdString(path), {"-version"}, QIODevice::ReadOnly);
}

QString FfmpegVersionLine() {
    return Lookup().line;
}

void RequestFfmpegVersionLine(QObject* context, std::function<void(const QString& line)> done) {
    FfmpegLookup& lookup = Lookup();
    auto answer = GuardedBy(context, std::move(done));
    // The not-found text is cached as well, so a failed lookup is not repeated until
    // ForgetFfmpegVersionLine.
    if (!lookup.line.isEmpty()) {
        answer(lookup.line);
        return;
    }
    lookup.waiting.push_back(std::move(answer));
    if (lookup.asking) return;
    lookup.asking = true;
    std::string folder;
    ProgramFolder(folder);
    // With no context, the shared answer is always stored, even if the first caller has gone.
    AskFfmpegVersion(FindFfmpeg(folder), nullptr, [](const QString& line) {
        FfmpegLookup& l = Lookup();
        l.line = line;
        l.asking = false;
        // The list is moved out before the callbacks run, so one that asks again joins a fresh
        // list. The clear makes the moved-from vector surely empty.
        const auto waiting = std::move(l.waiting);
        l.waiting.clear();
        for (const auto& w : waiting) w(line);
    });
}

void ForgetFfmpegVersionLine() {
    // The next request asks ffmpeg again. A question already under way still stores its answer.
    Lookup().line.clear();
}

QString FfmpegLookingText() {
    return QCoreApplication::translate("TFBAbout", "ffmpeg: looking...");
}

QString AboutCaption() {
    return QCoreApplication::translate("TFBAbout", "About Movenna");
}

QString AboutText() {
    QString line = FfmpegVersionLine();
    if (line.isEmpty()) {
        // The empty callback only starts the lookup. If no ffmpeg was found, the answer is stored
        // before this returns.
        RequestFfmpegVersionLine(nullptr, [](const QString&) {});
        line = FfmpegVersionLine(); // known at once when no ffmpeg was found
        if (line.isEmpty()) line = FfmpegLookingText();
    }
    // %2 is the version line or the placeholder, which ShowAbout later replaces in the label.
    return QCoreApplication::translate(
               "TFBAbout",
               "Movenna %1\n"
               "Batch video and audio converter\n"
               "\n"
               "Converts video and audio files into 23 formats,\n"
               "several files at a time, with ffmpeg doing the work.\n"
               "\n"
               "Licence: GNU General Public License, version 3 or later (GPL-3.0-or-later).\n"
               "Movenna comes with ABSOLUTELY NO WARRANTY.\n"
               "\n"
               "Media engine: %2")
        .arg(QStringLiteral(MOVENNA_VERSION), line);
}
