/*
 * Loads a recorded clip into memory once, cuts it into units (a picture with its parameter sets,
 * or a fixed block of sound) and hands out GStreamer buffers that point into those bytes. Loading
 * finds the units by their delimiters, notes where the slices begin and which units are key
 * frames, and reads the display order from a side file if there is one. After that the clip is
 * shared as const, and each wrapped memory keeps it alive. A picture's send time is spliced in as
 * an SEI ahead of its first slice.
 */
#include "MediaClip.h"

#include "SendTimeSei.h"

#include <QFile>

#include <atomic>
#include <utility>

namespace {

// Offsets of the NAL units behind each start code (00 00 01 or 00 00 00 01), with the
// offset of the start code itself.
struct Nal
{
    int start; // first byte of the start code
    int header; // first byte of the NAL header
};

// Searching for the three-byte form finds both kinds of start code; a zero just before it is
// counted as part of the code. With 00 00 00 01 at offset 10 the match is at 11, giving start 10
// and header 14.
std::vector<Nal> splitNals(const QByteArray &data)
{
    std::vector<Nal> nals;
    const auto *d = reinterpret_cast<const unsigned char *>(data.constData());
    const int n = data.size();
    for (int i = 0; i + 3 <= n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            const int start = i > 0 && d[i - 1] == 0 ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 2;
        }
    }
    return nals;
}

// H.264 keeps the type in the low five bits of its header byte, H.265 in the six bits after the
// top one: 0x65 gives 5 and 0x26 gives 19, both key slices.
int nalType(MediaClip::Codec codec, unsigned char header)
{
    return codec == MediaClip::Codec::H264 ? (header & 0x1f) : ((header >> 1) & 0x3f);
}

bool isDelimiter(MediaClip::Codec codec, int type)
{
    return codec == MediaClip::Codec::H264 ? type == 9 : type == 35;
}

bool isSlice(MediaClip::Codec codec, int type)
{
    return codec == MediaClip::Codec::H264 ? (type >= 1 && type <= 5) : type < 32;
}

bool isKeySlice(MediaClip::Codec codec, int type)
{
    return codec == MediaClip::Codec::H264 ? type == 5 : (type >= 16 && type <= 21);
}

// What a wrapped memory holds: the clip, alive until the memory is freed. GStreamer
// frees it on whichever streaming thread drops the last reference, after handing the
// buffer over through queues locked with GLib's own futexes, which a race checker does
// not see; the flag is a hand-over from the making thread to the freeing one that it
// does see.
struct ClipHold
{
    explicit ClipHold(std::shared_ptr<const MediaClip> held) : clip(std::move(held))
    {
        made.store(true, std::memory_order_release);
    }
    std::shared_ptr<const MediaClip> clip;
    std::atomic<bool> made{false};
};

void releaseClip(gpointer data)
{
    auto *hold = static_cast<ClipHold *>(data);
    // The value is not needed; the acquire load pairs with the release store in the constructor.
    hold->made.load(std::memory_order_acquire);
    delete hold;
}

} // namespace

std::shared_ptr<const MediaClip> MediaClip::load(const QString &path, Codec codec, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the media clip %1").arg(path);
        return nullptr;
    }
    std::shared_ptr<MediaClip> clip(new MediaClip(codec));
    clip->m_data = file.readAll();
    if (codec == Codec::G711U) {
        // A tail shorter than a block is dropped. Blocks are marked as key so that sound passes
        // the first-unit check below.
        for (int off = 0; off + kAudioBlockBytes <= clip->m_data.size(); off += kAudioBlockBytes)
            clip->m_units.push_back({off, kAudioBlockBytes, 0, true});
    } else {
        const auto *d = reinterpret_cast<const unsigned char *>(clip->m_data.constData());
        const std::vector<Nal> nals = splitNals(clip->m_data);
        Unit current;
        bool open = false;
        bool haveVcl = false;
        for (const Nal &nal : nals) {
            const int type = nalType(codec, d[nal.header]);
            if (isDelimiter(codec, type)) {
                // A unit's size is known only when the next delimiter turns up; the last unit is
                // closed after the loop. NAL units ahead of the first delimiter belong to no unit,
                // and a stream without delimiters yields none.
                if (open) {
                    current.size = nal.start - current.offset;
                    clip->m_units.push_back(current);
                }
                current = Unit{nal.start, 0, 0, false};
                open = true;
                haveVcl = false;
                continue;
            }
            if (open && isSlice(codec, type)) {
                // Only the first slice sets the offset, since a picture may have several. It stays
                // 0 for a unit without slices, which buffer() relies on.
                if (!haveVcl)
                    current.vclOffset = nal.start - current.offset;
                haveVcl = true;
                current.key = current.key || isKeySlice(codec, type);
            }
        }
        if (open) {
            current.size = clip->m_data.size() - current.offset;
            clip->m_units.push_back(current);
        }
    }
    if (clip->m_units.empty() || !clip->m_units.front().key) {
        *error = QStringLiteral("the media clip %1 holds no picture or does not begin with a key frame").arg(path);
        return nullptr;
    }
    if (clip->isVideo() && !clip->readPresentation(path + QStringLiteral(".packets"), error))
        return nullptr;
    return clip;
}

bool MediaClip::readPresentation(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return true; // no B-frames: shown in the order decoded
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the presentation times %1").arg(path);
        return false;
    }
    std::vector<qint64> pts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        bool ok = false;
        // The third comma-separated field is the time, counted in pictures; a shorter line yields
        // an empty field and fails the conversion.
        const qint64 value = fields.value(2).trimmed().toLongLong(&ok);
        if (!ok) {
            *error = QStringLiteral("%1: a line without a presentation time").arg(path);
            return false;
        }
        pts.push_back(value);
    }
    // Lines are matched to units by position, in decode order, so the counts must agree. Times 0,
    // 3, 1, 2 give reorder values 0, 2, -1, -1: the second picture is shown two places later than
    // it is decoded, the next two one place earlier.
    if (pts.size() != m_units.size()) {
        *error = QStringLiteral("%1 names %2 pictures, the clip holds %3").arg(path).arg(pts.size()).arg(m_units.size());
        return false;
    }
    // Counted from the first picture, a key frame shown first.
    for (size_t i = 0; i < pts.size(); ++i)
        m_units[i].reorder = int(pts[i] - pts.front() - qint64(i));
    return true;
}

// With key frames at 0 and 50, index 73 gives 50 and index 49 gives 0. Falling back to 0 is valid
// because load() refuses a clip that does not begin with a key frame.
int MediaClip::keyAtOrBefore(int index) const
{
    for (int i = index; i > 0; --i) {
        if (m_units[size_t(i)].key)
            return i;
    }
    return 0;
}

QByteArray MediaClip::sendTimeSei(Codec codec, qint64 sendTimeUs)
{
    // The explicit lengths are needed because the literals contain zero bytes. The NAL header is
    // one byte in H.264 and two in H.265.
    QByteArray sei = codec == Codec::H264 ? QByteArray("\x00\x00\x00\x01\x06", 5) : QByteArray("\x00\x00\x00\x01\x4e\x01", 6);
    sei.append(char(5)); // user data unregistered
    // The size is a single byte fixed in advance, so the time must fit in kDigits hex digits;
    // shorter ones are padded with zeros.
    sei.append(char(sizeof SendTimeSei::kUuid + SendTimeSei::kDigits));
    sei.append(reinterpret_cast<const char *>(SendTimeSei::kUuid), sizeof SendTimeSei::kUuid);
    sei.append(QByteArray::number(sendTimeUs, 16).rightJustified(SendTimeSei::kDigits, '0'));
    sei.append(char(0x80)); // RBSP trailing bits
    return sei;
}

GstBuffer *MediaClip::buffer(int index, qint64 sendTimeUs, bool slices) const
{
    const Unit &u = m_units[size_t(index)];
    auto wrap = [this](int offset, int size) {
        // The memory stays the clip's: the buffer holds the clip alive until it is freed.
        auto *keep = new ClipHold(shared_from_this());
        return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY,
                                      const_cast<char *>(m_data.constData()), size_t(m_data.size()),
                                      size_t(offset), size_t(size), keep, releaseClip);
    };
    GstBuffer *buffer = gst_buffer_new();
    // A unit without a slice offset cannot be cut and goes out whole, even when slices are not
    // wanted.
    const bool cut = !slices && isVideo() && u.vclOffset > 0;
    // Sound, a negative send time or a picture without slices needs no splitting, so one memory
    // covers the unit.
    if ((sendTimeUs < 0 || !isVideo() || u.vclOffset <= 0) && !cut) {
        gst_buffer_append_memory(buffer, wrap(u.offset, u.size));
        return buffer;
    }
    gst_buffer_append_memory(buffer, wrap(u.offset, u.vclOffset));
    if (sendTimeUs >= 0) {
        const QByteArray sei = sendTimeSei(m_codec, sendTimeUs);
        // The SEI is a local array that ends with this call, so the buffer gets its own copy,
        // released with g_free.
        gpointer seiCopy = g_memdup2(sei.constData(), gsize(sei.size()));
        gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GstMemoryFlags(0), seiCopy, size_t(sei.size()), 0,
                                                                size_t(sei.size()), seiCopy, g_free));
    }
    if (!cut)
        gst_buffer_append_memory(buffer, wrap(u.offset + u.vclOffset, u.size - u.vclOffset));
    return buffer;
}
