#include "FragmentWriter.h"

#include "Boxes.h"
#include "FileOutput.h"
#include "FragmentFlags.h"
#include "NalUnits.h"

#include <algorithm>
#include <limits>
#include <sys/uio.h>

namespace calvane {

using namespace fragmentflags;

namespace {

// A long group of pictures is still cut this often, so that it does not widen what a
// crash can lose.
constexpr int64_t kMaxFragmentSeconds = 2;
// A fragment is cut before its media would pass this: a stream of huge pictures neither
// holds more memory than that per recording nor makes data offsets that do not fit.
constexpr size_t kMaxFragmentBytes = size_t(256) << 20;
// A buffer's room is given back when it is more than twice what the recent fragments of
// its track needed and the difference is worth an allocation: below that, the room is
// reused, as refilling fresh room costs a page fault every 4 KiB of each fragment.
constexpr size_t kRoomKeptFactor = 2;
constexpr size_t kRoomKeptSlack = size_t(1) << 20;
// Room made beyond what a held group is said to bring (expect): two seconds of a 8 Mbit/s
// stream.
constexpr size_t kExpectedSlack = size_t(2) << 20;
// The widest span of composition offsets a file carries, in track ticks, counted as the
// finished file stores them: the lowest raised to 0 (SampleTable::compositionShift). The
// boxes hold 31 bits (readers take the offsets of trun and ctts as signed, whatever the
// version says), but FFmpeg's demuxer, which every reader of the client's files goes
// through, throws a finished file's whole ctts away when an entry but the last two passes
// 2^28 ticks, and then presents every picture at its decode time. That is 50 minutes at
// 90 kHz; an encoder reorders over a few pictures.
constexpr int64_t kMostOffsetTicks = int64_t(1) << 28;

} // namespace

void FragmentWriter::setTracks(uint32_t pictureId, uint32_t pictureScale, uint32_t soundId, uint32_t soundScale)
{
    m_tracks[kPictures].id = pictureId;
    m_tracks[kPictures].scale = pictureScale ? pictureScale : 1;
    m_tracks[kSound].id = soundId;
    m_tracks[kSound].scale = soundScale ? soundScale : 1;
}

bool FragmentWriter::startsFragment(Track track, int64_t time, bool key, size_t size) const
{
    if (empty())
        return false;
    const TrackState &t = m_tracks[track];
    if (!t.samples.empty() && !m_holding) {
        if (track == kPictures && key)
            return true;
        if (time - t.samples.front().dts >= kMaxFragmentSeconds * int64_t(t.scale)) {
            int64_t latest = 0;
            if (track == kPictures ? latestPicture(&latest) && time > latest : !m_reordered)
                return true;
        }
    }
    return m_tracks[kPictures].data.size() + m_tracks[kSound].data.size() + size > kMaxFragmentBytes;
}

bool FragmentWriter::latestPicture(int64_t *pts) const
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    if (samples.empty())
        return false;
    int64_t latest = samples.front().dts;
    for (const Sample &s : samples)
        latest = std::max(latest, s.dts);
    *pts = latest;
    return true;
}

bool FragmentWriter::holdsPicture(int64_t pts) const
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    return std::any_of(samples.begin(), samples.end(), [pts](const Sample &s) { return s.dts == pts; });
}

size_t FragmentWriter::picturesAfter(int64_t pts) const
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    return size_t(std::count_if(samples.begin(), samples.end(), [pts](const Sample &s) { return s.dts > pts; }));
}

int64_t FragmentWriter::leadNeeded() const
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    std::vector<int64_t> sorted;
    sorted.reserve(samples.size());
    for (const Sample &s : samples)
        sorted.push_back(s.dts);
    std::sort(sorted.begin(), sorted.end());
    int64_t lead = 0;
    for (size_t i = 0; i < samples.size(); ++i)
        lead = std::max(lead, sorted[i] - samples[i].dts);
    return lead;
}

int64_t FragmentWriter::firstPictureFrom(int64_t pts) const
{
    int64_t first = std::numeric_limits<int64_t>::max();
    for (const Sample &s : m_tracks[kPictures].samples)
        if (s.dts >= pts)
            first = std::min(first, s.dts);
    return first == std::numeric_limits<int64_t>::max() ? pts : first;
}

bool FragmentWriter::offsetsCarried(int64_t pts) const
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    m_joinedTimes.clear();
    for (const Sample &s : samples)
        m_joinedTimes.push_back(s.dts);
    m_joinedTimes.push_back(pts);
    std::sort(m_joinedTimes.begin(), m_joinedTimes.end());
    // Before the lead: the k-th picture in decode order decodes at the k-th earliest time.
    int64_t lowest = 0;
    int64_t highest = 0;
    for (size_t i = 0; i < m_joinedTimes.size(); ++i) {
        const int64_t offset = (i < samples.size() ? samples[i].dts : pts) - m_joinedTimes[i];
        lowest = std::min(lowest, offset);
        highest = std::max(highest, offset);
    }
    // Before the file's header the lead is not known; it would raise every offset of the
    // only fragment alike, which leaves their span as it is.
    const int64_t low = std::min({lowest + m_lead, m_lowestOffset, int64_t(0)});
    const int64_t high = std::max(highest + m_lead, m_highestOffset);
    return high - low <= kMostOffsetTicks;
}

void FragmentWriter::addPicture(const NalUnit *units, size_t count, int64_t pts, uint32_t duration, bool key)
{
    TrackState &t = m_tracks[kPictures];
    int64_t latest = 0;
    if (latestPicture(&latest) && pts < latest)
        m_reordered = true;
    if (m_holding && pts >= m_holdUntil)
        m_holding = false;
    const size_t before = t.data.size();
    for (size_t i = 0; i < count; ++i) {
        const size_t length = units[i].size;
        const uint8_t prefix[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
        t.data.insert(t.data.end(), prefix, prefix + 4);
        t.data.insert(t.data.end(), units[i].data, units[i].data + length);
    }
    // A key picture depends on nothing; any other is no place to start. Every block of
    // sound starts cleanly.
    add(kPictures, pts, duration, key ? kDependsOnNothing : (kDependsOnOthers | kNonSync), before);
}

void FragmentWriter::addSound(const uint8_t *data, size_t size, int64_t dts, uint32_t duration)
{
    TrackState &t = m_tracks[kSound];
    const size_t before = t.data.size();
    t.data.insert(t.data.end(), data, data + size);
    add(kSound, dts, duration, kDependsOnNothing, before);
}

void FragmentWriter::add(Track track, int64_t dts, uint32_t duration, uint32_t flags, size_t sizeBefore)
{
    TrackState &t = m_tracks[track];
    t.samples.push_back(Sample{dts, duration, static_cast<uint32_t>(t.data.size() - sizeBefore), flags});
}

void FragmentWriter::decodeTimes()
{
    const std::vector<Sample> &samples = m_tracks[kPictures].samples;
    m_decodeTimes.clear();
    m_offsets.clear();
    for (const Sample &s : samples)
        m_decodeTimes.push_back(s.dts);
    std::sort(m_decodeTimes.begin(), m_decodeTimes.end());
    for (size_t i = 0; i < samples.size(); ++i)
        m_offsets.push_back(samples[i].dts + m_lead - m_decodeTimes[i]);
}

bool FragmentWriter::flush(FileOutput &file, Track next, int64_t nextDts)
{
    if (empty())
        return true;
    decodeTimes();
    BoxWriter header;
    const size_t moof = header.open(boxType("moof"));
    const size_t mfhd = header.openFull(boxType("mfhd"), 0, 0);
    header.u32(++m_sequence);
    header.close(mfhd);
    std::array<size_t, 2> offsetFields{};
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        const TrackState &t = m_tracks[k];
        if (t.samples.empty())
            continue;
        const size_t traf = header.open(boxType("traf"));
        const size_t tfhd = header.openFull(boxType("tfhd"), 0, kDefaultBaseIsMoof);
        header.u32(t.id);
        header.close(tfhd);
        const bool pictures = k == kPictures;
        auto dtsOf = [&](size_t i) { return pictures ? m_decodeTimes[i] : t.samples[i].dts; };
        const size_t tfdt = header.openFull(boxType("tfdt"), 1, 0);
        header.u64(static_cast<uint64_t>(dtsOf(0)));
        header.close(tfdt);
        // Offsets only where a picture presents other than it decodes; negative ones (a
        // fragment needing more lead than the file's edit gives) need the signed form.
        bool offsets = false;
        bool negative = false;
        bool reordered = false;
        for (size_t i = 0; pictures && i < t.samples.size(); ++i) {
            offsets = offsets || m_offsets[i] != 0;
            negative = negative || m_offsets[i] < 0;
            reordered = reordered || t.samples[i].dts != m_decodeTimes[i];
            m_lowestOffset = std::min(m_lowestOffset, m_offsets[i]);
            m_highestOffset = std::max(m_highestOffset, m_offsets[i]);
        }
        const size_t trun = header.openFull(boxType("trun"), negative ? 1 : 0,
                                            kDataOffset | kSampleDuration | kSampleSize | kSampleFlags
                                                | (offsets ? kSampleTimeOffset : 0));
        header.u32(static_cast<uint32_t>(t.samples.size()));
        offsetFields[k] = header.size();
        header.u32(0); // the data offset, known once the header is complete
        for (size_t i = 0; i < t.samples.size(); ++i) {
            const Sample &s = t.samples[i];
            const int64_t dts = dtsOf(i);
            // Decode times only grow on a track, by at most what 32 bits hold (the
            // writer refuses longer steps).
            int64_t end = dts + (reordered && m_reorderedLastDuration ? m_reorderedLastDuration : s.duration);
            if (i + 1 < t.samples.size())
                end = dtsOf(i + 1);
            else if (k == next && nextDts > dts)
                end = reordered ? std::min(nextDts, end) : nextDts;
            header.u32(static_cast<uint32_t>(end - dts));
            header.u32(s.size);
            header.u32(s.flags);
            // Within 32 bits: the writer takes no picture whose offsets would not be
            // (offsetsCarried).
            if (offsets)
                header.u32(static_cast<uint32_t>(static_cast<int32_t>(m_offsets[i])));
            if (m_hook)
                m_hook(t.id, dts, pictures ? m_offsets[i] : 0, s.size);
        }
        header.close(trun);
        header.close(traf);
    }
    header.close(moof);

    // One media data box: the pictures, then the sound. Its header goes with the
    // fragment's; the data offsets count from the fragment's first byte.
    const uint64_t media = m_tracks[kPictures].data.size() + m_tracks[kSound].data.size();
    bool describable = 8 + media <= std::numeric_limits<uint32_t>::max();
    header.u32(static_cast<uint32_t>(8 + media));
    header.u32(boxType("mdat"));
    uint64_t offset = header.size();
    for (size_t k = 0; k < m_tracks.size(); ++k) {
        if (m_tracks[k].samples.empty())
            continue;
        describable = describable && offset <= uint64_t(std::numeric_limits<int32_t>::max());
        header.set32(offsetFields[k], static_cast<uint32_t>(offset));
        offset += m_tracks[k].data.size();
    }

    bool written = false;
    if (describable) {
        const iovec pieces[3] = {
            {header.bytes().data(), header.size()},
            {m_tracks[kPictures].data.data(), m_tracks[kPictures].data.size()},
            {m_tracks[kSound].data.data(), m_tracks[kSound].data.size()},
        };
        written = file.append(pieces, 3);
    }
    for (TrackState &t : m_tracks)
        restart(t, m_gathering);
    m_gathering = false;
    return written;
}

void FragmentWriter::restart(TrackState &t, bool gathered)
{
    if (!gathered) {
        t.recentNeeds[t.nextNeed] = t.data.size();
        t.nextNeed = (t.nextNeed + 1) % t.recentNeeds.size();
    }
    const size_t need = *std::max_element(t.recentNeeds.begin(), t.recentNeeds.end());
    t.samples.clear();
    t.data.clear();
    if ((gathered && t.data.capacity() > need)
        || (t.data.capacity() > kRoomKeptFactor * need && t.data.capacity() - need > kRoomKeptSlack)) {
        Room room;
        room.reserve(need);
        t.data.swap(room);
    }
}

void FragmentWriter::expect(size_t bytes)
{
    // With room for what joins the fragment after them up to its cut: the first picture
    // shown and the rest of the fragment's two seconds (of a group shorter than that).
    // Room mapped and not filled costs nothing.
    Room &data = m_tracks[kPictures].data;
    const size_t more = std::min(bytes + bytes / 4 + kExpectedSlack, kMaxFragmentBytes);
    const size_t wanted = data.size() + more;
    if (wanted > data.capacity())
        data.reserve(wanted);
    m_gathering = true;
}

size_t FragmentWriter::bytesHeld() const
{
    size_t bytes = 0;
    for (const TrackState &t : m_tracks)
        bytes += t.data.capacity() + t.samples.capacity() * sizeof(Sample);
    return bytes;
}

bool FragmentWriter::close(FileOutput &file)
{
    const bool written = flush(file, kPictures, -1);
    release();
    return written;
}

void FragmentWriter::release()
{
    for (TrackState &t : m_tracks) {
        std::vector<Sample>().swap(t.samples);
        Room().swap(t.data);
    }
    m_gathering = false;
}

} // namespace calvane
