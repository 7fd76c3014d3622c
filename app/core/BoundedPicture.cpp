#include "BoundedPicture.h"

#include <QBuffer>
#include <QImageReader>

bool BoundedPicture::fits(const QSize &size)
{
    return size.isValid() && size.width() <= kMaxSide && size.height() <= kMaxSide
           && qint64(size.width()) * size.height() <= kMaxPixels;
}

QImage BoundedPicture::decode(const QByteArray &bytes, Outcome *outcome)
{
    Outcome dummy;
    Outcome &result = outcome ? *outcome : dummy;
    result = Outcome::Undecodable;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    // The format is settled from the content first, so that the reader asks that one
    // handler for the size and never tries another on the same bytes.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
        return QImage();
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Only the header is read here. A handler that cannot tell the size without decoding
    // gets no chance to decode an unbounded picture.
    const QSize size = reader.size();
    if (!size.isValid())
        return QImage();
    if (!fits(size)) {
        result = Outcome::TooLarge;
        return QImage();
    }
    QImage image = reader.read();
    if (!image.isNull())
        result = Outcome::Decoded;
    return image;
}
