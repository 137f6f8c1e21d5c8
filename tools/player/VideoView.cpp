/*
 * Paints the video frames that arrive through a QVideoSink at the shape worked out from the file's
 * picture facts and the frame itself, scaled to fit the widget and centred on black. Each new
 * frame or new set of facts only schedules a repaint. The paint works out the shape, then the
 * letterboxed target, then any turn still owed, and draws the image turned about the target's
 * centre.
 */
#include "tools/player/VideoView.h"

#include <QPainter>
#include <QVideoSink>

// paintEvent fills the whole widget black itself, so Qt need not clear it first. A new frame is
// only stored here, and update() queues the paint.
VideoView::VideoView(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        frame_ = frame;
        update();
    });
}

void VideoView::SetPictureFacts(const PictureFacts& facts) {
    facts_ = facts;
    update();
}

PictureShape VideoView::CurrentShape() const {
    // With no valid frame the shape is empty, so PictureRect and the paint target are empty too.
    if (!frame_.isValid()) return {};
    return ShapeOfFrame(facts_, frame_.width(), frame_.height(),
                        static_cast<int>(frame_.rotationAngle()));
}

QRect VideoView::PictureRect() const {
    const PictureShape shape = CurrentShape();
    return LetterboxRect(QSize(shape.width, shape.height), rect());
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const PictureShape shape = CurrentShape();
    const QRect target = LetterboxRect(QSize(shape.width, shape.height), rect());
    // With no frame or a zero-sized widget, only the black fill is painted.
    if (target.isEmpty()) return;
    const QImage image = frame_.toImage();
    if (image.isNull()) return;
    const int turn =
        TurnStillNeeded(shape.rotation, static_cast<int>(frame_.rotationAngle()), frame_.width(),
                        frame_.height(), image.width(), image.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Turned about the target's centre: an image still to be turned a
    // quarter is drawn into the target's shape laid on its side.
    painter.translate(QRectF(target).center());
    painter.rotate(turn);
    QSizeF drawn = target.size();
    // For example, a target of 400x300 with a turn of 90 is drawn at 300x400 and fills 400x300
    // once rotated.
    if (turn % 180 != 0) drawn.transpose();
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), image);
}

QRect LetterboxRect(QSize picture, const QRect& area) {
    // For example, a 1920x1080 picture in an 800x600 area scales to 800x450, which leaves bars of
    // about 75 pixels above and below.
    if (picture.isEmpty() || area.isEmpty()) return {};
    picture.scale(area.size(), Qt::KeepAspectRatio);
    QRect fitted(QPoint(0, 0), picture);
    fitted.moveCenter(area.center());
    return fitted;
}
