#include "BoundedPicture.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>

namespace {

std::atomic<qint64> g_pictures{0};
std::atomic<qint64> g_pixels{0};
std::atomic<qint64> g_scans{0};

} // namespace

bool BoundedPicture::fits(const QSize &size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= kMaxSide && size.height() <= kMaxSide
           && qint64(size.width()) * size.height() <= kMaxPixels;
}

bool BoundedPicture::fits(const Header &header)
{
    return fits(header.size) && header.pixels() * header.bytesPerPixel <= kMaxBytes && header.scans <= kMaxScans
           && header.scanBlocks <= kMaxScanBlocks && header.inflatedBytes <= header.rowBytes;
}

QImage BoundedPicture::decode(const QByteArray &bytes, Outcome *outcome)
{
    Outcome dummy;
    Outcome &result = outcome ? *outcome : dummy;
    result = Outcome::Undecodable;
    const Header header = readHeader(bytes);
    if (header.format == Format::None)
        return QImage();
    if (!fits(header)) {
        result = Outcome::TooLarge;
        return QImage();
    }
    QBuffer buffer;
    buffer.setData(header.decoderBytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    // The one handler of the format read, and no other on the same bytes.
    QImageReader reader(&buffer, header.format == Format::Jpeg ? QByteArrayLiteral("jpeg") : QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    // The decoder reads its header first: a size other than the one judged means the
    // two readings part somewhere, and the judged one does not answer for the picture.
    if (reader.size() != header.size)
        return QImage();
    g_pictures.fetch_add(1, std::memory_order_relaxed);
    g_pixels.fetch_add(header.pixels(), std::memory_order_relaxed);
    g_scans.fetch_add(header.scans, std::memory_order_relaxed);
    QImage image = reader.read();
    if (image.isNull() || image.size() != header.size)
        return QImage();
    result = Outcome::Decoded;
    return image;
}

BoundedPicture::Spent BoundedPicture::spent()
{
    Spent spent;
    spent.pictures = g_pictures.load(std::memory_order_relaxed);
    spent.pixels = g_pixels.load(std::memory_order_relaxed);
    spent.scans = g_scans.load(std::memory_order_relaxed);
    return spent;
}
