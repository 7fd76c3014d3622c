#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;

namespace calvane {

// The sizes a decoder takes from an SPS: the coded picture it allocates (whole blocks,
// a field picture's twice over) and the part its cropping or conformance window shows.
struct SpsSizes
{
    int64_t codedWidth = 0;
    int64_t codedHeight = 0;
    int64_t shownWidth = 0;
    int64_t shownHeight = 0;
    // The format of the samples (0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4; the deeper of luma
    // and chroma), as FFmpeg reads it where it can name it and as our reading does
    // otherwise, and the pictures the decoder holds for the stream at once.
    int chromaFormat = 1;
    int bitDepth = 8;
    int pictures = 0;

    // Whether a decoder may be handed the set: its pictures within the picture bound, and
    // all the pictures it holds within the decoder's bytes.
    bool withinBound() const;
};

// Reads the sizes of an SPS (one NAL unit without its start code, H.264 type 7 or H.265
// type 33) the way FFmpeg's decoder does, with FFmpeg's own parser: the parser reads
// parameter sets with the decoder's code and reports the coded size the decoder would
// allocate. A reading of our own would differ from the decoder's somewhere (a profile
// read one way here and another there), and a few bytes claiming a size the other
// reading does not see cost a gigabyte. The SPS is handed to a parser of its own
// together with a picture parameter set and a slice that refer to it (and a VPS for
// H.265), so that no set read before answers for it; what the parser cannot read as far
// as its size is reported as unreadable.
//
// Before FFmpeg is asked, our own cheap reading (SpsFields) looks at the set: what it
// finds plainly past the bound (by its size, or by the bytes of the pictures its format
// and reference count make the decoder hold) is refused before FFmpeg builds its tables
// for it, which for a huge picture cost more than a hundred milliseconds. FFmpeg's
// reading then only confirms what ours let through; where the two read different sizes
// the set is refused, since the fields ours took from it may not be the decoder's.
//
// A reader remembers the sets it judged last, whatever their length, so that a stream
// repeating its sets costs a comparison, not a parse: as many as there are SPS ids of
// both codecs, for a thread that judges the sets of several streams.
// Thread contract: one thread at a time (the stream's own); readers share nothing.
class CodedSizeReader
{
public:
    CodedSizeReader();
    ~CodedSizeReader();
    CodedSizeReader(const CodedSizeReader &) = delete;
    CodedSizeReader &operator=(const CodedSizeReader &) = delete;

    // False, with all sizes 0, when FFmpeg does not read the unit as an SPS as far as
    // its size, or when our reading finds it plainly past the bound (FFmpeg is then not
    // asked), or longer than any set a decoder configuration may hold.
    bool read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes);
    // The same, with the work FFmpeg would spend on a set not judged before drawn from
    // *work (in the blocks it lays its tables out in; see kJudgementWork): a set that would
    // overdraw it is refused without being read or remembered.
    bool read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes, int64_t *work);

    // What FFmpeg may spend on the sets of one picture or configuration: the tables of one
    // picture of the bound in the smallest blocks, and a parse for each of the 32 ids.
    static const int64_t kJudgementWork;

    // Runs of FFmpeg's parser by this reader so far: the work tests count.
    uint64_t parserRuns() const { return m_parserRuns; }

    // The reader of the calling thread, for callers that judge sets now and then
    // without a stream object to keep one in.
    static CodedSizeReader &ofThisThread();

private:
    struct Judged
    {
        std::vector<uint8_t> unit;
        uint64_t hash = 0;
        bool h265 = false;
        bool readable = false;
        SpsSizes sizes;
    };

    const Judged *recall(const uint8_t *unit, size_t size, bool h265, uint64_t hash);
    void remember(Judged judged);
    bool parse(const uint8_t *unit, size_t size, bool h265, uint32_t vpsId, uint32_t spsId, SpsSizes *sizes);

    std::vector<Judged> m_recent; // oldest first
    size_t m_recentBytes = 0;
    uint64_t m_parserRuns = 0;
    AVCodecContext *m_contexts[2] = {nullptr, nullptr}; // H.264, H.265
    std::vector<uint8_t> m_input;
};

} // namespace calvane
