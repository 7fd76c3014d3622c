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
// A reader remembers the sets it read last, so that a stream repeating its sets in front
// of every key frame costs a comparison, not a parse. Thread contract: one thread at a
// time (the stream's own); readers share nothing.
class CodedSizeReader
{
public:
    CodedSizeReader();
    ~CodedSizeReader();
    CodedSizeReader(const CodedSizeReader &) = delete;
    CodedSizeReader &operator=(const CodedSizeReader &) = delete;

    // False, with all sizes 0, when FFmpeg does not read the unit as an SPS as far as
    // its size.
    bool read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes);

    // The reader of the calling thread, for callers that judge sets now and then
    // without a stream object to keep one in.
    static CodedSizeReader &ofThisThread();

private:
    struct Judged
    {
        std::vector<uint8_t> unit;
        bool h265 = false;
        bool readable = false;
        SpsSizes sizes;
    };

    bool parse(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes);

    std::vector<Judged> m_recent; // oldest first
    AVCodecContext *m_contexts[2] = {nullptr, nullptr}; // H.264, H.265
    std::vector<uint8_t> m_input;
};

} // namespace calvane
