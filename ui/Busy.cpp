/*
 * Spins the busy picture. A 40 ms timer turns angle_ by 8 degrees on each tick, so a full turn
 * takes 45 ticks (1.8 s), and each repaint draws the SVG rotated by angle_. start does not restart
 * a running timer, and stop leaves the picture upright.
 */
#include "ui/Busy.h"

#include <QPainter>
#include <QSvgRenderer>

#include "ui/Icons.h"

namespace {
constexpr int kFrameMs = 40;
constexpr int kStepDegrees = 8;
} // namespace

TBusyAnimator::TBusyAnimator(QWidget* parent)
    : QWidget(parent), reel_(new QSvgRenderer(BusyPicturePath(), this)) {
    setObjectName("RxGIFAnimator1");
    setFixedSize(32, 37);
    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, &TBusyAnimator::step);
}

void TBusyAnimator::start() {
    if (!timer_.isActive()) timer_.start();
    update();
}

void TBusyAnimator::stop() {
    timer_.stop();
    angle_ = 0;
    update();
}

void TBusyAnimator::step() {
    // The remainder keeps the angle between 0 and 352: 352 + 8 wraps to 0.
    angle_ = (angle_ + kStepDegrees) % 360;
    update();
}

void TBusyAnimator::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Keep the picture's 32:37 shape, centred, and turn it about the reel's hub.
    const QSizeF design = reel_->defaultSize();
    const qreal scale = std::min(width() / design.width(), height() / design.height());
    const QSizeF drawn = design * scale;
    const QPointF topLeft((width() - drawn.width()) / 2, (height() - drawn.height()) / 2);
    const QPointF hub = topLeft + QPointF(drawn.width() / 2, drawn.height() / 2);
    // Rotating between two opposite shifts turns the picture about its centre instead of the
    // widget's top-left corner.
    p.translate(hub);
    p.rotate(angle_);
    p.translate(-hub);
    reel_->render(&p, QRectF(topLeft, drawn));
}
