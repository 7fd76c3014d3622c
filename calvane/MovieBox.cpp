#include "MovieBox.h"

#include "Boxes.h"
#include "FragmentIndex.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace calvane {

namespace {

// Fields of the three boxes that carry a duration (mvhd, tkhd, mdhd): version and flags,
// creation and modification times (32 or 64 bits), fields of fixed size, the duration (32
// or 64 bits), the rest unchanged.
struct TimedHeader
{
    uint8_t version = 0;
    uint32_t flags = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint32_t fixed[2] = {};
    int fixedCount = 0;
    uint64_t duration = 0;
    const uint8_t *rest = nullptr;
    size_t restSize = 0;
};

bool readTimedHeader(const uint8_t *data, const Box &box, TimedHeader *h)
{
    ByteReader r(data + box.contentBegin, box.end - box.contentBegin);
    h->version = r.u8();
    h->flags = r.u24();
    const bool wide = h->version == 1;
    h->created = wide ? r.u64() : r.u32();
    h->modified = wide ? r.u64() : r.u32();
    // mvhd and mdhd: the time scale; tkhd: the track id and a reserved word.
    h->fixedCount = box.type == boxType("tkhd") ? 2 : 1;
    for (int i = 0; i < h->fixedCount; ++i)
        h->fixed[i] = r.u32();
    h->duration = wide ? r.u64() : r.u32();
    if (r.failed() || h->version > 1)
        return false;
    h->rest = data + box.contentBegin + r.position();
    h->restSize = r.remaining();
    return true;
}

void writeTimedHeader(BoxWriter &out, uint32_t type, const TimedHeader &h, uint64_t duration)
{
    const uint64_t max32 = std::numeric_limits<uint32_t>::max();
    const bool wide = h.created > max32 || h.modified > max32 || duration > max32;
    const size_t box = out.openFull(type, wide ? 1 : 0, h.flags);
    if (wide) {
        out.u64(h.created);
        out.u64(h.modified);
    } else {
        out.u32(static_cast<uint32_t>(h.created));
        out.u32(static_cast<uint32_t>(h.modified));
    }
    for (int i = 0; i < h.fixedCount; ++i)
        out.u32(h.fixed[i]);
    if (wide)
        out.u64(duration);
    else
        out.u32(static_cast<uint32_t>(duration));
    out.append(h.rest, h.restSize);
    out.close(box);
}

// Copies a box unchanged.
void copyBox(BoxWriter &out, const uint8_t *data, const Box &box)
{
    out.append(data + box.begin, box.end - box.begin);
}

// What a track needs beyond its sample table: where it starts and how long it plays, in
// the movie's time scale.
struct TrackTimes
{
    const SampleTable *table = nullptr;
    uint32_t timescale = 0;
    uint64_t start = 0;    // movie ticks before the track's first sample
    uint64_t duration = 0; // movie ticks of its samples
    int64_t mediaStart = 0; // media ticks where its presentation begins (composition lead)
};

class Builder
{
public:
    explicit Builder(const FragmentIndex &index) : m_index(index), m_data(index.movie().data()) {}

    bool build(std::vector<uint8_t> *result);

private:
    bool trackTimes(const Box &trak, TrackTimes *times) const;
    bool writeTrack(const Box &trak, const TrackTimes &times);
    bool writeMedia(const Box &mdia, const TrackTimes &times);
    bool writeMediaInformation(const Box &minf, const TrackTimes &times);
    void writeEdits(const TrackTimes &times);

    const FragmentIndex &m_index;
    const uint8_t *m_data;
    uint32_t m_movieTimescale = 0;
    BoxWriter m_out;
};

bool Builder::build(std::vector<uint8_t> *result)
{
    Box moov, mvhd;
    if (!readBox(m_data, 0, m_index.movie().size(), &moov) || !findChild(m_data, moov, boxType("mvhd"), &mvhd))
        return false;
    TimedHeader movieHeader;
    if (!readTimedHeader(m_data, mvhd, &movieHeader) || movieHeader.fixed[0] == 0)
        return false;
    m_movieTimescale = movieHeader.fixed[0];

    // The movie lasts as long as its longest track, from the first picture on.
    uint64_t movieDuration = 0;
    bool anySamples = false;
    const bool timed = forEachBox(m_data, moov.contentBegin, moov.end, [&](const Box &child) {
        if (child.type != boxType("trak"))
            return true;
        TrackTimes times;
        if (!trackTimes(child, &times))
            return false;
        if (times.table->sampleCount() > 0) {
            anySamples = true;
            movieDuration = std::max(movieDuration, times.start + times.duration);
        }
        return true;
    });
    if (!timed || !anySamples)
        return false;

    const size_t box = m_out.open(boxType("moov"));
    const bool written = forEachBox(m_data, moov.contentBegin, moov.end, [&](const Box &child) {
        if (child.type == boxType("mvhd")) {
            writeTimedHeader(m_out, child.type, movieHeader, movieDuration);
        } else if (child.type == boxType("trak")) {
            TrackTimes times;
            trackTimes(child, &times);
            // A track without samples (a camera without sound) is left out, as a
            // regular file would have it.
            if (times.table->sampleCount() > 0 && !writeTrack(child, times))
                return false;
        } else if (child.type != boxType("mvex")) {
            copyBox(m_out, m_data, child);
        }
        return true;
    });
    if (!written)
        return false;
    m_out.close(box);
    if (m_out.size() > std::numeric_limits<uint32_t>::max())
        return false;
    result->swap(m_out.bytes());
    return true;
}

bool Builder::trackTimes(const Box &trak, TrackTimes *times) const
{
    Box tkhd, mdia, mdhd;
    TimedHeader trackHeader, mediaHeader;
    if (!findChild(m_data, trak, boxType("tkhd"), &tkhd) || !readTimedHeader(m_data, tkhd, &trackHeader)
        || !findChild(m_data, trak, boxType("mdia"), &mdia) || !findChild(m_data, mdia, boxType("mdhd"), &mdhd)
        || !readTimedHeader(m_data, mdhd, &mediaHeader) || mediaHeader.fixed[0] == 0)
        return false;
    times->table = m_index.table(trackHeader.fixed[0]);
    if (!times->table)
        return false;
    times->timescale = mediaHeader.fixed[0];
    // The fragments place a sample's presentation at its decode time (from the track's
    // first sample, `first`) and composition offset, less where the header's edit begins
    // the track (`begins`); the finished file's tables count decode times from its first
    // sample and raise every composition offset by `shift`. The same presentation takes
    // an empty edit (a track that sets in later, such as sound) or an edit beginning that
    // far into the media (pictures with a composition lead, or shown from a later time
    // than their key frame).
    const uint32_t id = trackHeader.fixed[0];
    const int64_t first = times->table->start();
    const int64_t begins = m_index.mediaStart(id);
    const int64_t shift = times->table->compositionShift();
    //
    // A track shown from a time between two of its pictures begins behind an empty edit
    // up to the first shown (`gap`), its media edit at that picture: FFmpeg presents the
    // first picture a regular file's edit shows at time 0 whatever the edit says, which
    // would put every picture that much ahead of the sound. The fragments' edit begins at
    // the time itself, which FFmpeg keeps.
    const int64_t gap = m_index.firstShown(id) - m_index.shownFrom(id);
    const int64_t delay = first - shift - begins;
    // The media before the time the file shows from is kept (later pictures refer to it)
    // but plays no part in how long the track shows. A track with samples shows some of
    // them: the writer keeps a file whose pictures all present before that time empty.
    const int64_t hidden = std::max<int64_t>(0, m_index.shownFrom(id) + gap - first);
    const int64_t shown = times->table->sampleCount() > 0 ? times->table->duration() - hidden : 0;
    if (times->table->sampleCount() > 0 && shown <= 0)
        return false;
    times->mediaStart = std::max<int64_t>(0, -delay) + gap;
    const AVRational media{1, static_cast<int>(std::min<uint32_t>(times->timescale, INT32_MAX))};
    const AVRational movie{1, static_cast<int>(std::min<uint32_t>(m_movieTimescale, INT32_MAX))};
    times->start = static_cast<uint64_t>(av_rescale_q(std::max<int64_t>(0, delay) + gap, media, movie));
    times->duration = static_cast<uint64_t>(av_rescale_q(shown, media, movie));
    return true;
}

bool Builder::writeTrack(const Box &trak, const TrackTimes &times)
{
    const size_t box = m_out.open(boxType("trak"));
    const bool written = forEachBox(m_data, trak.contentBegin, trak.end, [&](const Box &child) {
        if (child.type == boxType("tkhd")) {
            TimedHeader header;
            readTimedHeader(m_data, child, &header);
            writeTimedHeader(m_out, child.type, header, times.start + times.duration);
            writeEdits(times);
        } else if (child.type == boxType("mdia")) {
            return writeMedia(child, times);
        } else if (child.type != boxType("edts")) {
            copyBox(m_out, m_data, child);
        }
        return true;
    });
    m_out.close(box);
    return written;
}

void Builder::writeEdits(const TrackTimes &times)
{
    // Samples are placed from the start of their track; a track whose first sample came
    // after the first picture (sound that set in later) waits for it behind an empty edit.
    // Pictures that present other than they decode carry a lead in their composition
    // offsets, which the edit skips: the presentation begins at the first picture.
    if (times.start == 0 && times.mediaStart == 0)
        return;
    const uint64_t max32 = std::numeric_limits<uint32_t>::max();
    const bool wide = times.start > max32 || times.duration > max32 || uint64_t(times.mediaStart) > max32 / 2;
    const size_t edts = m_out.open(boxType("edts"));
    const size_t elst = m_out.openFull(boxType("elst"), wide ? 1 : 0, 0);
    m_out.u32(times.start > 0 ? 2 : 1);
    auto entry = [&](uint64_t duration, int64_t mediaTime) {
        if (wide) {
            m_out.u64(duration);
            m_out.u64(static_cast<uint64_t>(mediaTime));
        } else {
            m_out.u32(static_cast<uint32_t>(duration));
            m_out.u32(static_cast<uint32_t>(mediaTime));
        }
        m_out.u32(0x00010000); // rate 1.0
    };
    if (times.start > 0)
        entry(times.start, -1);
    entry(times.duration, times.mediaStart);
    m_out.close(elst);
    m_out.close(edts);
}

bool Builder::writeMedia(const Box &mdia, const TrackTimes &times)
{
    const size_t box = m_out.open(boxType("mdia"));
    const bool written = forEachBox(m_data, mdia.contentBegin, mdia.end, [&](const Box &child) {
        if (child.type == boxType("mdhd")) {
            TimedHeader header;
            readTimedHeader(m_data, child, &header);
            writeTimedHeader(m_out, child.type, header, static_cast<uint64_t>(times.table->duration()));
        } else if (child.type == boxType("minf")) {
            return writeMediaInformation(child, times);
        } else {
            copyBox(m_out, m_data, child);
        }
        return true;
    });
    m_out.close(box);
    return written;
}

bool Builder::writeMediaInformation(const Box &minf, const TrackTimes &times)
{
    const size_t box = m_out.open(boxType("minf"));
    const bool written = forEachBox(m_data, minf.contentBegin, minf.end, [&](const Box &child) {
        if (child.type != boxType("stbl")) {
            copyBox(m_out, m_data, child);
            return true;
        }
        // The sample descriptions stay as the muxer wrote them; the tables are the
        // index's.
        Box stsd;
        if (!findChild(m_data, child, boxType("stsd"), &stsd))
            return false;
        const size_t stbl = m_out.open(boxType("stbl"));
        copyBox(m_out, m_data, stsd);
        times.table->writeBoxes(m_out);
        m_out.close(stbl);
        return true;
    });
    m_out.close(box);
    return written;
}

uint32_t trackIdOf(const uint8_t *data, const Box &trak)
{
    Box tkhd;
    if (!findChild(data, trak, boxType("tkhd"), &tkhd))
        return 0;
    ByteReader r(data + tkhd.contentBegin, tkhd.end - tkhd.contentBegin);
    const uint8_t version = r.u8();
    r.skip(3 + (version == 1 ? 16 : 8));
    const uint32_t id = r.u32();
    return r.failed() ? 0 : id;
}

} // namespace

std::vector<uint8_t> withPresentationStarts(const std::vector<uint8_t> &header,
                                            const std::vector<PresentationStart> &starts)
{
    bool any = false;
    for (const PresentationStart &start : starts) {
        if (start.mediaTime < 0)
            return {};
        any = any || start.mediaTime > 0;
    }
    if (!any)
        return header;
    auto startOf = [&starts](uint32_t trackId) {
        for (const PresentationStart &start : starts)
            if (start.trackId == trackId)
                return start.mediaTime;
        return int64_t(0);
    };
    const uint8_t *data = header.data();
    BoxWriter out;
    size_t placed = 0;
    size_t wanted = 0;
    for (const PresentationStart &start : starts)
        wanted += start.mediaTime > 0 ? 1 : 0;
    const bool read = forEachBox(data, 0, header.size(), [&](const Box &top) {
        if (top.type != boxType("moov")) {
            copyBox(out, data, top);
            return true;
        }
        const size_t moov = out.open(top.type);
        const bool children = forEachBox(data, top.contentBegin, top.end, [&](const Box &child) {
            const int64_t mediaTime = child.type == boxType("trak") ? startOf(trackIdOf(data, child)) : 0;
            if (mediaTime == 0) {
                copyBox(out, data, child);
                return true;
            }
            const size_t trak = out.open(child.type);
            const bool parts = forEachBox(data, child.contentBegin, child.end, [&](const Box &part) {
                if (part.type == boxType("edts"))
                    return true; // replaced by the one below
                copyBox(out, data, part);
                if (part.type == boxType("tkhd")) {
                    // One edit: the whole media from its start on (a duration of 0, as the
                    // fragments that follow are not known yet). A start past 31 bits (hours
                    // of pictures hidden) takes the wide form.
                    const bool wide = mediaTime > std::numeric_limits<int32_t>::max();
                    const size_t edts = out.open(boxType("edts"));
                    const size_t elst = out.openFull(boxType("elst"), wide ? 1 : 0, 0);
                    out.u32(1);
                    if (wide) {
                        out.u64(0);
                        out.u64(static_cast<uint64_t>(mediaTime));
                    } else {
                        out.u32(0);
                        out.u32(static_cast<uint32_t>(mediaTime));
                    }
                    out.u32(0x00010000); // rate 1.0
                    out.close(elst);
                    out.close(edts);
                    ++placed;
                }
                return true;
            });
            out.close(trak);
            return parts;
        });
        out.close(moov);
        return children;
    });
    if (!read || placed != wanted)
        return {};
    return std::move(out.bytes());
}

std::vector<uint8_t> regularMovieBox(const FragmentIndex &index)
{
    std::vector<uint8_t> result;
    if (!index.usable() || index.movie().empty())
        return {};
    Builder builder(index);
    if (!builder.build(&result))
        return {};
    return result;
}

} // namespace calvane
