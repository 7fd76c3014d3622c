#pragma once

#include "FileOutput.h"
#include "FragmentIndex.h"
#include "FragmentWriter.h"
#include "HandleRegistry.h"

#include <PictureInterval.h>
#include <R6FrameHeader.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;
struct AVPacket;

namespace calvane {

// One file being written. Stream 0 is video (H.264 or H.265, set up by the first key
// frame whose parameter sets parse), stream 1 audio (G.711 µ-law, 8000 Hz, mono). Frame
// times become packet times relative to the first key frame; a picture's time is when it
// presents.
//
// While recording, the file is a fragmented MP4 cut at every key frame and at least every
// two seconds, each fragment handed to the kernel at once, so a crash loses at most the
// fragment in progress. FFmpeg's muxer makes the header, the FragmentWriter the
// fragments. The header reaches the file with the first fragment: pictures that present
// other than they decode (B-pictures) need a lead in their composition offsets, which the
// header's edit skips, and only the first fragment's pictures tell how much. Every byte written also passes a FragmentIndex, which
// keeps the file's sample tables in the compact form a regular file stores them. close()
// appends those tables as a regular index behind the fragments and, with one small
// write at the front, makes the file a regular MP4 (see finish()). The media is written
// once. Should finishing fail (disk full), the fragmented file stays: it plays and seeks
// as well.
class Mp4Writer : public HandleRecord
{
public:
    ~Mp4Writer() override;

    // nullptr after printing the reason; also when an open writer of this process writes
    // the file that fileName names.
    static std::unique_ptr<Mp4Writer> open(const char *fileName);
    // The same for the file open on `file`, named `name` in the folder open on `folder`
    // (FileOutput::openAt).
    static std::unique_ptr<Mp4Writer> openAt(int folder, const char *name, int file);

    // False when the frame was not written; errno is then EINVAL when the file refused
    // the frame and goes on (malformed, a picture out of place in decode order, too far
    // ahead or with composition offsets the file cannot carry, another codec, parameter
    // sets past the bound or that do not parse, a picture after a refused key frame up to
    // the next key frame taken and the pictures presenting before that one; see
    // writeVideo for the order of pictures),
    // ENODATA when the file left it out and lacks nothing its pictures refer to (anything
    // before the first key frame with usable parameter sets, pictures presenting before
    // that key frame, sound it cannot place, frame types it does not hold), and EIO when
    // the file failed or could not begin.
    bool savePacket(const uint8_t *frame, int length);
    // The file shows only what presents at or after sec.usec of the frames' clock (see
    // Calvane_ShowFrom). False once a frame was offered.
    bool showFrom(uint32_t sec, uint32_t usec);
    // About `bytes` of frames are about to be handed over that the file holds back together
    // (see Calvane_ExpectBytes). False for a writer whose file is gone.
    bool expectBytes(int64_t bytes);
    // The bytes of the frames taken that are not in the file yet (Calvane_HeldBytes).
    int64_t heldBytes() const;
    void close();

private:
    Mp4Writer() = default;
    // The rest of opening, once m_file is open.
    static std::unique_ptr<Mp4Writer> begin(std::unique_ptr<Mp4Writer> writer);

    // The muxer with its two streams, nothing written yet.
    bool createFormat();
    void releaseFormat();
    bool writeFrame(const uint8_t *frame, int length);
    bool startFile(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    // Takes `key` as the file's first key frame: frame times count from it, and the time
    // the file shows from (showFrom) is placed after it.
    void placeShownFrom(const R6FrameHeader &key);
    // Whether the file begins again at the key picture of header, of `size` bytes: it comes
    // at or before the time the file shows from while everything before it is still held
    // back (nothing reached the disk), and would be taken. What was held back is dropped.
    bool beginsAgainAt(const R6FrameHeader &header, size_t size);
    // Whether the frame split into m_units holds a slice: a picture, not units beside one.
    bool holdsSlice(bool h265) const;
    // Keeps the units of a frame that holds no slice for the next picture's sample.
    void carryUnits(const uint8_t *payload, size_t size, bool h265);
    // Whether a picture's parameter sets may reach a decoder: every SPS it carries within
    // the picture bound, and a key frame's sets usable as a decoder configuration.
    // `sets` receives a key frame's sets (empty when it carries none).
    bool setsAreUsable(const uint8_t *payload, size_t size, bool h265, bool key, std::vector<uint8_t> *sets);
    // Pictures come in decode order with their presentation times. Refused: one presenting
    // at or before a picture of an earlier fragment, at the time of another of its
    // fragment, a key picture presenting before one of the fragment it ends, one too far
    // ahead of the latest of its fragment, and one presenting before a picture of its
    // fragment that would leave a composition offset the file cannot carry or would begin
    // the next fragment.
    bool writeVideo(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    // Whether a picture at `pts` of `size` bytes may join the fragmented file.
    bool picturePlaces(int64_t pts, bool key, size_t size);
    // Ends the fragment in progress, the file's header first when it is not written yet.
    bool cutFragment(FragmentWriter::Track next, int64_t time);
    bool writeFileHeader();
    // Takes the usual interval from the steps between the fragment's pictures as they
    // present, when they come in another order.
    void noteFragmentSteps();
    bool writeAudio(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    // Silence from the end of the last audio block up to `until` (audio time base).
    void fillAudioGap(int64_t until);
    bool writeAudioPacket(const uint8_t *data, size_t size, int64_t pts);
    // Microseconds since the first key frame; negative for frames stamped before it.
    int64_t offsetUs(const R6FrameHeader &header) const;
    // Writes one packet of the caller's bytes: into the fragment in progress (a picture
    // as its `units`), or through the muxer for a container that is not fragmented.
    // Negative (an FFmpeg error code) when it failed.
    int writePacket(int streamIndex, const uint8_t *data, size_t size, int64_t pts, int64_t duration, int flags,
                    const std::vector<NalUnit> *units = nullptr);
    static uint32_t trackOf(int streamIndex);
    // Turns the fragments on disk into a regular file; false leaves them as they are.
    bool finish();
    // One diagnostic line per kind of trouble and handle.
    void reportOnce(bool *reported, const char *what);

    AVFormatContext *m_format = nullptr;
    const AVOutputFormat *m_outputFormat = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVPacket *m_packet = nullptr;
    FileOutput m_file;
    FragmentIndex m_index;
    FragmentWriter m_fragments;
    // The NAL units of the picture being saved, split once for every look at them (its
    // sets, the fragment it joins); the vector keeps the room a real picture needs.
    std::vector<NalUnit> m_units;
    // Units of frames without a slice (parameter sets, SEI alone) since the last picture,
    // Annex B, and their codec: they go in front of the next picture, in its sample
    // (m_joined holds the two while it is saved). No more than kCarriedBytes are carried.
    static constexpr size_t kCarriedBytes = size_t(256) << 10;
    std::vector<uint8_t> m_carried;
    bool m_carriedH265 = false;
    std::vector<uint8_t> m_joined;
    bool m_fragmented = false;

    // What showFrom set, and the time it names from the first key frame on, once that is
    // known (0: everything is shown): microseconds and ticks of either track.
    bool m_frameOffered = false;
    bool m_showFromSet = false;
    uint32_t m_showSec = 0;
    uint32_t m_showUsec = 0;
    int64_t m_shownFromUs = 0;
    int64_t m_shownFromVideo = 0;
    int64_t m_shownFromAudio = 0;
    int64_t m_sec0 = 0;
    int64_t m_usec0 = 0;
    int64_t m_lastVideoPts = 0;
    bool m_videoWritten = false;
    // The latest presentation time of the pictures of written fragments.
    int64_t m_fragmentsLatest = 0;
    bool m_fragmentWritten = false;
    // Until the second key picture: pictures presenting before the first are left out.
    bool m_firstGroup = true;
    // A picture of the first group presenting after its key picture was written: the
    // leading pictures, which come right after the key picture, are over.
    bool m_trailingSeen = false;
    // The header the muxer made, until it goes to the file with the first fragment.
    std::vector<uint8_t> m_fileHeader;
    bool m_fileHeaderDue = false;
    // The presentation times of the pictures of the fragment in progress, and whether
    // pictures came out of presentation order once.
    std::vector<int64_t> m_fragmentPts;
    bool m_reordered = false;
    PictureInterval m_interval{0};
    int64_t m_lastAudioPts = 0;
    int64_t m_audioEnd = 0; // where the last audio block ends
    bool m_audioWritten = false;
    bool m_headerWritten = false;
    bool m_frameRefused = false;   // the last frame was refused for what it is, not for the disk
    bool m_frameLeftOut = false;   // the last frame was left out, and the file misses nothing
    bool m_awaitKey = false;       // a key frame was refused: the pictures that refer to it are too
    // The key picture that ended such a refusal was taken at this time: the pictures right
    // after it that present before it (its leading pictures, of an open group) refer to the
    // refused ones and are refused as well, up to the first presenting after it.
    bool m_refusingLeading = false;
    int64_t m_keyAfterRefusal = 0;
    bool m_trailerDue = false;
    bool m_reportedMissingSets = false;
    bool m_reportedBadSets = false;
    bool m_reportedJump = false;
    bool m_reportedSize = false;
    std::string m_fileName;
};

} // namespace calvane
