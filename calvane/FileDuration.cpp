#include "FileDuration.h"

#include "BoxFile.h"
#include "Boxes.h"
#include "FragmentFlags.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace calvane {

namespace {

// A fragment header larger than this is not what a recorder writes.
constexpr uint64_t kMaxFragmentHeader = 16 * 1024 * 1024;
// Every field read from the small boxes of a movie lies within their first bytes.
constexpr size_t kHeadBytes = 64;

using namespace fragmentflags;

bool add(uint64_t a, uint64_t b, uint64_t *sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

bool multiply(uint64_t a, uint64_t b, uint64_t *product)
{
    return !__builtin_mul_overflow(a, b, product);
}

// Ticks of a time scale in microseconds, rounded to the nearest; 0 for what no file
// can last.
int64_t microsecondsOf(uint64_t ticks, uint32_t timescale)
{
    if (timescale == 0)
        return 0;
    const unsigned __int128 us = (static_cast<unsigned __int128>(ticks) * 1000000u + timescale / 2) / timescale;
    return us > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(us);
}

// A duration field of mvhd, mdhd or tkhd: all ones means "not known".
uint64_t knownDuration(uint64_t value, bool wide)
{
    return value == (wide ? std::numeric_limits<uint64_t>::max() : std::numeric_limits<uint32_t>::max()) ? 0 : value;
}

template<class Visit>
bool forEachChild(BoxFile &file, const FileBox &parent, Visit visit)
{
    uint64_t at = parent.contentBegin;
    // Fewer bytes than a box header at the end are padding some muxers leave.
    while (parent.end - at >= 8) {
        FileBox child;
        if (!file.box(at, parent.end, &child) || !visit(child))
            return false;
        at = child.end;
    }
    return true;
}

struct Track
{
    uint32_t id = 0;
    uint32_t handler = 0;
    uint32_t timescale = 0;      // the media's
    uint64_t mediaDuration = 0;  // media ticks, mdhd
    uint64_t headerDuration = 0; // movie ticks, tkhd
    uint64_t samples = 0;        // in the movie box's own tables
    bool firstSampleInFile = false;
    uint32_t defaultDuration = 0; // for fragments, from trex
    uint32_t defaultSize = 0;
    uint64_t fragmentsEnd = 0; // media ticks at the end of the last whole fragment
    bool picturesInFragments = false;
};

struct Movie
{
    uint32_t timescale = 0;
    uint64_t duration = 0;
    std::vector<Track> tracks;

    Track *track(uint32_t id)
    {
        for (Track &t : tracks)
            if (t.id == id)
                return &t;
        return nullptr;
    }
    Track *video()
    {
        for (Track &t : tracks)
            if (t.handler == boxType("vide"))
                return &t;
        return nullptr;
    }
};

// What one track fragment adds once its data is known to be in the file.
struct TrackRun
{
    Track *track = nullptr; // nullptr for a track the movie box does not hold
    bool hasBase = false;   // a decode time (tfdt) says where the fragment starts
    uint64_t base = 0;
    uint64_t duration = 0;
    uint64_t samples = 0;
};

// A fragment header waiting for its data box.
struct Fragment
{
    std::vector<TrackRun> runs;
    uint64_t dataBegin = std::numeric_limits<uint64_t>::max(); // lowest sample byte
    uint64_t dataEnd = 0;                                      // one past the highest
    bool anySamples = false;
};

class Reader
{
public:
    explicit Reader(BoxFile &file) : m_file(file) {}
    int64_t run();

private:
    bool readMovie(const FileBox &moov);
    bool readTrack(const FileBox &trak, Track *track);
    bool readSampleTable(const FileBox &stbl, Track *track);
    bool readDefaults(const FileBox &mvex);
    bool readFragment(const FileBox &moof, Fragment *fragment);
    bool readTrackFragment(const uint8_t *data, const Box &traf, uint64_t moofOffset, uint64_t *dataEnd,
                           Fragment *fragment);
    void apply(const Fragment &fragment);
    // The first bytes of a box's content.
    bool head(const FileBox &box, ByteReader *reader);

    BoxFile &m_file;
    Movie m_movie;
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_fragmentBytes; // reused from fragment to fragment
};

bool Reader::head(const FileBox &box, ByteReader *reader)
{
    if (!m_file.readHead(box, kHeadBytes, &m_head))
        return false;
    *reader = ByteReader(m_head.data(), m_head.size());
    return true;
}

int64_t Reader::run()
{
    bool haveMovie = false;
    bool fragmentPending = false;
    Fragment fragment;
    // Top-level boxes up to the first that is not whole: a box cut off by the end of the
    // file, and whatever follows it, is not read.
    for (uint64_t at = 0; m_file.size() - at >= 8;) {
        FileBox box;
        if (!m_file.box(at, m_file.size(), &box))
            break;
        at = box.end;
        if (box.type == boxType("moov")) {
            // Readers take the first movie box; one appended after the fragments (a
            // recording being finished) describes the same samples.
            if (haveMovie)
                continue;
            if (!readMovie(box))
                return 0;
            haveMovie = true;
        } else if (box.type == boxType("moof") && haveMovie) {
            fragment = Fragment();
            fragmentPending = readFragment(box, &fragment);
        } else if (box.type == boxType("mdat") && fragmentPending) {
            // The fragment counts when every sample it describes lies in this data box.
            if (!fragment.anySamples
                || (fragment.dataBegin >= box.contentBegin && fragment.dataEnd <= box.end))
                apply(fragment);
            fragmentPending = false;
        }
    }
    Track *video = m_movie.video();
    if (!video)
        return 0;
    int64_t us = 0;
    if (video->samples > 0 && video->firstSampleInFile) {
        us = microsecondsOf(video->mediaDuration, video->timescale);
        if (us == 0)
            us = microsecondsOf(video->headerDuration, m_movie.timescale);
        if (us == 0)
            us = microsecondsOf(m_movie.duration, m_movie.timescale);
    }
    if (video->picturesInFragments)
        us = std::max(us, microsecondsOf(video->fragmentsEnd, video->timescale));
    return us;
}

bool Reader::readMovie(const FileBox &moov)
{
    bool haveHeader = false;
    const bool read = forEachChild(m_file, moov, [&](const FileBox &child) {
        ByteReader r(nullptr, 0);
        if (child.type == boxType("mvhd")) {
            if (!head(child, &r))
                return false;
            const bool wide = r.u8() == 1;
            r.skip(3 + (wide ? 16 : 8)); // flags, creation and modification times
            m_movie.timescale = r.u32();
            m_movie.duration = knownDuration(wide ? r.u64() : r.u32(), wide);
            haveHeader = !r.failed();
            return haveHeader;
        }
        if (child.type == boxType("trak")) {
            Track track;
            if (!readTrack(child, &track))
                return false;
            m_movie.tracks.push_back(track);
            return true;
        }
        return true;
    });
    if (!read || !haveHeader)
        return false;
    // The fragments' defaults name their tracks: read once every track is known.
    return forEachChild(m_file, moov, [&](const FileBox &child) {
        return child.type != boxType("mvex") || readDefaults(child);
    });
}

bool Reader::readTrack(const FileBox &trak, Track *track)
{
    return forEachChild(m_file, trak, [&](const FileBox &child) {
        ByteReader r(nullptr, 0);
        if (child.type == boxType("tkhd")) {
            if (!head(child, &r))
                return false;
            const bool wide = r.u8() == 1;
            r.skip(3 + (wide ? 16 : 8));
            track->id = r.u32();
            r.skip(4); // reserved
            track->headerDuration = knownDuration(wide ? r.u64() : r.u32(), wide);
            return !r.failed();
        }
        if (child.type != boxType("mdia"))
            return true;
        return forEachChild(m_file, child, [&](const FileBox &media) {
            ByteReader m(nullptr, 0);
            if (media.type == boxType("mdhd")) {
                if (!head(media, &m))
                    return false;
                const bool wide = m.u8() == 1;
                m.skip(3 + (wide ? 16 : 8));
                track->timescale = m.u32();
                track->mediaDuration = knownDuration(wide ? m.u64() : m.u32(), wide);
                return !m.failed();
            }
            if (media.type == boxType("hdlr")) {
                if (!head(media, &m))
                    return false;
                m.skip(8); // version, flags, pre-defined
                track->handler = m.u32();
                return !m.failed();
            }
            if (media.type != boxType("minf"))
                return true;
            return forEachChild(m_file, media, [&](const FileBox &information) {
                return information.type != boxType("stbl") || readSampleTable(information, track);
            });
        });
    });
}

bool Reader::readSampleTable(const FileBox &stbl, Track *track)
{
    uint64_t firstSize = 0;
    bool haveFirstSize = false;
    uint64_t firstChunk = 0;
    bool haveFirstChunk = false;
    const bool read = forEachChild(m_file, stbl, [&](const FileBox &child) {
        ByteReader r(nullptr, 0);
        if (child.type == boxType("stsz")) {
            if (!head(child, &r))
                return false;
            r.skip(4); // version, flags
            const uint32_t uniform = r.u32();
            track->samples = r.u32();
            firstSize = uniform != 0 ? uniform : r.u32();
            haveFirstSize = !r.failed();
            return track->samples == 0 || haveFirstSize;
        }
        if (child.type == boxType("stz2")) {
            if (!head(child, &r))
                return false;
            r.skip(4 + 3); // version, flags, reserved
            const uint8_t fieldBits = r.u8();
            track->samples = r.u32();
            firstSize = fieldBits == 16 ? r.u16() : fieldBits == 8 ? r.u8() : r.u8() >> 4;
            haveFirstSize = !r.failed();
            return track->samples == 0 || haveFirstSize;
        }
        if (child.type == boxType("stco") || child.type == boxType("co64")) {
            if (!head(child, &r))
                return false;
            r.skip(4);
            if (r.u32() == 0)
                return !r.failed();
            firstChunk = child.type == boxType("co64") ? r.u64() : r.u32();
            haveFirstChunk = !r.failed();
            return haveFirstChunk;
        }
        return true;
    });
    // The first picture's bytes lie in the file: an index alone plays nothing.
    uint64_t firstEnd = 0;
    track->firstSampleInFile = read && haveFirstSize && haveFirstChunk && add(firstChunk, firstSize, &firstEnd)
                               && firstEnd <= m_file.size();
    return read;
}

bool Reader::readDefaults(const FileBox &mvex)
{
    return forEachChild(m_file, mvex, [&](const FileBox &child) {
        if (child.type != boxType("trex"))
            return true;
        ByteReader r(nullptr, 0);
        if (!head(child, &r))
            return false;
        r.skip(4); // version, flags
        const uint32_t id = r.u32();
        r.skip(4); // sample description
        const uint32_t duration = r.u32();
        const uint32_t size = r.u32();
        if (r.failed())
            return false;
        if (Track *t = m_movie.track(id)) {
            t->defaultDuration = duration;
            t->defaultSize = size;
        }
        return true;
    });
}

bool Reader::readFragment(const FileBox &moof, Fragment *fragment)
{
    if (moof.end - moof.begin > kMaxFragmentHeader)
        return false;
    m_fragmentBytes.resize(static_cast<size_t>(moof.end - moof.begin));
    if (!m_file.read(moof.begin, m_fragmentBytes.size(), m_fragmentBytes.data()))
        return false;
    const uint8_t *data = m_fragmentBytes.data();
    Box box;
    if (!readBox(data, 0, m_fragmentBytes.size(), &box))
        return false;
    // Without a base of its own, a track fragment's data follows the one before it.
    uint64_t dataEnd = moof.begin;
    return forEachBox(data, box.contentBegin, box.end, [&](const Box &child) {
        return child.type != boxType("traf") || readTrackFragment(data, child, moof.begin, &dataEnd, fragment);
    });
}

bool Reader::readTrackFragment(const uint8_t *data, const Box &traf, uint64_t moofOffset, uint64_t *dataEnd,
                               Fragment *fragment)
{
    Box tfhd;
    if (!findChild(data, traf, boxType("tfhd"), &tfhd))
        return false;
    ByteReader header(data + tfhd.contentBegin, tfhd.end - tfhd.contentBegin);
    const uint32_t headerFlags = header.u32() & 0xffffff;
    TrackRun run;
    run.track = m_movie.track(header.u32());
    uint64_t base = (headerFlags & kDefaultBaseIsMoof) ? moofOffset : *dataEnd;
    if (headerFlags & kBaseDataOffset)
        base = header.u64();
    if (headerFlags & kSampleDescriptionIndex)
        header.skip(4);
    const uint32_t defaultDuration =
        (headerFlags & kDefaultDuration) ? header.u32() : (run.track ? run.track->defaultDuration : 0);
    const uint32_t defaultSize = (headerFlags & kDefaultSize) ? header.u32() : (run.track ? run.track->defaultSize : 0);
    if (headerFlags & kDefaultFlags)
        header.skip(4);
    if (header.failed())
        return false;

    Box tfdt;
    if (findChild(data, traf, boxType("tfdt"), &tfdt)) {
        ByteReader decodeTime(data + tfdt.contentBegin, tfdt.end - tfdt.contentBegin);
        const bool wide = decodeTime.u8() == 1;
        decodeTime.skip(3);
        run.base = wide ? decodeTime.u64() : decodeTime.u32();
        run.hasBase = true;
        if (decodeTime.failed())
            return false;
    }

    uint64_t position = base;
    bool firstRun = true;
    const bool read = forEachBox(data, traf.contentBegin, traf.end, [&](const Box &child) {
        if (child.type != boxType("trun"))
            return true;
        ByteReader r(data + child.contentBegin, child.end - child.contentBegin);
        const uint32_t flags = r.u32() & 0xffffff;
        const uint32_t count = r.u32();
        if (flags & kDataOffset) {
            const int64_t offset = static_cast<int32_t>(r.u32());
            const uint64_t distance = static_cast<uint64_t>(offset < 0 ? -offset : offset);
            if (offset < 0 ? base < distance : !add(base, distance, &position))
                return false;
            if (offset < 0)
                position = base - distance;
        } else if (firstRun) {
            position = base;
        }
        firstRun = false;
        if (flags & kFirstSampleFlags)
            r.skip(4);
        if (r.failed())
            return false;
        // A run holds what its entries say: a count beyond the bytes behind it is a lie.
        const size_t entryBytes = 4 * (!!(flags & kSampleDuration) + !!(flags & kSampleSize) + !!(flags & kSampleFlags)
                                       + !!(flags & kSampleTimeOffset));
        uint64_t duration = 0;
        uint64_t bytes = 0;
        if (entryBytes == 0) {
            if (!multiply(count, defaultDuration, &duration) || !multiply(count, defaultSize, &bytes))
                return false;
        } else {
            if (count > r.remaining() / entryBytes)
                return false;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t sampleDuration = (flags & kSampleDuration) ? r.u32() : defaultDuration;
                const uint32_t sampleSize = (flags & kSampleSize) ? r.u32() : defaultSize;
                r.skip(entryBytes - 4 * (!!(flags & kSampleDuration) + !!(flags & kSampleSize)));
                duration += sampleDuration; // at most 2^32 samples of 2^32 ticks: no overflow
                bytes += sampleSize;
            }
        }
        uint64_t end = 0;
        if (!add(run.duration, duration, &run.duration) || !add(position, bytes, &end))
            return false;
        if (count > 0) {
            fragment->dataBegin = std::min(fragment->dataBegin, position);
            fragment->dataEnd = std::max(fragment->dataEnd, end);
            fragment->anySamples = true;
        }
        run.samples += count;
        position = end;
        return true;
    });
    if (!read)
        return false;
    *dataEnd = position;
    fragment->runs.push_back(run);
    return true;
}

void Reader::apply(const Fragment &fragment)
{
    for (const TrackRun &run : fragment.runs) {
        Track *t = run.track;
        // A track fragment without samples says nothing about where its track ends.
        if (!t || run.samples == 0)
            continue;
        uint64_t end = 0;
        // Without a decode time a fragment follows the one before it.
        if (!add(run.hasBase ? run.base : t->fragmentsEnd, run.duration, &end))
            continue;
        t->fragmentsEnd = end;
        if (t->handler == boxType("vide"))
            t->picturesInFragments = true;
    }
}

} // namespace

int64_t FileDuration::microseconds(const char *fileName)
{
    BoxFile file;
    if (!file.open(fileName))
        return 0;
    return Reader(file).run();
}

} // namespace calvane
