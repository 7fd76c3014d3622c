// Fuzz target: any byte string as a picture a device sent, through the bounded decoding.
// Whatever the picture claims, a picture comes back only within the bounds, of the size
// its own header states and only for a JPEG or PNG, and a refusal comes back without a
// picture.
#include "BoundedPicture.h"

#include <QtGlobal>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The image readers warn about every damaged picture; at this rate that is noise.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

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
    if (image.isNull())
        return 0;
    const BoundedPicture::Header header = BoundedPicture::readHeader(bytes);
    if (header.format == BoundedPicture::Format::None || !BoundedPicture::fits(header) || image.size() != header.size)
        std::abort();
    return 0;
}
