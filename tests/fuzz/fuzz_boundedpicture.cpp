// Fuzz target: any byte string as a picture a device sent, through the bounded decoding.
// Whatever the picture claims, a picture comes back only within the bounds, of the size
// its own header states and only for a JPEG or PNG, and a refusal comes back without a
// picture. What the decoder of a picture let through is handed holds what the walk
// counted and no more: a JPEG of segments back to back whose scans are the scans
// counted, a PNG of IHDR, at most one palette and one transparency before the image
// data, the image data and IEND; and walked again it is read alike and handed on as it
// is.
#include "../config/PictureClaims.h"
#include "BoundedPicture.h"

#include <QtGlobal>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pictureclaims;

namespace {

// The image readers warn about every damaged picture; at this rate that is noise.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// Whether the chunks handed to a PNG decoder are those the picture is made of, in order.
bool pictureChunksOnly(const QList<QByteArray> &types)
{
    if (types.size() < 2 || types.first() != "IHDR" || types.last() != "IEND")
        return false;
    int palettes = 0;
    int transparencies = 0;
    bool data = false;
    for (int i = 1; i + 1 < types.size(); ++i) {
        const QByteArray &type = types[i];
        if (type == "IDAT") {
            data = true;
        } else if (type == "PLTE" || type == "tRNS") {
            int &count = type == "PLTE" ? palettes : transparencies;
            if (data || ++count > 1)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void checkHanded(const BoundedPicture::Header &header)
{
    if (header.format == BoundedPicture::Format::Jpeg) {
        if (jpegScansHanded(header.decoderBytes) != header.scans)
            std::abort();
    } else if (!pictureChunksOnly(pngChunksHanded(header.decoderBytes))) {
        std::abort();
    }
    const BoundedPicture::Header again = BoundedPicture::readHeader(header.decoderBytes);
    if (again.format != header.format || again.size != header.size || again.bytesPerPixel != header.bytesPerPixel
        || again.scans != header.scans || again.scanBlocks != header.scanBlocks || again.rowBytes != header.rowBytes
        || again.inflatedBytes != header.inflatedBytes || again.decoderBytes != header.decoderBytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    Q_UNUSED(silenced);
    if (size > std::size_t(INT_MAX))
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    BoundedPicture::Outcome outcome = BoundedPicture::Outcome::Decoded;
    const QImage image = BoundedPicture::decode(bytes, &outcome);
    if (image.isNull() == (outcome == BoundedPicture::Outcome::Decoded))
        std::abort();
    const BoundedPicture::Header header = BoundedPicture::readHeader(bytes);
    // Whatever a decoder was handed, whether it then decoded it or not.
    if (header.format != BoundedPicture::Format::None && BoundedPicture::fits(header))
        checkHanded(header);
    if (image.isNull())
        return 0;
    if (header.format == BoundedPicture::Format::None || !BoundedPicture::fits(header) || image.size() != header.size)
        std::abort();
    return 0;
}
