#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Decodes a picture that came from outside (a device's answer, a file) only once the
// picture itself has told what decoding it costs, and refuses one that costs more than
// any label of ours shows: a few hundred bytes can claim a picture of gigabytes, or
// thousands of passes over one, which Qt would allocate and run on the calling thread,
// usually the GUI's.
//
// The pictures devices send (QR codes, logos) are JPEG or PNG; nothing else is taken,
// each known by its own signature, so that no other reader of Qt's (GIF, ICO, ...) with
// a header of its own that says one thing while its data holds another is ever asked.
// What is judged is what the decoder reads: a JPEG's markers are walked as libjpeg walks
// them, to the frame header it decodes and every scan it runs, and the decoder is handed
// a stream written from the segments the walk judged and the data of the scans it
// counted, without fill bytes or anything the walk passed over, and none of its comments
// and metadata, which it would keep in a list of quadratic cost; a PNG's size is its
// IHDR, the decoder is handed only the chunks that make the picture (IHDR, one palette
// and one transparency before the image data, the image data, IEND), so that no text or
// profile it would inflate beside the pixels, and no chunk it would warn about again and
// again, reaches it, and its image data is inflated as far as the picture's rows: libpng
// inflates the rest of the stream to its end after the last row, however much more that
// is.
class BoundedPicture
{
public:
    // The QR codes and logos devices send are a few hundred pixels on a side; 2048 on a
    // side (and 4 megapixels, 16 MiB as 32-bit pixels) leaves room for any of them.
    static constexpr int kMaxSide = 2048;
    static constexpr qint64 kMaxPixels = qint64(kMaxSide) * kMaxSide;
    // The decoded picture's bytes: as many as 32-bit pixels of the largest take. Qt
    // decodes a PNG of 16-bit samples at 64 bits a pixel: such a picture may have half
    // as many pixels.
    static constexpr qint64 kMaxBytes = kMaxPixels * 4;
    // A progressive JPEG is decoded scan by scan, each a pass over every 8x8 block of the
    // components it names, however few bytes it holds. Encoders write up to a few tens
    // of scans (libjpeg's own progression 10 for colour, 18 for CMYK), covering some 24
    // planes' worth of blocks at most; twice that is allowed, and no more than 100
    // scans in all, whatever the size.
    static constexpr int kMaxScans = 100;
    static constexpr qint64 kMaxScanBlocks = 48 * (kMaxPixels / 64);

    enum class Outcome {
        Decoded,
        TooLarge,    // the picture claims more than the bounds: nothing was decoded
        Undecodable, // not a JPEG or PNG, not whole, or the data does not decode
    };

    enum class Format { None, Jpeg, Png };

    // What a picture says of the decoding it asks for, read as its decoder reads it.
    struct Header
    {
        Format format = Format::None; // None: not a JPEG or PNG we read whole
        QSize size;
        int bytesPerPixel = 0;  // of the image Qt decodes it to
        int scans = 0;          // JPEG: the scans the decoder runs
        qint64 scanBlocks = 0;  // JPEG: the 8x8 blocks those scans pass over, all together
        // PNG: the bytes of the picture's rows as they are compressed (a filter byte each
        // and its samples, over the seven passes of an interlaced one), and what its image
        // data inflates to, read no further than a byte past them (0 for a picture
        // refused by its size before).
        qint64 rowBytes = 0;
        qint64 inflatedBytes = 0;
        // What the decoder is handed: a JPEG rewritten from the segments judged (its start
        // and end markers, each segment kept and each scan's data, nothing between them),
        // a PNG's signature and the chunks kept, whole.
        QByteArray decoderBytes;

        qint64 pixels() const { return qint64(size.width()) * size.height(); }
    };

    // The picture in bytes; a null image when it was refused or did not decode, with the
    // reason in *outcome.
    static QImage decode(const QByteArray &bytes, Outcome *outcome = nullptr);
    // Reads what the picture says without decoding it. Stops early, with what it read so
    // far, at the first scan past the bounds.
    static Header readHeader(const QByteArray &bytes);
    // Whether a picture of this header may be decoded.
    static bool fits(const Header &header);
    // Whether a picture of this size may be decoded (its side and pixels).
    static bool fits(const QSize &size);

    // What the decoders were handed so far in this process: pictures, their pixels and
    // their JPEG scans. Counts what the bounds let through; for tests.
    struct Spent
    {
        qint64 pictures = 0;
        qint64 pixels = 0;
        qint64 scans = 0;
    };
    static Spent spent();
};
