#pragma once

// Pictures for the tests of what the client decodes from devices: a JPEG whose header
// claims any size while its data is a few hundred bytes, pictures whose decoding costs
// far more than their headers say (a GIF whose screen is larger than its frame, an ICO
// or CUR whose directory is smaller than the PNG it holds, a progressive JPEG of
// thousands of scans, a PNG of inflating texts), pictures hiding what their decoder would
// run or warn about, readers of the streams a decoder is handed, and a meter of the
// largest block the process allocated while it watched.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QtGlobal>

#include <atomic>
#include <cstddef>

namespace pictureclaims {

// A baseline JPEG of three components claiming width x height: quantisation table, frame
// and scan headers as a camera writes them, then a little entropy-coded data and the end
// marker (the decoder uses the standard Huffman tables, and makes up what is missing).
// 220 bytes whatever it claims.
inline QByteArray jpegClaiming(int width, int height)
{
    QByteArray out;
    auto u8 = [&out](int v) { out.append(char(v & 0xff)); };
    auto u16 = [&](int v) {
        u8(v >> 8);
        u8(v);
    };
    u16(0xffd8); // start of image
    u16(0xffe0); // JFIF
    u16(16);
    out.append("JFIF", 5);
    u16(0x0101);
    u8(0);
    u16(1);
    u16(1);
    u8(0);
    u8(0);
    u16(0xffdb); // one quantisation table, all ones
    u16(67);
    u8(0);
    for (int i = 0; i < 64; ++i)
        u8(1);
    u16(0xffc0); // baseline frame: 8 bits, the claimed size, three components on table 0
    u16(17);
    u8(8);
    u16(height);
    u16(width);
    u8(3);
    for (int c = 1; c <= 3; ++c) {
        u8(c);
        u8(0x11);
        u8(0);
    }
    u16(0xffda); // scan of the three components
    u16(12);
    u8(3);
    for (int c = 1; c <= 3; ++c) {
        u8(c);
        u8(0x00);
    }
    u8(0);
    u8(63);
    u8(0);
    while (out.size() < 218)
        u8(0x55);
    u16(0xffd9); // end of image
    return out;
}

namespace detail {

inline void be16(QByteArray *out, int v)
{
    out->append(char((v >> 8) & 0xff));
    out->append(char(v & 0xff));
}

inline void be32(QByteArray *out, quint32 v)
{
    be16(out, int(v >> 16));
    be16(out, int(v & 0xffff));
}

inline void le16(QByteArray *out, int v)
{
    out->append(char(v & 0xff));
    out->append(char((v >> 8) & 0xff));
}

inline void le32(QByteArray *out, quint32 v)
{
    le16(out, int(v & 0xffff));
    le16(out, int(v >> 16));
}

} // namespace detail

// The CRC of a PNG chunk (over its type and data).
inline quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk of that type and data, its CRC made to match.
inline QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    detail::be32(&out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    detail::be32(&out, crc32(typed));
    return out;
}

// A white grey PNG of that size, as Qt writes one: some 16 KB at 4096 x 4096.
inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The PNG with `count` compressed text chunks after its header, each of which libpng
// inflates to `inflated` bytes (it takes up to 8 MB a text) and Qt keeps as a text of the
// image: a few kilobytes a chunk.
inline QByteArray pngWithTexts(const QByteArray &picture, int count, int inflated)
{
    const QByteArray compressed = qCompress(QByteArray(inflated, 'a'), 9).mid(4); // the zlib stream
    const QByteArray text = pngChunk("zTXt", QByteArray("Comment", 8) + char(0) + compressed);
    constexpr int kAfterHeader = 8 + 25; // signature, IHDR
    QByteArray out = picture.left(kAfterHeader);
    for (int i = 0; i < count; ++i)
        out += text;
    return out + picture.mid(kAfterHeader);
}

// A GIF whose logical screen is screenWidth x screenHeight around one frame of
// frameWidth x frameHeight (two colours, no pixel data to speak of): 35 bytes. Qt's reader
// tells the frame's size and decodes into a picture of the screen's.
inline QByteArray gifClaiming(int screenWidth, int screenHeight, int frameWidth, int frameHeight)
{
    QByteArray out("GIF89a");
    detail::le16(&out, screenWidth);
    detail::le16(&out, screenHeight);
    out.append(char(0x80)); // a global colour table of two colours
    out.append(char(0));
    out.append(char(0));
    out.append(QByteArray("\x00\x00\x00\xff\xff\xff", 6));
    out.append(char(0x2c)); // the frame at (0, 0)
    detail::le16(&out, 0);
    detail::le16(&out, 0);
    detail::le16(&out, frameWidth);
    detail::le16(&out, frameHeight);
    out.append(char(0));
    out.append(char(2)); // LZW code size, then one block: a clear code and the end code
    out.append(char(2));
    out.append(char(0x4c));
    out.append(char(0x01));
    out.append(char(0));
    out.append(char(0x3b)); // trailer
    return out;
}

// An ICO (or a CUR) whose one directory entry says 256 x 256 and holds the PNG.
inline QByteArray iconHolding(const QByteArray &picture, bool cursor)
{
    QByteArray out;
    detail::le16(&out, 0);
    detail::le16(&out, cursor ? 2 : 1);
    detail::le16(&out, 1);
    out.append(QByteArray(4, '\0')); // 256 x 256 (0 each), no palette
    detail::le16(&out, cursor ? 0 : 1); // planes, or the hot spot's x
    detail::le16(&out, cursor ? 0 : 32); // bits a pixel, or the hot spot's y
    detail::le32(&out, quint32(picture.size()));
    detail::le32(&out, 6 + 16);
    return out + picture;
}

// A progressive grey JPEG of width x height with `scans` scans: the DC scan, then AC
// scans of the same band, each a few bytes. Its Huffman tables hold one code each (no
// difference, end of block), so that the little data there is decodes, and the decoder
// makes up the rest as ends of blocks: every scan passes over each of the picture's
// blocks. 11 bytes a scan.
inline QByteArray jpegOfScans(int width, int height, int scans)
{
    QByteArray out;
    detail::be16(&out, 0xffd8);
    detail::be16(&out, 0xffdb); // a quantisation table, all ones
    detail::be16(&out, 67);
    out.append(char(0));
    out.append(QByteArray(64, char(1)));
    detail::be16(&out, 0xffc2); // progressive frame, one component
    detail::be16(&out, 11);
    out.append(char(8));
    detail::be16(&out, height);
    detail::be16(&out, width);
    out.append(char(1));
    out.append(char(1));
    out.append(char(0x11));
    out.append(char(0));
    detail::be16(&out, 0xffc4); // DC table 0 and AC table 0, one code of one bit each: 0
    detail::be16(&out, 2 + 2 * 17 + 2);
    for (int tableClass = 0; tableClass < 2; ++tableClass) {
        out.append(char(tableClass << 4));
        out.append(char(1));
        out.append(QByteArray(15, '\0'));
        out.append(char(0));
    }
    for (int i = 0; i < scans; ++i) {
        detail::be16(&out, 0xffda);
        detail::be16(&out, 8);
        out.append(char(1));
        out.append(char(1));
        out.append(char(0));
        out.append(char(i == 0 ? 0 : 1)); // the DC band first, then the AC band
        out.append(char(i == 0 ? 0 : 63));
        out.append(char(0));
        out.append(char(0)); // a byte of data
    }
    detail::be16(&out, 0xffd9);
    return out;
}

// The JPEG with another JPEG (a thumbnail, as in Exif) inside an application segment
// before its own frame.
inline QByteArray jpegWithThumbnail(const QByteArray &picture, const QByteArray &thumbnail)
{
    QByteArray out = picture.left(2);
    detail::be16(&out, 0xffe1);
    detail::be16(&out, 2 + 6 + thumbnail.size());
    out.append("Exif\0\0", 6);
    out += thumbnail;
    return out + picture.mid(2);
}

// The JPEG (one that ends in its end marker) with `scans` scans and `comments` comments
// hidden after its last scan's data, each behind a segment the decoder is not handed: a
// fill byte, then an empty comment ("FF FF FE 00 02"), then a marker code and what
// follows it without their 0xFF. Walked as the decoder walks them, the bytes after each
// comment are no marker; handed on with the fill byte kept and the comment cut out, they
// are. The scans are AC scans of component 1 on table 0, as jpegOfScans writes them, a
// byte of data each; the comments a byte each.
inline QByteArray jpegHidingBehindFill(const QByteArray &picture, int scans, int comments)
{
    const QByteArray behind = QByteArray::fromHex("fffffe0002");
    QByteArray hidden;
    for (int i = 0; i < scans; ++i)
        hidden += behind + QByteArray::fromHex("da0008010100013f0000");
    for (int i = 0; i < comments; ++i)
        hidden += behind + QByteArray::fromHex("fe000361");
    return picture.chopped(2) + hidden + picture.right(2);
}

// An 8-bit palette PNG of that size in four colours (each pixel the colour (x + y) % 4),
// with `beforeData` (whole chunks: a tRNS, say) between its palette and its image data
// and `afterData` between its image data and its end.
inline QByteArray palettePng(int width, int height, const QByteArray &beforeData,
                             const QByteArray &afterData = QByteArray())
{
    QByteArray header;
    detail::be32(&header, quint32(width));
    detail::be32(&header, quint32(height));
    header.append(char(8));
    header.append(char(3));
    header.append(QByteArray(3, '\0')); // deflate, adaptive filters, not interlaced
    const QByteArray palette = QByteArray::fromHex("ff000000ff000000ffffffff");
    QByteArray rows;
    for (int y = 0; y < height; ++y) {
        rows.append(char(0)); // no filter
        for (int x = 0; x < width; ++x)
            rows.append(char((x + y) % 4));
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("PLTE", palette) + beforeData
           + pngChunk("IDAT", qCompress(rows, 9).mid(4)) + afterData + pngChunk("IEND", QByteArray());
}

// The scans of a JPEG stream that holds nothing but its start marker, segments back to
// back, each scan's entropy-coded data (stuffed bytes and restart markers in it) and its
// end marker: a decoder reading it runs these scans and no others. -1 for any other
// stream: a fill byte before a marker, a byte between segments, a comment or metadata
// other than JFIF's and Adobe's, a marker of no segment outside a scan's data, anything
// after the end marker, or no end marker.
inline int jpegScansHanded(const QByteArray &stream)
{
    const auto *p = reinterpret_cast<const uchar *>(stream.constData());
    const int size = stream.size();
    if (size < 4 || p[0] != 0xff || p[1] != 0xd8)
        return -1;
    int scans = 0;
    int pos = 2;
    for (;;) {
        if (size - pos < 2 || p[pos] != 0xff)
            return -1;
        const int code = p[pos + 1];
        pos += 2;
        if (code == 0xd9)
            return pos == size ? scans : -1;
        const bool metadata = code == 0xfe || (code > 0xe0 && code <= 0xef && code != 0xee);
        if (code < 0xc0 || code == 0xff || (code >= 0xd0 && code <= 0xd8) || metadata || size - pos < 2)
            return -1;
        const int length = (p[pos] << 8) | p[pos + 1];
        if (length < 2 || length > size - pos)
            return -1;
        pos += length;
        if (code != 0xda)
            continue;
        ++scans;
        // The scan's data: a 0xFF in it is a data byte when 0x00 follows (fill bytes before
        // it change nothing), a restart marker, or the one byte before the next marker.
        for (;;) {
            while (pos < size && p[pos] != 0xff)
                ++pos;
            int run = 0;
            while (pos + run < size && p[pos + run] == 0xff)
                ++run;
            if (pos + run >= size)
                return -1;
            const int next = p[pos + run];
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7 && run == 1)) {
                pos += run + 1;
                continue;
            }
            if (run != 1)
                return -1;
            break;
        }
    }
}

// The types of the chunks of a PNG stream that holds nothing but its signature and whole
// chunks, up to and including IEND; empty for any other stream. *crcsRight tells whether
// every chunk's CRC matches its type and data, as libpng checks it.
inline QList<QByteArray> pngChunksHanded(const QByteArray &stream, bool *crcsRight = nullptr)
{
    if (crcsRight)
        *crcsRight = true;
    if (!stream.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return {};
    QList<QByteArray> types;
    for (int pos = 8; pos < stream.size();) {
        if (stream.size() - pos < 12)
            return {};
        const auto *p = reinterpret_cast<const uchar *>(stream.constData() + pos);
        const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        if (length > quint32(stream.size() - pos - 12))
            return {};
        const QByteArray typed = stream.mid(pos + 4, 4 + int(length));
        const auto *c = p + 8 + length;
        const quint32 crc = (quint32(c[0]) << 24) | (quint32(c[1]) << 16) | (quint32(c[2]) << 8) | c[3];
        if (crcsRight && crc != crc32(typed))
            *crcsRight = false;
        types << typed.left(4);
        pos += 12 + int(length);
        if (types.last() == "IEND")
            return pos == stream.size() ? types : QList<QByteArray>();
    }
    return {};
}

// The largest single block allocated while armed, seen through the sanitizer's
// allocation hooks; -1 in a build without them (nothing is measured there).
class LargestAllocation
{
public:
    LargestAllocation()
    {
        install();
        largest().store(0);
        armed().store(true);
    }
    ~LargestAllocation() { armed().store(false); }
    LargestAllocation(const LargestAllocation &) = delete;
    LargestAllocation &operator=(const LargestAllocation &) = delete;

    static bool available() { return kHooks; }
    qint64 bytes() const { return kHooks ? qint64(largest().load()) : -1; }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kHooks = true;
#else
    static constexpr bool kHooks = false;
#endif
    static std::atomic<bool> &armed()
    {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<std::size_t> &largest()
    {
        static std::atomic<std::size_t> most{0};
        return most;
    }
    static void onMalloc(const volatile void *, std::size_t size)
    {
        if (!armed().load(std::memory_order_relaxed))
            return;
        std::size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void *) {}
    static void install();
};

} // namespace pictureclaims

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header does not come with every compiler.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

inline void pictureclaims::LargestAllocation::install()
{
#if defined(__SANITIZE_ADDRESS__)
    // The runtime keeps a handful of hooks and never drops one: installed once.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
    Q_UNUSED(installed);
#endif
}
