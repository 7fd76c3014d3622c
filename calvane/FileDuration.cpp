#include "FileDuration.h"

#include "BoxFile.h"
#include "Boxes.h"
#include "DecoderConfigBox.h"
#include "DemuxerBudget.h"
#include "FragmentFlags.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

namespace calvane {

namespace {

// More tracks than this are not a recording: its movie box is not read.
constexpr size_t kMaxTracks = 256;
// More tracks of pictures and sound than this FFmpeg is not given: the others are free
// boxes to it, as tracks of other media are. For every sample it hands out, of the
// tracks it discards too, FFmpeg looks at every track it holds for the next one, so that
// its work for a picture grows with the square of its tracks: 256 tracks of pictures cost
// it some six hundred times what one costs. A recording holds a track of pictures and one
// of sound; the files of other makers hold a few more (the second camera of a dash
// camera, sound in other languages or from more microphones): eight leave all of theirs
// as they are, at some sixty times the work of one track at most. Of a file of more, the
// tracks past the eight are not played: the reader plays one track of each kind, and the
// first track of pictures and the first of sound are given wherever they stand.
constexpr size_t kMaxGivenTracks = 8;
// FFmpeg counts a track's times in 63 bits: the edits' durations in the track's time
// scale and their sum, a media edit's start with its duration, and behind the edits the
// media's own times and a composition offset of 32 bits. The media's own times of a
// movie box's tables are at most the bound on entries of samples of 32-bit durations
// (2^56 ticks); a fragment's times begin where its decode time says, 64 bits read as a
// signed number. Edits of more than 62 bits of ticks, or the edits and a fragment's times
// together, leave those no room: FFmpeg's sums wrap, or a decode time past 63 bits is one
// before the track's start, and it hands out the pictures at one time, or none. The
// edits and the times of any maker's recording span it and stay far below: a year at a
// time scale of 2^32 - 1 is 2^57 ticks, and fragments timed from 1970 begin at 2^40
// ticks in milliseconds, 2^47 at 90,000 a second and 2^54 at ten million.
constexpr uint64_t kMaxTrackTicks = uint64_t(1) << 62;
// More sample entries of fragment runs than this are not read: a day of pictures and
// sound at 60 a second each is some ten million; a run's entries in a hole of a sparse
// file, all zeros, cost their bytes and say nothing.
constexpr uint64_t kMaxEntries = uint64_t(1) << 24;
// Sample entries are summed this many at a time, through one read each.
constexpr uint64_t kEntriesPerRead = 1024;
// Every field read from the small boxes of a movie lies within their first bytes.
constexpr size_t kHeadBytes = 64;
// A handler's name is a few words; FFmpeg loads whatever follows the handler's fields.
constexpr uint64_t kMaxNameBytes = 4096;
// What FFmpeg holds of an edit: the edit itself, and the range of the index it plays.
constexpr uint64_t kEditBytes = 24 + 16;

using namespace fragmentflags;

bool add(uint64_t a, uint64_t b, uint64_t *sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

bool multiply(uint64_t a, uint64_t b, uint64_t *product)
{
    return !__builtin_mul_overflow(a, b, product);
}

uint32_t bigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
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

// The entries of a table box, one after the other, read a block at a time.
class EntryCursor
{
public:
    EntryCursor(BoxFile &file, uint64_t at, uint64_t count, size_t entryBytes)
        : m_file(file), m_at(at), m_left(count), m_entryBytes(entryBytes)
    {
    }

    // The next entry's bytes; nullptr past the last or when they do not read.
    const uint8_t *next()
    {
        if (m_pos == m_block.size()) {
            const uint64_t n = std::min<uint64_t>(m_left, kEntriesPerRead);
            if (n == 0)
                return nullptr;
            m_block.resize(static_cast<size_t>(n) * m_entryBytes);
            if (!m_file.read(m_at, m_block.size(), m_block.data()))
                return nullptr;
            m_at += m_block.size();
            m_left -= n;
            m_pos = 0;
        }
        const uint8_t *entry = m_block.data() + m_pos;
        m_pos += m_entryBytes;
        return entry;
    }

private:
    BoxFile &m_file;
    uint64_t m_at;
    uint64_t m_left;
    size_t m_entryBytes;
    std::vector<uint8_t> m_block;
    size_t m_pos = 0;
};

// An entry of an edit list, of 32-bit fields or (`wide`) 64-bit ones; a media time of -1
// is an empty edit.
struct Edit
{
    uint64_t duration = 0; // in the movie's time scale
    int64_t mediaTime = 0;
};

Edit editOf(const uint8_t *entry, bool wide)
{
    Edit edit;
    edit.duration = wide ? (uint64_t(bigEndian32(entry)) << 32) | bigEndian32(entry + 4) : bigEndian32(entry);
    edit.mediaTime = wide ? static_cast<int64_t>((uint64_t(bigEndian32(entry + 8)) << 32) | bigEndian32(entry + 12))
                          : static_cast<int32_t>(bigEndian32(entry + 4));
    return edit;
}

// Where a table box's entries lie and how many it claims.
struct Table
{
    bool present = false;
    uint64_t at = 0;
    uint64_t count = 0;
};

// The boxes of a track's sample table that place its samples in the file.
struct SampleTables
{
    Table sizes;       // stsz or stz2; count: samples
    uint32_t uniform = 0;
    unsigned fieldBits = 32;
    Table chunks;      // stco or co64
    size_t offsetBytes = 4;
    Table chunkRuns;   // stsc
    uint64_t syncEntries = 0; // stss
    uint64_t timeEntries = 0; // stts
    uint32_t firstDelta = 0;
    Table offsets;     // ctts; count: entries
};

struct Track
{
    uint32_t id = 0;
    uint32_t handler = 0;
    uint32_t timescale = 0;      // the media's
    uint64_t mediaDuration = 0;  // media ticks, mdhd
    uint64_t headerDuration = 0; // movie ticks, tkhd
    uint64_t samples = 0;        // in the movie box's own tables
    bool firstSampleInFile = false;
    bool samplesOutside = false; // a chunk reaches past the end of the file
    uint32_t defaultDuration = 0; // for fragments, from trex
    uint32_t defaultSize = 0;
    uint64_t fragmentsEnd = 0; // media ticks at the end of the last whole fragment
    bool picturesInFragments = false;
    bool hasDefaults = false;     // a trex: FFmpeg reads no fragment of a track without one
    // Given to FFmpeg: a handler of pictures or sound before the samples, whose sample
    // descriptions it reads as the walk does. Any other track is a free box to it.
    bool demuxed = false;
    bool replayingEdits = false; // an edit list that plays the media more than once
    bool edited = false;         // an edit list of any edit: FFmpeg builds the index anew
    Table edits;                 // the entries of the edit list FFmpeg reads
    bool wideEdits = false;      // of 64-bit durations and times
    // The time scale FFmpeg rescales the edits to: the media header's, 0 without one.
    int64_t mediaScale = 0;
    uint64_t editTicks = 0;      // the edits' durations together, in the track's ticks
    // Where the first edit that plays media begins in the media (-1 without one), and when
    // the track's first sample presents in it (its decode time and composition offset): of
    // the media between them, which the edit skips, nothing is shown. A composition lead
    // (pictures that present other than they decode) begins the edit at the first sample's
    // time; a file shown from a later time than its first key frame begins it later.
    int64_t editStart = -1;
    uint64_t emptyEdits = 0; // movie ticks of the empty edits before it
    bool firstPresentsKnown = false;
    int64_t firstPresents = 0;
    uint64_t indexEntries = 0;   // of the movie box's tables
    // What FFmpeg holds of the track's own boxes, and the bytes of its samples.
    uint64_t held = 0;
    uint64_t media = 0;
};

struct Movie
{
    uint32_t timescale = 0;
    uint64_t duration = 0;
    std::vector<Track> tracks;
    // Tracks by id: fragments name their track in every one of them. FFmpeg indexes a
    // fragment's samples for the first track of its id that it is given; a track it is
    // not given (a free box to it) only stands for an id no such track has.
    std::unordered_map<uint32_t, size_t> byId;

    void index()
    {
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].demuxed)
                byId.emplace(tracks[i].id, i);
        for (size_t i = 0; i < tracks.size(); ++i)
            byId.emplace(tracks[i].id, i);
    }
    Track *track(uint32_t id)
    {
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : &tracks[found->second];
    }
    Track *video()
    {
        for (Track &t : tracks)
            if (t.handler == boxType("vide") && t.demuxed)
                return &t;
        return nullptr;
    }
    uint64_t demuxedTracks() const
    {
        uint64_t n = 0;
        for (const Track &t : tracks)
            n += t.demuxed ? 1 : 0;
        return n;
    }
};

// What one track fragment adds once its data is known to be in the file.
struct TrackRun
{
    Track *track = nullptr;
    bool hasBase = false;   // a decode time (tfdt) says where the fragment starts
    uint64_t base = 0;
    uint64_t duration = 0;
    uint64_t samples = 0;
    int64_t firstOffset = 0; // the composition offset of its first sample
};

// Where a sample's bytes lie in the file.
struct Span
{
    uint64_t begin = 0;
    uint64_t end = 0;
};

// What the entries of one run add up to.
struct RunSum
{
    uint64_t duration = 0;
    uint64_t bytes = 0;
    uint64_t firstSize = 0;
};

// A fragment header waiting for its data box.
struct Fragment
{
    std::vector<TrackRun> runs;
    uint64_t dataBegin = std::numeric_limits<uint64_t>::max(); // lowest sample byte
    uint64_t dataEnd = 0;                                      // one past the highest
    bool anySamples = false;
    std::vector<Span> firstPictures; // of every run of the video track
    std::vector<uint64_t> hidden;    // boxes inside it FFmpeg is not given
    uint64_t held = 0;               // what FFmpeg holds of its runs
    uint64_t media = 0;              // and the bytes of their samples
};

// The bytes a sample table's entry takes in FFmpeg, while it builds the track's index.
uint64_t tableEntryBytes(uint32_t type)
{
    if (type == boxType("stsc"))
        return 12;
    if (type == boxType("stco") || type == boxType("co64") || type == boxType("stts") || type == boxType("ctts")
        || type == boxType("sbgp"))
        return 8;
    return 4; // stsz, stz2 (a size each), stss, stps
}

class Reader
{
public:
    Reader(BoxFile &file, FileDuration::Walk walk) : m_file(file), m_walk(walk), m_budget(file.storedBytes()) {}
    MovieFacts run();

private:
    bool readMovie(const FileBox &moov);
    bool readTrack(const FileBox &trak, Track *track);
    bool readEdits(const FileBox &edts, Track *track);
    // Whether the times FFmpeg reckons from a track's edit list stay within what it counts
    // them in (kMaxTrackTicks), the movie's time scale `movieScale` (0: not read yet);
    // when they do, their sum is kept as the track's editTicks.
    bool editTimesFit(Track &track, int64_t movieScale);
    // Whether FFmpeg is given a track of this handler after the tracks read so far.
    bool givesTrack(uint32_t handler) const;
    bool readMedia(const FileBox &mdia, Track *track);
    bool readSampleTable(const FileBox &stbl, Track *track);
    // The sample descriptions of a track FFmpeg is given: each entry as long as the
    // fields FFmpeg reads of it, and of the boxes behind them only the decoder
    // configuration, judged by what it needs.
    bool readSampleDescriptions(const FileBox &stsd, Track *track);
    // FFmpeg is given the box as a free box: it skips it.
    void hide(const FileBox &box) { m_hidden.push_back(box.begin); }
    // Whether the entries a table box claims lie in its bytes; they count against the
    // bound on entries.
    bool entriesFit(const FileBox &box, size_t headerBytes, uint64_t count, uint64_t entryBits);
    bool countEntries(uint64_t count);
    // Whether the chunks place every sample of the track, each of at least a byte.
    // A chunk that reaches past the end of the file (a file cut off, an index without
    // its data) sets *outside; the samples are then not all there to read.
    // *bytes receives the bytes of the samples, *chunkEntries an upper bound of the
    // entries FFmpeg indexes sound of one-tick samples by (chunks of up to 160 samples
    // or more each).
    bool samplesPlaced(const SampleTables &tables, uint64_t samples, bool *outside, uint64_t *bytes,
                       uint64_t *chunkEntries);
    // Whether the composition offsets' runs (when there are any) give every sample of the
    // track one offset.
    bool offsetsCoverSamples(const Table &offsets, uint64_t samples);
    bool readDefaults(const FileBox &mvex);
    bool readFragment(const FileBox &moof, Fragment *fragment);
    bool readTrackFragment(const FileBox &traf, uint64_t moofOffset, uint64_t *dataEnd, Fragment *fragment);
    // Sums the `count` entries of a run that begin at `at`; false when they do not read,
    // would pass the bound on entries, or claim a sample of no bytes (no data box holds
    // one: a run whose entries are a hole of the file, all zeros, claims only such).
    bool sumEntries(uint64_t at, uint32_t count, uint32_t flags, size_t entryBytes, uint32_t defaultDuration,
                    uint32_t defaultSize, RunSum *sum);
    void apply(const Fragment &fragment);
    // Charges what FFmpeg would hold of a whole fragment; false, and nothing charged,
    // past the budget.
    bool fitsBudget(const Fragment &fragment);
    // Whether a picture of the fragment lies whole in [begin, end).
    static bool holdsPicture(const Fragment &fragment, uint64_t begin, uint64_t end);
    // The first bytes of a box's content.
    bool head(const FileBox &box, ByteReader *reader);

    BoxFile &m_file;
    const FileDuration::Walk m_walk;
    Movie m_movie;
    Track *m_video = nullptr;
    bool m_picture = false;
    // Something was not followed: without a picture found, whether one is there is not known.
    bool m_lost = false;
    uint64_t m_entries = 0;
    DemuxerBudget m_budget;
    uint64_t m_demuxedTracks = 0;
    // Why the movie box is refused, when a judgement beyond its tables refuses it.
    MovieFacts::Refusal m_refusal = MovieFacts::Refusal::Index;
    std::vector<uint64_t> m_hidden;
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_entryBytes; // reused from run to run
};

bool Reader::head(const FileBox &box, ByteReader *reader)
{
    if (!m_file.readHead(box, kHeadBytes, &m_head))
        return false;
    *reader = ByteReader(m_head.data(), m_head.size());
    return true;
}

MovieFacts Reader::run()
{
    MovieFacts facts;
    bool haveMovie = false;
    bool fragmentPending = false;
    Fragment fragment;
    // Top-level boxes up to the first that is not whole: a box cut off by the end of the
    // file, and whatever follows it, is not read.
    uint64_t fragmentAt = 0;
    // A fragment header that is left pending, or whose data box does not hold its
    // samples, does not count: a demuxer does not see it either.
    auto dropPending = [&] {
        if (fragmentPending)
            m_hidden.push_back(fragmentAt);
        fragmentPending = false;
    };
    uint64_t at = 0;
    for (; m_file.size() - at >= 8;) {
        if (m_picture && m_walk == FileDuration::Walk::FirstPicture)
            break;
        FileBox box;
        if (!m_file.box(at, m_file.size(), &box)) {
            if (m_file.exhausted())
                m_lost = true;
            // A data box the end of the file cut off still holds the pictures before the cut.
            else if (fragmentPending && m_file.cutBox(at, &box) && box.type == boxType("mdat"))
                m_picture = m_picture || holdsPicture(fragment, box.contentBegin, box.end);
            break;
        }
        if (box.type == boxType("moov")) {
            // Readers take the first movie box; one appended after the fragments (a
            // recording being finished) describes the same samples.
            if (haveMovie) {
                hide(box);
                at = box.end;
                continue;
            }
            if (!readMovie(box)) {
                facts.refusal = m_refusal;
                m_lost = true;
                break;
            }
            haveMovie = true;
            m_video = m_movie.video();
            m_demuxedTracks = m_movie.demuxedTracks();
            if (m_video && m_video->samples > 0 && m_video->firstSampleInFile)
                m_picture = true;
        } else if (box.type == boxType("moof")) {
            dropPending();
            fragment = Fragment();
            fragmentAt = box.begin;
            fragmentPending = haveMovie && readFragment(box, &fragment);
            if (!fragmentPending) {
                m_hidden.push_back(box.begin);
                if (haveMovie)
                    m_lost = true;
                // Past the bounds nothing more is read; a damaged fragment ends only itself.
                if (m_file.exhausted() || m_entries > kMaxEntries)
                    break;
            }
        } else if (box.type == boxType("mdat") && fragmentPending) {
            // The fragment counts when every sample it describes lies in this data box.
            const bool whole =
                !fragment.anySamples || (fragment.dataBegin >= box.contentBegin && fragment.dataEnd <= box.end);
            // Past what the media allows nothing more is read, as past the bounds.
            if (whole && !fitsBudget(fragment)) {
                dropPending();
                m_lost = true;
                break;
            }
            if (whole) {
                apply(fragment);
                m_hidden.insert(m_hidden.end(), fragment.hidden.begin(), fragment.hidden.end());
                fragmentPending = false;
            }
            m_picture = m_picture || holdsPicture(fragment, box.contentBegin, box.end);
            dropPending();
        } else if (box.type != boxType("mdat") && box.type != boxType("free") && box.type != boxType("skip")) {
            // FFmpeg reads boxes of many types wherever they stand (a compressed movie box,
            // one of another name, indexes of segments and fragments, file types that
            // change how it reads sample descriptions): none of them is judged here, and
            // none is needed to play the file.
            hide(box);
        }
        at = box.end;
    }
    dropPending();
    facts.movie = haveMovie;
    for (const Track &t : m_movie.tracks)
        facts.movie = facts.movie && !t.samplesOutside;
    facts.wholeEnd = at;
    facts.hidden = std::move(m_hidden);
    facts.demuxerBytes = m_budget.held();
    facts.boxesRead = m_file.boxesRead();
    facts.entriesRead = m_entries;
    facts.bytesRead = m_file.bytesRead();
    facts.picture = m_picture ? MovieFacts::Picture::Whole
                              : m_lost ? MovieFacts::Picture::Unknown : MovieFacts::Picture::None;
    Track *video = m_video;
    if (!video)
        return facts;
    // The media the edit skips before the first sample presents, in the track's ticks.
    uint64_t hidden = 0;
    if (video->editStart >= 0 && video->firstPresentsKnown && video->editStart > video->firstPresents)
        hidden = static_cast<uint64_t>(video->editStart - video->firstPresents);
    auto shown = [hidden](uint64_t ticks) { return ticks > hidden ? ticks - hidden : 0; };
    facts.videoHidesMedia = hidden > 0;
    // A file shown from a time between two pictures waits for the first behind an empty
    // edit: the time up to it counts. (The empty edits of a track that hides nothing, a
    // track that sets in later, never counted.)
    const int64_t waits = hidden > 0 ? microsecondsOf(video->emptyEdits, m_movie.timescale) : 0;
    int64_t us = 0;
    if (video->samples > 0 && video->firstSampleInFile) {
        us = microsecondsOf(shown(video->mediaDuration), video->timescale);
        if (us > 0 && __builtin_add_overflow(us, waits, &us))
            us = 0;
        if (us == 0)
            us = microsecondsOf(video->headerDuration, m_movie.timescale);
        if (us == 0)
            us = microsecondsOf(m_movie.duration, m_movie.timescale);
    }
    if (video->picturesInFragments)
        us = std::max(us, microsecondsOf(shown(video->fragmentsEnd), video->timescale));
    facts.microseconds = us;
    return facts;
}

bool Reader::readMovie(const FileBox &moov)
{
    // Of a box FFmpeg reads once, the first; the others, and every box not judged here,
    // are free boxes to it.
    bool haveHeader = false;
    bool haveDefaults = false;
    int64_t movieScale = 0;
    FileBox mvex;
    const bool read = forEachChild(m_file, moov, [&](const FileBox &child) {
        ByteReader r(nullptr, 0);
        if (child.type == boxType("mvhd") && !haveHeader) {
            if (!head(child, &r))
                return false;
            const bool wide = r.u8() == 1;
            r.skip(3 + (wide ? 16 : 8)); // flags, creation and modification times
            m_movie.timescale = r.u32();
            m_movie.duration = knownDuration(wide ? r.u64() : r.u32(), wide);
            // Read by FFmpeg as a signed number, one of 0 or less as 1.
            movieScale = std::max<int64_t>(static_cast<int32_t>(m_movie.timescale), 1);
            haveHeader = !r.failed();
            return haveHeader;
        }
        if (child.type == boxType("trak")) {
            if (m_movie.tracks.size() >= kMaxTracks)
                return false;
            Track track;
            // A track is named by its header: fragments find their track by that name.
            if (!readTrack(child, &track) || track.id == 0)
                return false;
            if (track.demuxed && track.replayingEdits) {
                m_refusal = MovieFacts::Refusal::Edits;
                return false;
            }
            if (track.demuxed && !editTimesFit(track, movieScale)) {
                m_refusal = MovieFacts::Refusal::EditTimes;
                return false;
            }
            if (!track.demuxed)
                hide(child);
            m_movie.tracks.push_back(track);
            return true;
        }
        if (child.type == boxType("mvex") && !haveDefaults) {
            mvex = child;
            haveDefaults = true;
            return true;
        }
        hide(child);
        return true;
    });
    if (!read || !haveHeader)
        return false;
    m_movie.index();
    // The fragments' defaults name their tracks: read once every track is known.
    if (haveDefaults && !readDefaults(mvex))
        return false;
    for (const Track &t : m_movie.tracks) {
        if (!t.demuxed)
            continue;
        m_budget.charge(DemuxerBudget::kTrackBytes);
        m_budget.charge(t.held);
        m_budget.chargeIndex(t.indexEntries, t.edited);
        m_budget.addMedia(t.media);
    }
    if (!m_budget.fits())
        m_refusal = MovieFacts::Refusal::Budget;
    return m_budget.fits();
}

bool Reader::readTrack(const FileBox &trak, Track *track)
{
    bool haveHeader = false;
    bool haveEdits = false;
    bool haveMedia = false;
    return forEachChild(m_file, trak, [&](const FileBox &child) {
        ByteReader r(nullptr, 0);
        if (child.type == boxType("tkhd") && !haveHeader) {
            haveHeader = true;
            if (!head(child, &r))
                return false;
            const bool wide = r.u8() == 1;
            r.skip(3 + (wide ? 16 : 8));
            track->id = r.u32();
            r.skip(4); // reserved
            track->headerDuration = knownDuration(wide ? r.u64() : r.u32(), wide);
            return !r.failed();
        }
        if (child.type == boxType("edts") && !haveEdits) {
            haveEdits = true;
            return readEdits(child, track);
        }
        if (child.type == boxType("mdia") && !haveMedia) {
            haveMedia = true;
            return readMedia(child, track);
        }
        hide(child);
        return true;
    });
}

bool Reader::readEdits(const FileBox &edts, Track *track)
{
    bool haveList = false;
    return forEachChild(m_file, edts, [&](const FileBox &edit) {
        if (edit.type != boxType("elst") || haveList) {
            hide(edit);
            return true;
        }
        haveList = true;
        ByteReader e(nullptr, 0);
        if (!head(edit, &e))
            return false;
        const bool wide = e.u8() == 1;
        e.skip(3);
        const uint64_t count = e.u32();
        if (e.failed())
            return false;
        // FFmpeg takes as many entries as the box's bytes hold when its count says other.
        const uint64_t entryBytes = wide ? 20 : 12;
        const uint64_t room = edit.contentSize() - 8;
        const uint64_t entries = count * entryBytes == room ? count : room / entryBytes;
        if (!countEntries(entries))
            return false;
        track->held += entries * kEditBytes;
        // For every edit from the first that plays media on, FFmpeg hands out the
        // track's samples from the key frame before the edit's start to the one after its
        // end: one such edit plays the track once, a second plays it, or part of it,
        // again (an empty edit after media plays it from the start). Empty edits before
        // it only delay the track.
        EntryCursor cursor(m_file, edit.contentBegin + 8, entries, static_cast<size_t>(entryBytes));
        uint64_t empty = 0;
        for (; empty < entries; ++empty) {
            const uint8_t *entry = cursor.next();
            if (!entry)
                return false;
            const Edit played = editOf(entry, wide);
            if (played.mediaTime != -1) {
                track->editStart = played.mediaTime;
                break;
            }
            if (!add(track->emptyEdits, played.duration, &track->emptyEdits))
                track->emptyEdits = std::numeric_limits<uint64_t>::max();
        }
        track->replayingEdits = entries - empty > 1;
        track->edited = entries > 0;
        track->edits = Table{true, edit.contentBegin + 8, entries};
        track->wideEdits = wide;
        return true;
    });
}

bool Reader::givesTrack(uint32_t handler) const
{
    size_t given = 0;
    bool ofItsKind = false;
    for (const Track &t : m_movie.tracks) {
        given += t.demuxed ? 1 : 0;
        ofItsKind = ofItsKind || (t.demuxed && t.handler == handler);
    }
    return given < kMaxGivenTracks || !ofItsKind;
}

bool Reader::editTimesFit(Track &track, int64_t movieScale)
{
    // FFmpeg reckons a track's edits in the track's time scale from the movie's, and
    // none of a track it reads before the movie's header.
    if (track.edits.count == 0 || movieScale == 0)
        return true;
    // Without a media header of its own a track takes the movie's time scale.
    const int64_t mediaScale = track.mediaScale != 0 ? track.mediaScale : movieScale;
    const size_t entryBytes = track.wideEdits ? 20 : 12;
    EntryCursor cursor(m_file, track.edits.at, track.edits.count, entryBytes);
    unsigned __int128 end = 0;
    for (uint64_t i = 0; i < track.edits.count; ++i) {
        const uint8_t *entry = cursor.next();
        if (!entry)
            return false;
        const Edit edit = editOf(entry, track.wideEdits);
        // In the track's time scale, rounded to the nearest as FFmpeg rescales it.
        const unsigned __int128 ticks =
            (static_cast<unsigned __int128>(edit.duration) * static_cast<uint64_t>(mediaScale)
             + static_cast<uint64_t>(movieScale) / 2)
            / static_cast<uint64_t>(movieScale);
        end += ticks;
        if (end > kMaxTrackTicks)
            return false;
        // A media edit plays its media from its start to its start and its duration.
        if (edit.mediaTime >= 0 && static_cast<unsigned __int128>(edit.mediaTime) + ticks > kMaxTrackTicks)
            return false;
    }
    track.editTicks = static_cast<uint64_t>(end);
    return true;
}

bool Reader::readMedia(const FileBox &mdia, Track *track)
{
    bool haveHeader = false;
    bool haveHandler = false;
    bool haveInformation = false;
    return forEachChild(m_file, mdia, [&](const FileBox &media) {
        ByteReader m(nullptr, 0);
        if (media.type == boxType("mdhd") && !haveHeader) {
            haveHeader = true;
            if (!head(media, &m))
                return false;
            const bool wide = m.u8() == 1;
            m.skip(3 + (wide ? 16 : 8));
            track->timescale = m.u32();
            track->mediaDuration = knownDuration(wide ? m.u64() : m.u32(), wide);
            // FFmpeg reads the time scale as a signed number, one of 0 or less as 1.
            track->mediaScale = std::max<int64_t>(static_cast<int32_t>(track->timescale), 1);
            return !m.failed();
        }
        if (media.type == boxType("hdlr") && !haveHandler) {
            haveHandler = true;
            if (!head(media, &m))
                return false;
            m.skip(8); // version, flags, pre-defined
            track->handler = m.u32();
            // FFmpeg reads the sample descriptions of pictures and sound by fields of
            // their own, known when their handler comes first; it takes all that follows
            // the handler's 24 bytes of fields as its name. It is given a few such tracks
            // (kMaxGivenTracks).
            track->demuxed = !haveInformation
                             && (track->handler == boxType("vide") || track->handler == boxType("soun"))
                             && givesTrack(track->handler);
            if (track->demuxed && media.contentSize() > 24 + kMaxNameBytes)
                return false;
            if (track->demuxed && media.contentSize() > 24)
                track->held += media.contentSize() - 24;
            return !m.failed();
        }
        if (media.type == boxType("minf") && !haveInformation) {
            haveInformation = true;
            bool haveTables = false;
            return forEachChild(m_file, media, [&](const FileBox &information) {
                if (information.type == boxType("stbl") && !haveTables) {
                    haveTables = true;
                    return readSampleTable(information, track);
                }
                hide(information);
                return true;
            });
        }
        hide(media);
        return true;
    });
}

namespace {

// The kinds of sample tables FFmpeg reads once per track (of a second one it keeps the
// first or the last), and the group tables it reads of every kind of group.
enum TableKind { kSizes, kChunks, kChunkRuns, kTimes, kOffsets, kSync, kPartialSync, kDependencies,
                 kDescriptions, kGroups, kNoTable };

TableKind tableKind(uint32_t type)
{
    if (type == boxType("stsz") || type == boxType("stz2"))
        return kSizes;
    if (type == boxType("stco") || type == boxType("co64"))
        return kChunks;
    if (type == boxType("stsc"))
        return kChunkRuns;
    if (type == boxType("stts"))
        return kTimes;
    if (type == boxType("ctts"))
        return kOffsets;
    if (type == boxType("stss"))
        return kSync;
    if (type == boxType("stps"))
        return kPartialSync;
    if (type == boxType("sdtp"))
        return kDependencies;
    if (type == boxType("stsd"))
        return kDescriptions;
    if (type == boxType("sbgp"))
        return kGroups;
    return kNoTable;
}

// More sample descriptions than this FFmpeg refuses.
constexpr uint32_t kMaxDescriptions = 1024;

} // namespace

bool Reader::readSampleTable(const FileBox &stbl, Track *track)
{
    uint64_t firstSize = 0;
    bool haveFirstSize = false;
    uint64_t firstChunk = 0;
    bool haveFirstChunk = false;
    SampleTables tables;
    // FFmpeg is given the first table of each kind, and reads it as the walk does.
    uint32_t seen = 0;
    uint64_t entriesHeld = 0; // what FFmpeg holds of the tables' entries while it indexes
    bool haveDependencies = false;
    uint64_t dependencies = 0;
    const bool read = forEachChild(m_file, stbl, [&](const FileBox &child) {
        const TableKind kind = tableKind(child.type);
        if (kind == kNoTable || (kind != kGroups && (seen & (1u << kind)))) {
            hide(child);
            return true;
        }
        seen |= 1u << kind;
        ByteReader r(nullptr, 0);
        if (child.type == boxType("stsz")) {
            if (!head(child, &r))
                return false;
            r.skip(4); // version, flags
            const uint32_t uniform = r.u32();
            track->samples = r.u32();
            firstSize = uniform != 0 ? uniform : r.u32();
            haveFirstSize = !r.failed();
            tables.sizes = Table{true, child.contentBegin + 12, track->samples};
            tables.uniform = uniform;
            tables.fieldBits = 32;
            entriesHeld += uniform != 0 ? 0 : track->samples * tableEntryBytes(child.type);
            return (track->samples == 0 || haveFirstSize)
                   && entriesFit(child, 12, uniform != 0 ? 0 : track->samples, 32);
        }
        if (child.type == boxType("stz2")) {
            if (!head(child, &r))
                return false;
            r.skip(4 + 3); // version, flags, reserved
            const uint8_t fieldBits = r.u8();
            track->samples = r.u32();
            firstSize = fieldBits == 16 ? r.u16() : fieldBits == 8 ? r.u8() : r.u8() >> 4;
            haveFirstSize = !r.failed();
            tables.sizes = Table{true, child.contentBegin + 12, track->samples};
            tables.fieldBits = fieldBits;
            entriesHeld += track->samples * tableEntryBytes(child.type);
            return (fieldBits == 4 || fieldBits == 8 || fieldBits == 16) && (track->samples == 0 || haveFirstSize)
                   && entriesFit(child, 12, track->samples, fieldBits);
        }
        if (child.type == boxType("stco") || child.type == boxType("co64")) {
            if (!head(child, &r))
                return false;
            r.skip(4);
            const uint32_t count = r.u32();
            tables.offsetBytes = child.type == boxType("co64") ? 8 : 4;
            tables.chunks = Table{true, child.contentBegin + 8, count};
            entriesHeld += uint64_t(count) * tableEntryBytes(child.type);
            if (!entriesFit(child, 8, count, 8 * tables.offsetBytes))
                return false;
            if (count == 0)
                return !r.failed();
            firstChunk = child.type == boxType("co64") ? r.u64() : r.u32();
            haveFirstChunk = !r.failed();
            return haveFirstChunk;
        }
        if (child.type == boxType("stsc") || child.type == boxType("stts") || child.type == boxType("ctts")
            || child.type == boxType("stss") || child.type == boxType("stps")) {
            if (!head(child, &r))
                return false;
            r.skip(4);
            const uint32_t count = r.u32();
            const bool sync = child.type == boxType("stss") || child.type == boxType("stps");
            const uint64_t entryBits = child.type == boxType("stsc") ? 96 : sync ? 32 : 64;
            if (child.type == boxType("stss"))
                tables.syncEntries = count;
            if (child.type == boxType("stsc"))
                tables.chunkRuns = Table{true, child.contentBegin + 8, count};
            if (child.type == boxType("ctts")) {
                tables.offsets = Table{true, child.contentBegin + 8, count};
                // The first sample decodes at 0 and presents at its offset (read signed,
                // whatever the version says, as FFmpeg does).
                ByteReader first = r;
                first.skip(4); // the entry's sample count
                const int64_t offset = static_cast<int32_t>(first.u32());
                if (count > 0 && !first.failed()) {
                    track->firstPresents = offset;
                    track->firstPresentsKnown = true;
                }
            }
            if (child.type == boxType("stts")) {
                tables.timeEntries = count;
                r.skip(4); // the first entry's sample count
                tables.firstDelta = r.u32();
            }
            entriesHeld += uint64_t(count) * tableEntryBytes(child.type);
            return entriesFit(child, 8, count, entryBits);
        }
        if (child.type == boxType("sbgp")) {
            // Version and flags, grouping type, a parameter in version 1 only, the count:
            // FFmpeg reads no parameter of any other version, and takes the count from
            // where version 1 keeps it.
            if (!head(child, &r))
                return false;
            const bool parameter = r.u8() == 1;
            r.skip(3 + 4 + (parameter ? 4 : 0));
            const uint32_t count = r.u32();
            entriesHeld += uint64_t(count) * tableEntryBytes(child.type);
            return !r.failed() && entriesFit(child, parameter ? 16 : 12, count, 64);
        }
        if (child.type == boxType("sdtp")) {
            // Version and flags, then a byte a sample: FFmpeg takes every byte of the
            // box as a sample's, whatever the track holds.
            haveDependencies = true;
            dependencies = child.contentSize() >= 4 ? child.contentSize() - 4 : 0;
            return child.contentSize() >= 4;
        }
        // The sample descriptions, of a track FFmpeg is given.
        return !track->demuxed || readSampleDescriptions(child, track);
    });
    // Every sample the tables claim has its place and its bytes: a demuxer holds an entry
    // of each before the first picture, whatever they claim. Sync samples are sample
    // numbers: no more of them than samples.
    uint64_t mediaBytes = 0;
    uint64_t chunkEntries = 0;
    if (!read || tables.syncEntries > track->samples
        || !samplesPlaced(tables, track->samples, &track->samplesOutside, &mediaBytes, &chunkEntries)
        || !offsetsCoverSamples(tables.offsets, track->samples))
        return false;
    // Without composition offsets the first sample presents when it decodes, at 0.
    if (track->samples > 0 && !track->firstPresentsKnown) {
        track->firstPresents = 0;
        track->firstPresentsKnown = true;
    }
    // A dependency table of more samples than the track has is not a table of its samples.
    if (track->demuxed && haveDependencies && dependencies > track->samples)
        return false;
    // The first picture's bytes lie in the file: an index alone plays nothing.
    uint64_t firstEnd = 0;
    track->firstSampleInFile = haveFirstSize && haveFirstChunk && add(firstChunk, firstSize, &firstEnd)
                               && firstEnd <= m_file.size();
    // Sound of one-tick samples of one size (PCM) is indexed by the chunk, any other
    // track by the sample: its samples count against the bound on entries.
    const bool pcm = track->handler == boxType("soun") && tables.uniform != 0 && tables.timeEntries == 1
                     && tables.firstDelta == 1;
    if (track->demuxed) {
        track->held += entriesHeld + dependencies;
        track->indexEntries = pcm ? chunkEntries : track->samples;
        track->media += mediaBytes;
    }
    return pcm || tables.uniform == 0 || countEntries(track->samples);
}

bool Reader::readSampleDescriptions(const FileBox &stsd, Track *track)
{
    // Version and flags, the count, then the entries: FFmpeg reads as many as the count
    // says, each from where the one before it ended, and reads no size of 64 bits or "to
    // the end". Each lies whole in the box, its 32-bit size its own.
    ByteReader r(nullptr, 0);
    if (!head(stsd, &r))
        return false;
    r.skip(4);
    const uint32_t count = r.u32();
    if (r.failed() || count == 0 || count > kMaxDescriptions)
        return false;
    const bool video = track->handler == boxType("vide");
    uint64_t at = stsd.contentBegin + 8;
    for (uint32_t i = 0; i < count; ++i) {
        FileBox entry;
        uint8_t field[4];
        if (!m_file.box(at, stsd.end, &entry) || !m_file.read(at, 4, field)
            || bigEndian32(field) != entry.end - entry.begin)
            return false;
        // The fields FFmpeg reads before the boxes behind them: a visual entry's 78 bytes,
        // or a sound entry's 28 and, by its version, 16 or 36 more. A visual entry whose
        // depth says 1, 2, 4 or 8 bits may hold a colour table after them, read as FFmpeg's
        // own palette code decides: such an entry is no recording's.
        const uint64_t size = entry.end - entry.begin;
        uint64_t fields = video ? 86 : 36;
        if (size < fields || !m_file.read(entry.begin + (video ? 82 : 16), 2, field))
            return false;
        const unsigned value = (unsigned(field[0]) << 8) | field[1];
        if (video && ((value & 0x1f) == 1 || (value & 0x1f) == 2 || (value & 0x1f) == 4 || (value & 0x1f) == 8))
            return false;
        if (!video)
            fields += value == 1 ? 16 : value == 2 ? 36 : 0;
        if (size < fields)
            return false;
        // Of the boxes behind the fields, FFmpeg is given a picture track's decoder
        // configuration, which it loads whole and keeps twice.
        bool haveConfig = false;
        const FileBox boxes{entry.type, entry.begin, entry.begin + fields, entry.end};
        const bool read = forEachChild(m_file, boxes, [&](const FileBox &child) {
            if (video && !haveConfig && (child.type == boxType("avcC") || child.type == boxType("hvcC"))) {
                haveConfig = true;
                track->held += 2 * child.contentSize();
                if (DecoderConfigBox::holdsOnlyItsSets(m_file, child))
                    return true;
                m_refusal = MovieFacts::Refusal::DecoderConfig;
                return false;
            }
            hide(child);
            return true;
        });
        if (!read)
            return false;
        at = entry.end;
    }
    return true;
}

bool Reader::offsetsCoverSamples(const Table &offsets, uint64_t samples)
{
    if (!offsets.present)
        return true;
    // Runs of (samples, offset): they give each sample of the track one offset, no more
    // and no fewer. The entries were counted against the bound when their box was read.
    EntryCursor entries(m_file, offsets.at, offsets.count, 8);
    uint64_t covered = 0;
    for (uint64_t i = 0; i < offsets.count; ++i) {
        const uint8_t *entry = entries.next();
        if (!entry || !add(covered, bigEndian32(entry), &covered) || covered > samples)
            return false;
    }
    return covered == samples;
}

bool Reader::countEntries(uint64_t count)
{
    if (count > kMaxEntries - std::min(m_entries, kMaxEntries)) {
        m_entries = kMaxEntries + 1;
        return false;
    }
    m_entries += count;
    return true;
}

bool Reader::entriesFit(const FileBox &box, size_t headerBytes, uint64_t count, uint64_t entryBits)
{
    if (box.contentSize() < headerBytes)
        return false;
    // A count beyond the bytes behind it is a lie, whatever the bytes are.
    const uint64_t room = box.contentSize() - headerBytes;
    if (count > room * 8 / entryBits)
        return false;
    return countEntries(count);
}

bool Reader::samplesPlaced(const SampleTables &tables, uint64_t samples, bool *outside, uint64_t *bytes,
                           uint64_t *chunkEntries)
{
    if (samples == 0)
        return true;
    if (!tables.sizes.present || !tables.chunks.present || !tables.chunkRuns.present || tables.chunkRuns.count == 0)
        return false;
    EntryCursor runs(m_file, tables.chunkRuns.at, tables.chunkRuns.count, 12);
    EntryCursor offsets(m_file, tables.chunks.at, tables.chunks.count, tables.offsetBytes);
    const unsigned fieldBytes = tables.fieldBits >= 8 ? tables.fieldBits / 8 : 1;
    // Two four-bit sizes share a byte: the cursor gives whole bytes.
    const uint64_t sizeFields = tables.fieldBits == 4 ? (samples + 1) / 2 : samples;
    EntryCursor sizeEntries(m_file, tables.sizes.at, tables.uniform != 0 ? 0 : sizeFields, fieldBytes);
    uint64_t sizesTaken = 0;
    const uint8_t *sizeByte = nullptr;
    auto nextSize = [&](uint64_t *size) {
        if (tables.fieldBits == 4) {
            if (sizesTaken % 2 == 0 && !(sizeByte = sizeEntries.next()))
                return false;
            *size = sizesTaken % 2 == 0 ? *sizeByte >> 4 : *sizeByte & 0x0f;
        } else {
            const uint8_t *entry = sizeEntries.next();
            if (!entry)
                return false;
            *size = tables.fieldBits == 32 ? bigEndian32(entry)
                    : tables.fieldBits == 16 ? (uint32_t(entry[0]) << 8) | entry[1] : entry[0];
        }
        ++sizesTaken;
        return true;
    };

    // Runs of chunks: (first chunk, samples in each), their first chunks rising from 1.
    const uint8_t *run = runs.next();
    if (!run || bigEndian32(run) != 1)
        return false;
    uint64_t perChunk = bigEndian32(run + 4);
    const uint8_t *following = runs.next();
    uint64_t placed = 0;
    for (uint64_t chunk = 1; chunk <= tables.chunks.count; ++chunk) {
        if (following && bigEndian32(following) <= chunk) {
            if (bigEndian32(following) != chunk)
                return false; // not rising
            perChunk = bigEndian32(following + 4);
            following = runs.next();
        }
        const uint8_t *entry = offsets.next();
        if (!entry)
            return false;
        uint64_t at = tables.offsetBytes == 8 ? (uint64_t(bigEndian32(entry)) << 32) | bigEndian32(entry + 4)
                                              : bigEndian32(entry);
        // More samples than the track has cannot be placed.
        if (perChunk > samples - placed)
            return false;
        const uint64_t chunkBegin = at;
        if (tables.uniform != 0) {
            uint64_t chunkBytes = 0;
            if (!multiply(perChunk, tables.uniform, &chunkBytes) || !add(at, chunkBytes, &at))
                return false;
        }
        for (uint64_t i = 0; tables.uniform == 0 && i < perChunk; ++i) {
            uint64_t size = 0;
            // A sample of no bytes is no sample: the sizes of a hole claim it.
            if (!nextSize(&size) || size == 0 || !add(at, size, &at))
                return false;
        }
        *outside = *outside || at > m_file.size();
        *bytes += at - chunkBegin;
        *chunkEntries += (perChunk + 159) / 160;
        placed += perChunk;
    }
    return placed == samples;
}

bool Reader::readDefaults(const FileBox &mvex)
{
    return forEachChild(m_file, mvex, [&](const FileBox &child) {
        if (child.type != boxType("trex")) {
            hide(child);
            return true;
        }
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
        // FFmpeg takes the first defaults of a track; those of no track serve no fragment.
        Track *t = m_movie.track(id);
        if (!t || t->hasDefaults) {
            hide(child);
            return true;
        }
        t->hasDefaults = true;
        t->defaultDuration = duration;
        t->defaultSize = size;
        return true;
    });
}

bool Reader::readFragment(const FileBox &moof, Fragment *fragment)
{
    // Without a base of its own, a track fragment's data follows the one before it.
    uint64_t dataEnd = moof.begin;
    return forEachChild(m_file, moof, [&](const FileBox &child) {
        if (child.type == boxType("traf"))
            return readTrackFragment(child, moof.begin, &dataEnd, fragment);
        // Its sequence number FFmpeg does not read; any other box is a free box to it.
        if (child.type != boxType("mfhd"))
            fragment->hidden.push_back(child.begin);
        return true;
    });
}

bool Reader::fitsBudget(const Fragment &fragment)
{
    DemuxerBudget with = m_budget;
    with.chargeEach(m_demuxedTracks, DemuxerBudget::kFragmentTrackBytes);
    with.charge(DemuxerBudget::kFragmentBytes);
    with.charge(fragment.held);
    with.addMedia(fragment.media);
    if (!with.fits())
        return false;
    m_budget = with;
    return true;
}

bool Reader::readTrackFragment(const FileBox &traf, uint64_t moofOffset, uint64_t *dataEnd, Fragment *fragment)
{
    // FFmpeg reads a track fragment's boxes in order: its header names the track and the
    // defaults that its decode time and its runs are read with, so neither comes before
    // it, and a decode time behind a run times no run of the fragment (it places the
    // next fragment instead). Of the header and the decode time it is given the first,
    // the decode time only before the runs; any other box but a run is a free box to it.
    FileBox tfhd;
    FileBox tfdt;
    bool haveHeader = false;
    bool haveDecodeTime = false;
    bool haveRun = false;
    const bool walked = forEachChild(m_file, traf, [&](const FileBox &child) {
        if (child.type == boxType("tfhd") && !haveHeader) {
            tfhd = child;
            haveHeader = true;
        } else if (child.type == boxType("tfdt") && !haveDecodeTime && !haveRun) {
            tfdt = child;
            haveDecodeTime = true;
            return haveHeader;
        } else if (child.type == boxType("trun")) {
            haveRun = true;
            return haveHeader;
        } else {
            fragment->hidden.push_back(child.begin);
        }
        return true;
    });
    ByteReader header(nullptr, 0);
    if (!walked || !haveHeader || !head(tfhd, &header))
        return false;
    const uint32_t headerFlags = header.u32() & 0xffffff;
    TrackRun run;
    run.track = m_movie.track(header.u32());
    // A track fragment of a track the movie box does not hold is no part of the
    // recording: a demuxer searches its fragments for that track, and the fragment
    // does not count. Nor does one of a track without defaults: FFmpeg then reads its
    // runs with another track's header, or none.
    if (!run.track || !run.track->hasDefaults)
        return false;
    uint64_t base = (headerFlags & kDefaultBaseIsMoof) ? moofOffset : *dataEnd;
    if (headerFlags & kBaseDataOffset)
        base = header.u64();
    if (headerFlags & kSampleDescriptionIndex)
        header.skip(4);
    const uint32_t defaultDuration =
        (headerFlags & kDefaultDuration) ? header.u32() : run.track->defaultDuration;
    const uint32_t defaultSize = (headerFlags & kDefaultSize) ? header.u32() : run.track->defaultSize;
    if (headerFlags & kDefaultFlags)
        header.skip(4);
    if (header.failed())
        return false;

    if (haveDecodeTime) {
        ByteReader decodeTime(nullptr, 0);
        if (!head(tfdt, &decodeTime))
            return false;
        // FFmpeg reads a decode time of 64 bits in any version but 0.
        const bool wide = decodeTime.u8() != 0;
        decodeTime.skip(3);
        run.base = wide ? decodeTime.u64() : decodeTime.u32();
        run.hasBase = true;
        if (decodeTime.failed())
            return false;
    }

    const bool pictures = run.track && run.track == m_video;
    uint64_t position = base;
    const bool read = forEachChild(m_file, traf, [&](const FileBox &child) {
        if (child.type != boxType("trun"))
            return true;
        ByteReader r(nullptr, 0);
        if (!head(child, &r))
            return false;
        const uint32_t flags = r.u32() & 0xffffff;
        const uint32_t count = r.u32();
        if (flags & kDataOffset) {
            const int64_t offset = static_cast<int32_t>(r.u32());
            const uint64_t distance = static_cast<uint64_t>(offset < 0 ? -offset : offset);
            if (offset < 0 ? base < distance : !add(base, distance, &position))
                return false;
            if (offset < 0)
                position = base - distance;
        } else {
            // FFmpeg reads a run without an offset of its own from the base, wherever the
            // run before it ended.
            position = base;
        }
        if (flags & kFirstSampleFlags)
            r.skip(4);
        if (r.failed())
            return false;
        if (run.samples == 0 && count > 0 && (flags & kSampleTimeOffset)) {
            ByteReader first = r;
            first.skip(4 * (!!(flags & kSampleDuration) + !!(flags & kSampleSize) + !!(flags & kSampleFlags)));
            const int64_t offset = static_cast<int32_t>(first.u32());
            if (!first.failed())
                run.firstOffset = offset;
        }
        RunSum sum;
        sum.firstSize = defaultSize;
        const size_t entryBytes = 4 * (!!(flags & kSampleDuration) + !!(flags & kSampleSize) + !!(flags & kSampleFlags)
                                       + !!(flags & kSampleTimeOffset));
        if (entryBytes == 0) {
            if (!multiply(count, defaultDuration, &sum.duration) || !multiply(count, defaultSize, &sum.bytes)
                || (count > 0 && defaultSize == 0))
                return false;
        } else {
            // A run holds what its entries say: a count beyond the bytes behind it is a lie.
            const uint64_t entriesBegin = child.contentBegin + r.position();
            if (count > (child.end - entriesBegin) / entryBytes
                || !sumEntries(entriesBegin, count, flags, entryBytes, defaultDuration, defaultSize, &sum))
                return false;
        }
        uint64_t end = 0;
        if (!add(run.duration, sum.duration, &run.duration) || !add(position, sum.bytes, &end))
            return false;
        if (run.track->demuxed) {
            fragment->held += DemuxerBudget::kEntryBytes * count;
            fragment->media += sum.bytes;
        }
        if (count > 0) {
            fragment->dataBegin = std::min(fragment->dataBegin, position);
            fragment->dataEnd = std::max(fragment->dataEnd, end);
            fragment->anySamples = true;
            if (pictures)
                fragment->firstPictures.push_back(Span{position, position + sum.firstSize}); // within [position, end]
        }
        run.samples += count;
        position = end;
        return true;
    });
    if (!read)
        return false;
    // The fragment's times as FFmpeg counts them: from its decode time (without one, from
    // where the track's last fragment ended) on by its samples' durations, behind the
    // delay of the track's edits. Past the bound it is no part of the recording.
    uint64_t timesEnd = 0;
    if (run.track->demuxed
        && (!add(run.hasBase ? run.base : run.track->fragmentsEnd, run.duration, &timesEnd)
            || !add(timesEnd, run.track->editTicks, &timesEnd) || timesEnd > kMaxTrackTicks))
        return false;
    *dataEnd = position;
    fragment->runs.push_back(run);
    return true;
}

bool Reader::sumEntries(uint64_t at, uint32_t count, uint32_t flags, size_t entryBytes, uint32_t defaultDuration,
                        uint32_t defaultSize, RunSum *sum)
{
    if (count > kMaxEntries - m_entries) {
        m_entries = kMaxEntries + 1;
        return false;
    }
    m_entries += count;
    // Where the duration and the size lie in an entry, when it has them.
    const size_t sizeAt = (flags & kSampleDuration) ? 4 : 0;
    bool empty = false;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = std::min<uint64_t>(count - done, kEntriesPerRead);
        m_entryBytes.resize(static_cast<size_t>(n) * entryBytes);
        if (!m_file.read(at, m_entryBytes.size(), m_entryBytes.data()))
            return false;
        // The bytes of n whole entries are there: fields are taken without a check each,
        // which would cost more than the sum itself.
        const uint8_t *entry = m_entryBytes.data();
        for (uint64_t i = 0; i < n; ++i, entry += entryBytes) {
            const uint32_t duration = (flags & kSampleDuration) ? bigEndian32(entry) : defaultDuration;
            const uint32_t size = (flags & kSampleSize) ? bigEndian32(entry + sizeAt) : defaultSize;
            if (done + i == 0)
                sum->firstSize = size;
            empty |= size == 0;
            sum->duration += duration; // at most 2^32 samples of 2^32 ticks: no overflow
            sum->bytes += size;
        }
        if (empty)
            return false;
        at += m_entryBytes.size();
        done += n;
    }
    return true;
}

bool Reader::holdsPicture(const Fragment &fragment, uint64_t begin, uint64_t end)
{
    for (const Span &picture : fragment.firstPictures)
        if (picture.end > picture.begin && picture.begin >= begin && picture.end <= end)
            return true;
    return false;
}

void Reader::apply(const Fragment &fragment)
{
    for (const TrackRun &run : fragment.runs) {
        Track *t = run.track;
        // A track fragment without samples says nothing about where its track ends.
        if (run.samples == 0)
            continue;
        uint64_t end = 0;
        // Without a decode time a fragment follows the one before it.
        const uint64_t begin = run.hasBase ? run.base : t->fragmentsEnd;
        if (!add(begin, run.duration, &end))
            continue;
        if (!t->firstPresentsKnown && begin <= uint64_t(INT64_MAX / 2)) {
            t->firstPresents = static_cast<int64_t>(begin) + run.firstOffset;
            t->firstPresentsKnown = true;
        }
        t->fragmentsEnd = end;
        if (t->handler == boxType("vide"))
            t->picturesInFragments = true;
    }
}

} // namespace

int64_t FileDuration::microseconds(const char *fileName)
{
    return read(fileName, Walk::Whole).microseconds;
}

MovieFacts FileDuration::read(const char *fileName, Walk walk, bool followLinks)
{
    BoxFile file;
    if (!file.open(fileName, followLinks)) {
        MovieFacts none;
        none.picture = MovieFacts::Picture::Unknown;
        return none;
    }
    return read(file, walk);
}

MovieFacts FileDuration::read(BoxFile &file, Walk walk)
{
    return Reader(file, walk).run();
}

} // namespace calvane
