// The shape a video is shown at: its stored size, widened or narrowed by
// the pixel aspect and turned by the rotation it carries. The media back-end
// hands over pictures as stored, so the player applies both itself.
#pragma once

#include <string>

// What a file says about its picture. width 0: unknown.
struct PictureFacts {
    int width = 0; // stored pixels
    int height = 0;
    int sarNum = 0; // pixel aspect; 0 when the file states none (square)
    int sarDen = 0;
    int rotation = 0; // clockwise quarter turns in degrees: 0, 90, 180 or 270
};

// How to show one picture: the size it is shown at (before any fitting to
// the window) and the clockwise turn to give the stored picture first.
struct PictureShape {
    int width = 0;
    int height = 0;
    int rotation = 0;
};

// A turn in degrees, clockwise, to the nearest quarter turn in 0..270.
int QuarterTurn(double degreesClockwise);

// The display shape of a file's picture as stored.
PictureShape DisplayShapeOf(const PictureFacts& facts);

// The shape of a picture of frameWidth x frameHeight handed over by the
// back-end. The file's facts win when known; a picture that comes already
// turned is not turned again. Without facts, the picture's own size with
// square pixels and the back-end's turn (frameRotation).
PictureShape ShapeOfFrame(const PictureFacts& facts, int frameWidth, int frameHeight,
                          int frameRotation);

// The turn still to give a picture that the back-end converted to an image
// of imageWidth x imageHeight: Qt 6.4 turns it by the frame's own rotation
// on the way, which a sideways turn shows in the image's size.
int TurnStillNeeded(int wantedRotation, int frameRotation, int frameWidth, int frameHeight,
                    int imageWidth, int imageHeight);

// The first video stream's facts, read with libavformat; width 0 when the
// file cannot be read or has no video. Reads this one file only, and gives
// up after a few seconds.
PictureFacts ReadPictureFacts(const std::string& path);
