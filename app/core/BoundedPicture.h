#pragma once

#include <QByteArray>
#include <QImage>

// Decodes a picture that came from outside (a device's answer, a file) only once its
// header has told its size, and refuses one larger than any label of ours shows: a few
// hundred bytes can claim a picture of gigabytes, which Qt would allocate and fill on the
// calling thread, usually the GUI's.
class BoundedPicture
{
public:
    // The QR codes and logos devices send are a few hundred pixels on a side; 2048 on a
    // side (and 4 megapixels, 16 MiB as 32-bit pixels) leaves room for any of them.
    static constexpr int kMaxSide = 2048;
    static constexpr qint64 kMaxPixels = qint64(kMaxSide) * kMaxSide;

    enum class Outcome {
        Decoded,
        TooLarge,    // the header claims more than the bounds: nothing was decoded
        Undecodable, // no known format, no size in the header, or the data does not decode
    };

    // The picture in bytes, of any format Qt reads; a null image when it was refused or
    // did not decode, with the reason in *outcome.
    static QImage decode(const QByteArray &bytes, Outcome *outcome = nullptr);
    // Whether a picture of this size may be decoded.
    static bool fits(const QSize &size);
};
