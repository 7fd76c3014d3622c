// How a picture's own bytes tell what decoding it costs: a JPEG's markers walked as
// libjpeg walks them, a PNG's chunks as libpng reads them. Every length is checked
// against the bytes there are before it is used; whatever the walk cannot follow the way
// the decoder would, it refuses.
#include "BoundedPicture.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Header = BoundedPicture::Header;

quint32 be16(const uchar *p)
{
    return (quint32(p[0]) << 8) | p[1];
}

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// ---- JPEG ----

// Marker codes (the byte after 0xFF).
constexpr int kSof0 = 0xC0;   // baseline
constexpr int kSof1 = 0xC1;   // extended sequential
constexpr int kSof2 = 0xC2;   // progressive
constexpr int kDht = 0xC4;
constexpr int kDac = 0xCC;
constexpr int kRst0 = 0xD0;
constexpr int kRst7 = 0xD7;
constexpr int kSoi = 0xD8;
constexpr int kEoi = 0xD9;
constexpr int kSos = 0xDA;
constexpr int kApp0 = 0xE0;  // JFIF
constexpr int kApp14 = 0xEE; // Adobe: how the samples' colours are coded
constexpr int kApp15 = 0xEF;
constexpr int kCom = 0xFE;
// Below the first frame header's code: TEM (0x01) and reserved codes.
constexpr int kFirstFrame = kSof0;

struct Component
{
    int id = 0;
    int h = 0;
    int v = 0;
};

struct Frame
{
    int width = 0;
    int height = 0;
    int count = 0;
    Component components[4];
    int hMax = 1;
    int vMax = 1;

    // The 8x8 blocks of a component over the whole picture, in whole MCUs: what a scan
    // that names it passes over (a scan of it alone passes over no more).
    qint64 blocksOf(const Component &c) const
    {
        const qint64 mcusAcross = (width + 8 * hMax - 1) / (8 * hMax);
        const qint64 mcusDown = (height + 8 * vMax - 1) / (8 * vMax);
        return mcusAcross * c.h * mcusDown * c.v;
    }
};

// The next marker at or after *pos, found as libjpeg finds one between segments and in
// a scan's entropy-coded data: an 0xFF, any 0xFF fill bytes after it, then a code other
// than 0 (0xFF 0x00 is a data byte of 0xFF). *pos is left after the code and *at on the
// first 0xFF of the marker, its fill bytes included; -1 at the end.
int nextMarker(const uchar *data, int size, int *pos, int *at)
{
    int p = *pos;
    for (;;) {
        const void *ff = p < size ? std::memchr(data + p, 0xFF, std::size_t(size - p)) : nullptr;
        if (!ff)
            return -1;
        const int first = int(static_cast<const uchar *>(ff) - data);
        p = first + 1;
        while (p < size && data[p] == 0xFF)
            ++p;
        if (p >= size)
            return -1;
        const int code = data[p++];
        if (code != 0) {
            *pos = p;
            *at = first;
            return code;
        }
    }
}

bool readFrame(const uchar *segment, int length, Frame *frame)
{
    // Precision, height, width, component count, then three bytes a component.
    if (length < 6)
        return false;
    frame->count = segment[5];
    // 8-bit samples only (the library Qt uses decodes no others); one component is
    // grey, three colour, four CMYK: what Qt turns into an image.
    if (segment[0] != 8 || (frame->count != 1 && frame->count != 3 && frame->count != 4)
        || length != 6 + 3 * frame->count)
        return false;
    frame->height = int(be16(segment + 1));
    frame->width = int(be16(segment + 3));
    if (frame->width <= 0 || frame->height <= 0)
        return false;
    for (int i = 0; i < frame->count; ++i) {
        Component &c = frame->components[i];
        c.id = segment[6 + 3 * i];
        c.h = segment[7 + 3 * i] >> 4;
        c.v = segment[7 + 3 * i] & 0x0F;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            return false;
        for (int j = 0; j < i; ++j)
            if (frame->components[j].id == c.id)
                return false;
        frame->hMax = qMax(frame->hMax, c.h);
        frame->vMax = qMax(frame->vMax, c.v);
    }
    return true;
}

// The blocks a scan passes over; -1 when its header is not one the decoder takes.
qint64 scanBlocks(const uchar *segment, int length, const Frame &frame)
{
    if (length < 1)
        return -1;
    const int count = segment[0];
    if (count < 1 || count > 4 || length != 4 + 2 * count)
        return -1;
    qint64 blocks = 0;
    for (int i = 0; i < count; ++i) {
        const int id = segment[1 + 2 * i];
        const Component *named = nullptr;
        for (int j = 0; j < frame.count; ++j)
            if (frame.components[j].id == id)
                named = &frame.components[j];
        if (!named)
            return -1;
        blocks += frame.blocksOf(*named);
    }
    return blocks;
}

Header readJpeg(const QByteArray &bytes)
{
    Header header;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    Frame frame;
    bool framed = false;
    // The decoder is handed a stream written afresh from what the walk judged, not the
    // picture's bytes with pieces cut out: every segment it kept, its marker written once
    // without fill bytes, and each scan's entropy-coded data with its restart markers.
    // Nothing else reaches the decoder: no comment or metadata, no marker the walk passed
    // over, no byte between segments. Cut out of the bytes instead, the fill byte before a
    // left-out segment joined what followed it, which the walk had read as no marker,
    // into a marker: "FF FF FE 00 02" and then "DA ..." handed the decoder a scan the walk
    // never counted. A camera's picture is handed on byte for byte, less its comments and
    // metadata. Pictures of other encoders this changes: fill bytes before a marker (the
    // standard allows them), bytes between segments or after the end marker, and a
    // picture cut short of its end marker are handed on without the fill and the bytes,
    // and with an end marker, and decode as before: libjpeg skips such bytes and ends a
    // picture cut short there.
    QByteArray handed;
    handed.reserve(size + 2);
    handed.append("\xFF\xD8", 2);
    int scanData = -1; // where the scan's data not yet handed on begins; -1 outside a scan
    int pos = 2;       // after the start of image, which the caller saw
    for (;;) {
        int markerAt = size;
        const int marker = nextMarker(data, size, &pos, &markerAt);
        if (scanData >= 0) {
            // Up to the marker (or the end) the bytes are the scan's data, stuffed 0xFF
            // bytes included; a trailing 0xFF would begin a marker cut off by the end.
            int dataEnd = markerAt;
            while (marker < 0 && dataEnd > scanData && data[dataEnd - 1] == 0xFF)
                --dataEnd;
            handed.append(bytes.constData() + scanData, dataEnd - scanData);
            scanData = pos;
        }
        // The data may end without its end marker: the decoder ends the picture there.
        if (marker < 0 || marker == kEoi)
            break;
        // Restart markers, and the codes below the frame headers' (TEM and the reserved
        // ones), have no segment: libjpeg, finding one where it looks for a restart,
        // passes over the marker alone and reads on from the byte after it. Anywhere else
        // it refuses the picture there, which costs no more than walking on. Only a
        // restart in a scan's data is part of the picture.
        if ((marker >= kRst0 && marker <= kRst7) || marker < kFirstFrame) {
            if (scanData >= 0 && marker >= kRst0)
                handed.append(char(0xFF)).append(char(marker));
            continue;
        }
        // Any other marker ends the scan's data.
        scanData = -1;
        if (marker == kSoi)
            return Header(); // the decoder refuses a second start
        // Every other marker starts a segment of a stated length, its length included.
        if (size - pos < 2)
            return Header();
        const int length = int(be16(data + pos));
        if (length < 2 || length > size - pos)
            return Header();
        const uchar *segment = data + pos + 2;
        const int segmentLength = length - 2;
        const int segmentAt = pos;
        pos += length;
        if (marker == kCom || (marker > kApp0 && marker <= kApp15 && marker != kApp14)) {
            // Comments and application data other than JFIF's and Adobe's (Exif, colour
            // profiles, ...): no part of the picture. Qt has libjpeg keep comments, Exif
            // and profiles, each appended to a list walked from its head, so that many
            // small ones cost time in the square of their count (100,000 one-byte
            // comments 13 s): the decoder is not handed them.
            continue;
        }
        if (marker == kSof0 || marker == kSof1 || marker == kSof2) {
            // One frame a picture: the decoder refuses a second frame header.
            if (framed || !readFrame(segment, segmentLength, &frame))
                return Header();
            framed = true;
            header.size = QSize(frame.width, frame.height);
            header.bytesPerPixel = frame.count == 1 ? 1 : 4;
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != kDac) {
            // Lossless, hierarchical and arithmetic-coded frames: no device writes them.
            return Header();
        } else if (marker == kSos) {
            const qint64 blocks = framed ? scanBlocks(segment, segmentLength, frame) : -1;
            if (blocks < 0)
                return Header();
            ++header.scans;
            header.scanBlocks += blocks;
            // Past the bounds the rest need not be read: the picture is refused.
            if (header.scans > BoundedPicture::kMaxScans || header.scanBlocks > BoundedPicture::kMaxScanBlocks)
                break;
            // The scan's entropy-coded data follows, up to the next marker.
            scanData = pos;
        }
        // Tables, restart interval, frame and scan headers, JFIF's and Adobe's segments:
        // handed on as they are.
        handed.append(char(0xFF)).append(char(marker));
        handed.append(bytes.constData() + segmentAt, length);
    }
    if (!framed || header.scans == 0)
        return Header();
    header.format = BoundedPicture::Format::Jpeg;
    handed.append("\xFF\xD9", 2);
    header.decoderBytes = handed;
    return header;
}

// ---- PNG ----

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr int kPngSignatureSize = 8;
// Length, type and CRC around a chunk's data.
constexpr int kChunkFrame = 12;
// The end chunk: no data, and the CRC of its type.
constexpr char kPngEnd[] = "\0\0\0\0IEND\xAE\x42\x60\x82";
constexpr int kPngEndSize = kChunkFrame;

bool chunkIs(const uchar *chunk, const char *type)
{
    return std::memcmp(chunk + 4, type, 4) == 0;
}

// The bits of a PNG's pixel, its samples' and channels'; 0 for samples libpng refuses.
int pngPixelBits(int depth, int colourType)
{
    int channels = 0;
    switch (colourType) {
    case 0: channels = 1; break; // grey
    case 2: channels = 3; break; // RGB
    case 3: channels = 1; break; // palette
    case 4: channels = 2; break; // grey and alpha
    case 6: channels = 4; break; // RGBA
    default: return 0;
    }
    switch (depth) {
    case 1:
    case 2:
    case 4:
        if (colourType != 0 && colourType != 3)
            return 0;
        break;
    case 8:
        break;
    case 16:
        if (colourType == 3)
            return 0;
        break;
    default:
        return 0;
    }
    return channels * depth;
}

// The bytes of a PNG's rows as compressed: each row a filter byte and its samples, over
// the seven passes of an interlaced picture.
qint64 pngRowBytes(qint64 width, qint64 height, int pixelBits, bool interlaced)
{
    const auto rows = [pixelBits](qint64 columns, qint64 lines) {
        return columns > 0 && lines > 0 ? lines * (1 + (columns * pixelBits + 7) / 8) : 0;
    };
    if (!interlaced)
        return rows(width, height);
    // Adam7: each pass's first column and row, and its steps.
    static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto &pass : kPasses)
        total += rows((width - pass[0] + pass[2] - 1) / pass[2], (height - pass[1] + pass[3] - 1) / pass[3]);
    return total;
}

// What the image data of the IDAT chunks inflates to, read no further than `most` + 1
// bytes: past the picture's rows libpng inflates the stream to its end after the last
// row, and a few kilobytes of stream may hold gigabytes. A stream broken or cut short
// counts what it held up to there, as the decoder stops there.
qint64 inflatedBytes(const std::vector<std::pair<const uchar *, int>> &idat, qint64 most)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return most + 1;
    constexpr uInt kScratch = 64 * 1024;
    const std::unique_ptr<Bytef[]> scratch(new Bytef[kScratch]);
    qint64 inflated = 0;
    for (const auto &data : idat) {
        stream.next_in = const_cast<Bytef *>(data.first);
        stream.avail_in = uInt(data.second);
        for (;;) {
            stream.next_out = scratch.get();
            stream.avail_out = kScratch;
            int result = inflate(&stream, Z_NO_FLUSH);
            inflated += kScratch - stream.avail_out;
            if (result == Z_BUF_ERROR)
                result = Z_OK; // this chunk is used up: the stream goes on in the next
            if (result != Z_OK || inflated > most) {
                inflateEnd(&stream);
                return inflated;
            }
            // Used up, with nothing more to put out: the next chunk.
            if (stream.avail_in == 0 && stream.avail_out > 0)
                break;
        }
    }
    inflateEnd(&stream);
    return inflated;
}

Header readPng(const QByteArray &bytes)
{
    Header header;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const int size = bytes.size();
    QByteArray kept(kPngSignature, kPngSignatureSize);
    std::vector<std::pair<const uchar *, int>> idat; // the image data, chunk by chunk
    int pixelBits = 0;
    bool interlaced = false;
    bool paletteSeen = false;
    bool transparencySeen = false;
    int pos = kPngSignatureSize;
    bool first = true;
    while (pos < size) {
        if (size - pos < kChunkFrame)
            return Header();
        const quint32 length = be32(data + pos);
        if (length > quint32(size - pos - kChunkFrame))
            return Header();
        const uchar *chunk = data + pos;
        const int whole = int(length) + kChunkFrame;
        pos += whole;
        if (first) {
            // The decoder reads the picture's size and samples from IHDR, which comes
            // first and once.
            if (!chunkIs(chunk, "IHDR") || length != 13)
                return Header();
            const quint32 width = be32(chunk + 8);
            const quint32 height = be32(chunk + 12);
            const int depth = chunk[16];
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return Header();
            // Qt keeps 16-bit samples in 16 bits: four of them at most a pixel.
            header.size = QSize(int(width), int(height));
            header.bytesPerPixel = depth == 16 ? 8 : 4;
            pixelBits = pngPixelBits(depth, chunk[17]);
            if (pixelBits == 0)
                return Header();
            interlaced = chunk[20] != 0;
            first = false;
        } else if (chunkIs(chunk, "IHDR")) {
            return Header();
        } else if (chunkIs(chunk, "IEND")) {
            break;
        } else if (chunkIs(chunk, "IDAT")) {
            idat.emplace_back(chunk + 8, int(length));
        } else if (chunkIs(chunk, "PLTE") || chunkIs(chunk, "tRNS")) {
            // The palette and the transparency count before the image data, once each:
            // libpng refuses a second palette, and warns of a second transparency or one
            // after the image data and passes over it, a line in the log and a pass
            // through its chunk code each (300,000 of them took 6 s and 20 MB of log).
            // Encoders write each once, before the image data; the first is the one
            // libpng uses, and no other is handed on.
            bool &seen = chunkIs(chunk, "PLTE") ? paletteSeen : transparencySeen;
            const bool use = idat.empty() && !seen;
            seen = true;
            if (!use)
                continue;
        } else {
            // Text, profiles and the rest: no part of the picture, and some the decoder
            // inflates to megabytes each, which Qt then keeps beside the image.
            continue;
        }
        // Handed on whole, its CRC with it.
        kept.append(reinterpret_cast<const char *>(chunk), whole);
    }
    if (first)
        return Header();
    // Inflated only for a picture the bounds let through by its size: its rows are then
    // some 16 MiB at most, the work of decoding it.
    if (BoundedPicture::fits(header.size) && header.pixels() * header.bytesPerPixel <= BoundedPicture::kMaxBytes) {
        header.rowBytes = pngRowBytes(header.size.width(), header.size.height(), pixelBits, interlaced);
        header.inflatedBytes = inflatedBytes(idat, header.rowBytes);
    }
    kept.append(kPngEnd, kPngEndSize);
    header.format = BoundedPicture::Format::Png;
    header.decoderBytes = kept;
    return header;
}

} // namespace

BoundedPicture::Header BoundedPicture::readHeader(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArray::fromRawData(kPngSignature, kPngSignatureSize)))
        return readPng(bytes);
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == kSoi)
        return readJpeg(bytes);
    return Header();
}
