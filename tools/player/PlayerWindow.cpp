/*
 * A window that plays one local video or sound file through QMediaPlayer, showing either the video
 * view or a message page in a stacked widget. The constructor builds the controls and wires the
 * player's signals to the seek slider, the time label, the play button and the error path. Open
 * checks the file, starts playback and starts a background thread that reads picture facts; a
 * result that arrives after a later Open is dropped. Every failure goes through ShowError, which
 * records errorText, stops the player, disables play and seek and emits failed. While errorText is
 * set, PlayPause does nothing.
 */
#include "tools/player/PlayerWindow.h"

#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoSink>

#include "tools/player/VideoView.h"
#include "ui/Icons.h"
#include "ui/Placement.h"

namespace {

// Step of the Left and Right keys, in milliseconds.
constexpr qint64 kSeekStepMs = 5000;

// Shown by Open when the player reports no usable back-end.
QString BackEndMissingText() {
    return PlayerWindow::tr(
        "No media back-end is available, so nothing can be played.\n\n"
        "Install the GStreamer plugins, for example:\n"
        "sudo apt install gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav");
}

// Follows the file name in both the errorOccurred text and the InvalidMedia text.
QString CannotPlayReason() {
    return PlayerWindow::tr(
        "It is not a video or audio file, or it is damaged, or its format needs a GStreamer plugin "
        "that is not installed (gstreamer1.0-plugins-bad, gstreamer1.0-libav).");
}

} // namespace

// Whole seconds as M:SS, or H:MM:SS from one hour on, with negative input shown as 0:00. For
// example, 3725000 ms gives total 3725, h 1, m 2, s 5, so "1:02:05"; 65000 ms gives "1:05", with
// the minutes unpadded below an hour.
QString PlayerTimeText(qint64 ms) {
    if (ms < 0) ms = 0;
    const qint64 total = ms / 1000;
    const qint64 h = total / 3600, m = total / 60 % 60, s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

PlayerWindow::PlayerWindow(QWidget* parent) : QWidget(parent) {
    setObjectName("PlayerWindow");
    setWindowTitle(tr("Movenna Player"));
    setWindowIcon(ProgramIcon());

    // The player and its audio output are children of this window and go with it.
    player = new QMediaPlayer(this);
    audio = new QAudioOutput(this);
    player->setAudioOutput(audio);

    // Painted here rather than by QVideoWidget, which shows the stored
    // pixels: non-square pixels squashed, a portrait phone clip on its side.
    video = new VideoView;
    video->setObjectName("video");
    // Lets eventFilter turn a double click on the picture into a full-screen toggle.
    video->installEventFilter(this);
    player->setVideoOutput(video->videoSink());

    message = new QLabel;
    message->setObjectName("message");
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setMargin(24);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setStyleSheet("QLabel { background: #202020; color: #f0f0f0; font-size: 11pt; }");
    // The message page takes the same double click as the picture.
    message->installEventFilter(this);

    pages = new QStackedWidget;
    pages->setObjectName("pages");
    pages->setStyleSheet("#pages { background: black; }");
    // The stack holds just these two pages, chosen with setCurrentWidget: video while playing,
    // message for errors and sound-only files.
    pages->addWidget(video);
    pages->addWidget(message);

    playButton = new QToolButton;
    playButton->setObjectName("playButton");
    playButton->setToolTip(tr("Play / Pause (Space)"));
    playButton->setAutoRaise(true);
    connect(playButton, &QToolButton::clicked, this, &PlayerWindow::PlayPause);

    seekSlider = new QSlider(Qt::Horizontal);
    seekSlider->setObjectName("seekSlider");
    // Empty range until durationChanged gives the length.
    seekSlider->setRange(0, 0);
    seekSlider->setToolTip(tr("Position (Left / Right: 5 seconds)"));
    // While the handle is held, positionChanged leaves the slider alone; the player seeks only
    // once, on release, to the value dragged to.
    connect(seekSlider, &QSlider::sliderPressed, this, [this] { seeking = true; });
    connect(seekSlider, &QSlider::sliderReleased, this, [this] {
        seeking = false;
        player->setPosition(seekSlider->value());
    });
    // A click on the groove or a key moves the slider without dragging it.
    connect(seekSlider, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is a drag, handled on release. Other actions, such as a page step or an arrow
        // key, seek at once. sliderPosition already holds the new place when this signal fires,
        // before value follows.
        if (action != QAbstractSlider::SliderMove)
            player->setPosition(seekSlider->sliderPosition());
    });
    // During a drag the label shows the dragged time, not the player's position.
    connect(seekSlider, &QSlider::sliderMoved, this, [this](int value) {
        timeLabel->setText(PlayerTimeText(value) + QStringLiteral(" / ") +
                           PlayerTimeText(player->duration()));
    });

    timeLabel = new QLabel;
    timeLabel->setObjectName("timeLabel");
    // Wide enough for the hour form, so the label does not grow and shift the bar once a clip
    // passes an hour.
    timeLabel->setMinimumWidth(timeLabel->fontMetrics().horizontalAdvance("00:00:00 / 00:00:00"));
    timeLabel->setAlignment(Qt::AlignCenter);

    muteButton = new QToolButton;
    muteButton->setObjectName("muteButton");
    muteButton->setAutoRaise(true);
    muteButton->setCheckable(true);
    muteButton->setToolTip(tr("Mute"));
    muteButton->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    connect(muteButton, &QToolButton::toggled, this, [this](bool muted) {
        audio->setMuted(muted);
        muteButton->setIcon(
            style()->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    });

    volumeSlider = new QSlider(Qt::Horizontal);
    volumeSlider->setObjectName("volumeSlider");
    volumeSlider->setRange(0, 100);
    volumeSlider->setValue(80);
    volumeSlider->setFixedWidth(100);
    volumeSlider->setToolTip(tr("Volume (Up / Down)"));
    // Matches the slider's starting 80; the slider's valueChanged is connected only after
    // setValue, so the volume is set here directly.
    audio->setVolume(0.8f);
    connect(volumeSlider, &QSlider::valueChanged, this,
            [this](int v) { audio->setVolume(static_cast<float>(v) / 100.0f); });

    // A way out from the keyboard, also full screen or without a title bar.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_Q)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);

    fullScreenButton = new QToolButton;
    fullScreenButton->setObjectName("fullScreenButton");
    fullScreenButton->setAutoRaise(true);
    fullScreenButton->setText(tr("Full screen"));
    fullScreenButton->setToolTip(tr("Full screen (F or double click; Esc leaves)"));
    fullScreenButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    connect(fullScreenButton, &QToolButton::clicked, this, &PlayerWindow::ToggleFullScreen);

    controls = new QWidget;
    auto* bar = new QHBoxLayout(controls);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(playButton);
    bar->addWidget(seekSlider, 1);
    bar->addWidget(timeLabel);
    bar->addSpacing(8);
    bar->addWidget(muteButton);
    bar->addWidget(volumeSlider);
    bar->addWidget(fullScreenButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pages, 1);
    layout->addWidget(controls);

    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 d) {
        // The slider works in int milliseconds, so longer durations are capped at INT_MAX (about
        // 24.8 days).
        seekSlider->setRange(0, static_cast<int>(qMin<qint64>(d, INT_MAX)));
        UpdateTime();
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 p) {
        if (!seeking) {
            // A move made from the player's position must not emit the slider's signals.
            const QSignalBlocker block(seekSlider);
            seekSlider->setValue(static_cast<int>(qMin<qint64>(p, INT_MAX)));
        }
        UpdateTime();
    });
    connect(player, &QMediaPlayer::playbackStateChanged, this, &PlayerWindow::UpdatePlayButton);
    connect(player, &QMediaPlayer::mediaStatusChanged, this, &PlayerWindow::MediaStatusChanged);
    connect(player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& why) {
                // Only real errors are shown.
                if (error == QMediaPlayer::NoError) return;
                // The back-end's own words are terse ("Internal data stream error"):
                // lead with what the user can act on, keep them as the detail.
                QString text = tr("Movenna Player cannot play this file:\n%1\n\n%2")
                                   .arg(QDir::toNativeSeparators(filePath), CannotPlayReason());
                if (!why.isEmpty()) text += QStringLiteral("\n\n(%1)").arg(why);
                ShowError(text);
            });

    setFocusPolicy(Qt::StrongFocus);
    UpdatePlayButton();
    UpdateTime();
    // Within the screen, also a small or highly scaled one, and in its middle
    // rather than wherever the window manager puts a new window: the player
    // is a program of its own and knows nothing of the window that started it.
    resize(FitWindowSize(this, QSize(800, 520)));
    CentreWindow(this, nullptr);
}

bool PlayerWindow::Open(const QString& path) {
    filePath = path;
    errorText.clear();
    // This first increment already voids any facts still being read for the previous file, even
    // when this Open fails below.
    ++openCount; // facts still being read are of the file before
    // Clears facts of the previous file before the new one is read.
    video->SetPictureFacts({});
    const QFileInfo info(path);
    setWindowTitle(info.fileName().isEmpty() ? tr("Movenna Player")
                                             : tr("%1 - Movenna Player").arg(info.fileName()));
    // Each check below shows its own message and returns false before the player is touched.
    if (path.isEmpty() || !info.exists()) {
        ShowError(tr("The file cannot be found:\n%1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    if (info.isDir()) {
        ShowError(tr("This is a folder, not a video or audio file:\n%1")
                      .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    if (!info.isReadable()) {
        ShowError(tr("The file cannot be read:\n%1").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    if (!player->isAvailable()) {
        ShowError(BackEndMissingText());
        return false;
    }
    // A previous error may have left the message page showing.
    pages->setCurrentWidget(video);
    player->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    player->play();
    // Read alongside the back-end's loading, off the window's thread: a
    // large file takes a fifth of a second, a damaged one up to the limit.
    const unsigned opened = ++openCount;
    // Waits on the window's thread for the previous read to end before its thread object is
    // replaced.
    if (factsReader.joinable()) factsReader.join();
    factsReader = std::jthread(
        [this, opened, name = QFile::encodeName(info.absoluteFilePath()).toStdString()] {
            const PictureFacts facts = ReadPictureFacts(name);
            // Queued onto the video view's thread, so openCount is compared and the facts set
            // there, not on the reader's thread.
            QMetaObject::invokeMethod(
                video,
                [this, opened, facts] {
                    if (opened == openCount) video->SetPictureFacts(facts);
                },
                Qt::QueuedConnection);
        });
    // False when the player already reported an error through ShowError during setSource or play.
    return errorText.isEmpty();
}

qint64 PlayerWindow::Duration() const {
    return player->duration();
}

QString PlayerWindow::TimeText() const {
    return timeLabel->text();
}

bool PlayerWindow::IsPlaying() const {
    return player->playbackState() == QMediaPlayer::PlayingState;
}

void PlayerWindow::PlayPause() {
    // After an error the play button is disabled too; this also stops the keyboard from restarting
    // a failed file.
    if (!errorText.isEmpty()) return;
    if (IsPlaying())
        player->pause();
    else
        player->play();
}

void PlayerWindow::ToggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
        // The control bar is hidden only while full screen.
        controls->show();
    } else {
        controls->hide();
        showFullScreen();
    }
}

void PlayerWindow::SeekBy(qint64 ms) {
    if (!player->isSeekable()) return;
    // Clamped to 0..duration; an unseekable source ignores the keys.
    player->setPosition(qBound<qint64>(0, player->position() + ms, player->duration()));
}

void PlayerWindow::ChangeVolume(int delta) {
    // The slider clamps to 0..100, and its valueChanged sets the audio volume.
    volumeSlider->setValue(volumeSlider->value() + delta);
}

void PlayerWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause:
        PlayPause();
        break;
    case Qt::Key_F:
        ToggleFullScreen();
        break;
    case Qt::Key_Escape:
        if (isFullScreen()) ToggleFullScreen();
        break;
    case Qt::Key_Left:
        SeekBy(-kSeekStepMs);
        break;
    case Qt::Key_Right:
        SeekBy(kSeekStepMs);
        break;
    case Qt::Key_Up:
        ChangeVolume(5);
        break;
    case Qt::Key_Down:
        ChangeVolume(-5);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Handled keys are accepted here; any other goes to QWidget and returns before this.
    event->accept();
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == video || watched == message) && event->type() == QEvent::MouseButtonDblClick) {
        ToggleFullScreen();
        // The double click is consumed so the child widget does not see it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerWindow::ShowError(const QString& text) {
    errorText = text;
    // Stops only a player that is not already stopped.
    if (player->playbackState() != QMediaPlayer::StoppedState) player->stop();
    ShowMessage(text);
    playButton->setEnabled(false);
    seekSlider->setEnabled(false);
    // Emitted for every error, including those Open finds before playback.
    emit failed();
}

void PlayerWindow::ShowMessage(const QString& text) {
    message->setText(text);
    pages->setCurrentWidget(message);
}

void PlayerWindow::UpdateTime() {
    timeLabel->setText(PlayerTimeText(player->position()) + QStringLiteral(" / ") +
                       PlayerTimeText(player->duration()));
}

void PlayerWindow::UpdatePlayButton() {
    const bool playing = IsPlaying();
    playButton->setIcon(
        style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    playButton->setToolTip(playing ? tr("Pause (Space)") : tr("Play (Space)"));
}

void PlayerWindow::MediaStatusChanged() {
    switch (player->mediaStatus()) {
    case QMediaPlayer::InvalidMedia:
        // errorOccurred may already have shown this file's error with the back-end's detail; a
        // second message and a second failed are avoided.
        if (errorText.isEmpty())
            ShowError(tr("Movenna Player cannot play this file:\n%1\n\n%2")
                          .arg(QDir::toNativeSeparators(filePath), CannotPlayReason()));
        break;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        // Sound only: say so instead of showing an empty black picture.
        if (errorText.isEmpty() && !player->hasVideo() && player->hasAudio())
            ShowMessage(tr("Playing sound only:\n%1").arg(QFileInfo(filePath).fileName()));
        break;
    case QMediaPlayer::EndOfMedia:
        // Back to the start, paused there: a stopped player shows a black
        // picture, a paused one its frame at the position.
        player->pause();
        // Seeking back to 0 after pause leaves the first frame shown, ready to play again.
        player->setPosition(0);
        break;
    default:
        break;
    }
}
