// The player's picture: the frames of a QVideoSink painted at the file's
// display shape (pixel aspect and rotation applied), as large as the widget
// allows, with black bars on the sides or above and below.
#pragma once

#include <QVideoFrame>
#include <QWidget>

#include "tools/player/picture_shape.h"

class QVideoSink;

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);

    // Where the media player delivers its frames.
    QVideoSink* videoSink() const { return sink_; }

    // The file's own facts, which the frames do not carry; an empty record
    // when they are unknown (the frames are then shown as they come).
    void SetPictureFacts(const PictureFacts& facts);
    const PictureFacts& Facts() const { return facts_; }

    // The shape the current frame is shown at; empty without a frame.
    PictureShape CurrentShape() const;
    // Where the current frame is painted, within the widget.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVideoSink* sink_;
    QVideoFrame frame_;
    PictureFacts facts_;
};

// The largest rect of picture's shape inside area, centred in it.
QRect LetterboxRect(QSize picture, const QRect& area);
