#include "FragmentIndex.h"

#include "FragmentFlags.h"

#include <algorithm>
#include <cstring>

namespace calvane {

namespace {

// A fragment header or movie box larger than this is not what the writer makes.
constexpr uint64_t kMaxCollected = 16 * 1024 * 1024;
// More samples in one run than any fragment of a recording holds.
constexpr uint32_t kMaxRunSamples = 1 << 20;

using namespace fragmentflags;

} // namespace

void FragmentIndex::observe(uint64_t offset, const uint8_t *data, size_t size)
{
    if (m_lost)
        return;
    if (offset != m_pos) {
        m_lost = true; // a write before the end: the walk cannot know what changed
        return;
    }
    while (size > 0 && !m_lost) {
        if (m_inHeader) {
            // 8 header bytes, 16 when the size field says that a 64-bit size follows.
            const size_t n = std::min((wideHeader() ? 16 : 8) - m_headerLength, size);
            std::memcpy(m_header + m_headerLength, data, n);
            m_headerLength += n;
            m_pos += n;
            data += n;
            size -= n;
            if (m_headerLength == (wideHeader() ? 16u : 8u))
                headerComplete();
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_end - m_pos, size));
        if (m_collect)
            m_collected.insert(m_collected.end(), data, data + n);
        m_pos += n;
        data += n;
        size -= n;
        if (m_pos == m_end)
            boxComplete();
    }
}

bool FragmentIndex::wideHeader() const
{
    return m_headerLength >= 4 && m_header[0] == 0 && m_header[1] == 0 && m_header[2] == 0 && m_header[3] == 1;
}

void FragmentIndex::headerComplete()
{
    ByteReader reader(m_header, m_headerLength);
    uint64_t boxSize = reader.u32();
    m_type = reader.u32();
    if (boxSize == 1)
        boxSize = reader.u64();
    if (boxSize < m_headerLength || boxSize > UINT64_MAX - m_begin) {
        m_lost = true; // includes a size of 0, "up to the end of the file"
        return;
    }
    m_end = m_begin + boxSize;
    m_inHeader = false;
    m_collect = (m_type == boxType("moov") && m_movie.empty()) || m_type == boxType("moof");
    if (m_collect && boxSize > kMaxCollected) {
        m_usable = false;
        m_collect = false;
    }
    m_collected.clear();
    if (m_collect)
        m_collected.assign(m_header, m_header + m_headerLength);
    if (m_pos == m_end)
        boxComplete();
}

void FragmentIndex::boxComplete()
{
    if (m_collect && m_type == boxType("moov")) {
        m_movie.swap(m_collected);
        m_movieOffset = m_begin;
        if (!parseMovie())
            m_usable = false;
        m_completeEnd = m_end;
    } else if (m_collect && m_type == boxType("moof")) {
        if (m_fragmentPending)
            m_usable = false; // two fragment headers without data between them
        m_fragment.swap(m_collected);
        m_fragmentOffset = m_begin;
        m_fragmentPending = true;
    } else if (m_type == boxType("mdat") && m_fragmentPending) {
        if (m_usable && !indexFragment(m_begin + m_headerLength, m_end))
            m_usable = false;
        m_fragmentPending = false;
        m_completeEnd = m_end;
    }
    m_collected.clear();
    m_collect = false;
    m_begin = m_end;
    m_headerLength = 0;
    m_inHeader = true;
}

bool FragmentIndex::parseMovie()
{
    const uint8_t *data = m_movie.data();
    Box movie;
    if (!readBox(data, 0, m_movie.size(), &movie))
        return false;
    return forEachBox(data, movie.contentBegin, movie.end, [&](const Box &child) {
        if (child.type == boxType("trak")) {
            Box tkhd, mdia, hdlr, minf, stbl, stsd;
            if (!findChild(data, child, boxType("tkhd"), &tkhd)
                || !findChild(data, child, boxType("mdia"), &mdia)
                || !findChild(data, mdia, boxType("hdlr"), &hdlr)
                || !findChild(data, mdia, boxType("minf"), &minf)
                || !findChild(data, minf, boxType("stbl"), &stbl)
                || !findChild(data, stbl, boxType("stsd"), &stsd))
                return false;
            ByteReader header(data + tkhd.contentBegin, tkhd.end - tkhd.contentBegin);
            const uint8_t version = header.u8();
            header.skip(3 + (version == 1 ? 16 : 8));
            Track track;
            track.id = header.u32();
            ByteReader handler(data + hdlr.contentBegin, hdlr.end - hdlr.contentBegin);
            handler.skip(8); // version, flags, pre-defined
            const uint32_t handlerType = handler.u32();
            ByteReader entries(data + stsd.contentBegin, stsd.end - stsd.contentBegin);
            entries.skip(8); // version, flags, entry count
            entries.skip(4); // size of the first entry
            const uint32_t format = entries.u32();
            if (header.failed() || handler.failed() || entries.failed() || track.id == 0)
                return false;
            // G.711 holds one byte per sample: index it as samples, not as the blocks the
            // fragments happened to carry.
            const bool g711 = handlerType == boxType("soun") && (format == boxType("ulaw") || format == boxType("alaw"));
            track.table.reset(new SampleTable(g711 ? 1 : 0));
            // The writer's own edit: one entry, where the presentation begins in the media.
            Box edts, elst;
            if (findChild(data, child, boxType("edts"), &edts) && findChild(data, edts, boxType("elst"), &elst)) {
                ByteReader edit(data + elst.contentBegin, elst.end - elst.contentBegin);
                const bool wide = edit.u8() == 1;
                edit.skip(3);
                if (edit.u32() != 1)
                    return false;
                edit.skip(wide ? 8 : 4); // the duration
                track.mediaStart = wide ? static_cast<int64_t>(edit.u64()) : static_cast<int32_t>(edit.u32());
                if (edit.failed() || track.mediaStart < 0)
                    return false;
            }
            m_tracks.push_back(std::move(track));
        } else if (child.type == boxType("mvex")) {
            return forEachBox(data, child.contentBegin, child.end, [&](const Box &entry) {
                if (entry.type != boxType("trex"))
                    return true;
                ByteReader trex(data + entry.contentBegin, entry.end - entry.contentBegin);
                trex.skip(4); // version, flags
                const uint32_t id = trex.u32();
                trex.skip(4); // sample description
                trex.skip(4); // sample duration
                const uint32_t size = trex.u32();
                const uint32_t flags = trex.u32();
                Track *t = track(id);
                if (trex.failed() || !t)
                    return false;
                t->defaultSize = size;
                t->defaultFlags = flags;
                return true;
            });
        }
        return true;
    });
}

FragmentIndex::Track *FragmentIndex::track(uint32_t id)
{
    for (Track &t : m_tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

void FragmentIndex::expect(uint32_t trackId, int64_t dts, uint32_t size, int64_t offset)
{
    Track *t = track(trackId);
    if (!usable() || !t)
        return; // nothing will take it off again
    t->expected.push_back(Expected{dts, offset, size});
}

int64_t FragmentIndex::mediaStart(uint32_t trackId) const
{
    for (const Track &t : m_tracks)
        if (t.id == trackId)
            return t.mediaStart;
    return 0;
}

void FragmentIndex::setShownFrom(uint32_t trackId, int64_t ticks)
{
    if (Track *t = track(trackId))
        t->shownFrom = ticks;
}

int64_t FragmentIndex::shownFrom(uint32_t trackId) const
{
    for (const Track &t : m_tracks)
        if (t.id == trackId)
            return t.shownFrom;
    return 0;
}

void FragmentIndex::setFirstShown(uint32_t trackId, int64_t ticks)
{
    if (Track *t = track(trackId))
        t->firstShown = ticks;
}

int64_t FragmentIndex::firstShown(uint32_t trackId) const
{
    for (const Track &t : m_tracks)
        if (t.id == trackId)
            return std::max(t.firstShown, t.shownFrom);
    return 0;
}

void FragmentIndex::setLastDuration(uint32_t trackId, uint32_t ticks)
{
    if (Track *t = track(trackId))
        t->table->setLastDuration(ticks);
}

const SampleTable *FragmentIndex::table(uint32_t trackId) const
{
    for (const Track &t : m_tracks)
        if (t.id == trackId)
            return t.table.get();
    return nullptr;
}

bool FragmentIndex::indexFragment(uint64_t dataBegin, uint64_t dataEnd)
{
    if (m_movie.empty())
        return false;
    const uint8_t *data = m_fragment.data();
    Box moof;
    if (!readBox(data, 0, m_fragment.size(), &moof))
        return false;
    m_pending.clear();
    uint64_t previousDataEnd = m_fragmentOffset;
    const bool read = forEachBox(data, moof.contentBegin, moof.end, [&](const Box &child) {
        return child.type != boxType("traf") || readTrackFragment(data, child, &previousDataEnd);
    });
    if (!read)
        return false;
    // Every sample must lie inside the data box that follows; only then does the fragment
    // count.
    for (const Pending &p : m_pending)
        if (p.offset < dataBegin || p.offset > dataEnd || p.size > dataEnd - p.offset)
            return false;
    // The fragment holds the samples handed over, in their order.
    for (const Pending &p : m_pending) {
        Track &t = *p.track;
        if (t.taken == t.expected.size())
            return false;
        const Expected e = t.expected[t.taken++];
        // Sound is stored as it came; pictures change their start codes for lengths.
        if (p.track->table->bytesPerSample() > 0 && e.size != p.size)
            return false;
        if (e.offset != p.timeOffset || !p.track->table->add(e.dts, p.offset, p.size, p.sync, e.offset))
            return false;
    }
    // What the fragment took goes; packets handed over since stay for the next one.
    for (Track &t : m_tracks) {
        t.expected.erase(t.expected.begin(), t.expected.begin() + static_cast<std::ptrdiff_t>(t.taken));
        t.taken = 0;
    }
    return true;
}

bool FragmentIndex::readTrackFragment(const uint8_t *data, const Box &traf, uint64_t *dataEnd)
{
    Box tfhd;
    if (!findChild(data, traf, boxType("tfhd"), &tfhd))
        return false;
    ByteReader header(data + tfhd.contentBegin, tfhd.end - tfhd.contentBegin);
    const uint32_t headerFlags = header.u32() & 0xffffff;
    Track *t = track(header.u32());
    if (!t)
        return false;
    uint64_t base = (headerFlags & kDefaultBaseIsMoof) ? m_fragmentOffset : *dataEnd;
    if (headerFlags & kBaseDataOffset)
        base = header.u64();
    if (headerFlags & kSampleDescriptionIndex)
        header.skip(4);
    if (headerFlags & kDefaultDuration)
        header.skip(4);
    const uint32_t defaultSize = (headerFlags & kDefaultSize) ? header.u32() : t->defaultSize;
    const uint32_t defaultFlags = (headerFlags & kDefaultFlags) ? header.u32() : t->defaultFlags;
    if (header.failed())
        return false;

    uint64_t position = base;
    bool firstRun = true;
    return forEachBox(data, traf.contentBegin, traf.end, [&](const Box &child) {
        if (child.type != boxType("trun"))
            return true;
        ByteReader run(data + child.contentBegin, child.end - child.contentBegin);
        const uint32_t versionAndFlags = run.u32();
        const uint32_t version = versionAndFlags >> 24;
        const uint32_t flags = versionAndFlags & 0xffffff;
        const uint32_t count = run.u32();
        if (flags & kDataOffset)
            position = base + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(run.u32())));
        else if (firstRun)
            position = base;
        firstRun = false;
        const bool haveFirstFlags = flags & kFirstSampleFlags;
        const uint32_t firstFlags = haveFirstFlags ? run.u32() : 0;
        if (run.failed() || count > kMaxRunSamples)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (flags & kSampleDuration)
                run.skip(4); // the times come from the writer, see expect()
            const uint32_t size = (flags & kSampleSize) ? run.u32() : defaultSize;
            uint32_t sampleFlags = (flags & kSampleFlags) ? run.u32() : defaultFlags;
            if (i == 0 && haveFirstFlags)
                sampleFlags = firstFlags;
            // Version 1 runs carry signed offsets.
            int64_t offset = 0;
            if (flags & kSampleTimeOffset) {
                const uint32_t field = run.u32();
                offset = version == 1 ? int64_t(static_cast<int32_t>(field)) : int64_t(field);
            }
            if (run.failed())
                return false;
            m_pending.push_back(Pending{t, position, size, offset, !(sampleFlags & kNonSync)});
            position += size;
        }
        *dataEnd = position;
        return true;
    });
}

} // namespace calvane
