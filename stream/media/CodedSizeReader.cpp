#include "CodedSizeReader.h"

#include "BitReader.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace calvane {

namespace {

// Sets read last that a reader keeps: a stream's one or two, and a few more for a thread
// that judges the sets of several streams.
constexpr size_t kRecent = 8;
// An SPS is a few dozen bytes: a unit far larger is judged each time it comes, and no
// copy of it is kept.
constexpr size_t kLargestRemembered = 1024;

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The payload of a NAL unit written bit by bit, for the units that make FFmpeg's parser
// report the size of the SPS it is handed.
class UnitWriter
{
public:
    UnitWriter(std::vector<uint8_t> *out, std::initializer_list<uint8_t> header) : m_out(out)
    {
        m_out->insert(m_out->end(), kStartCode, kStartCode + 4);
        m_out->insert(m_out->end(), header);
    }
    void bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void ue(uint32_t value)
    {
        const uint64_t v = uint64_t(value) + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        bits(0, length);
        for (int i = length; i >= 0; --i)
            bit(uint32_t(v >> i) & 1);
    }
    // The stop bit, the byte filled up.
    void finish()
    {
        bit(1);
        while (m_count != 0)
            bit(0);
    }

private:
    void bit(uint32_t b)
    {
        m_current = uint8_t(m_current << 1 | (b & 1));
        if (++m_count < 8)
            return;
        // Two zero bytes and a byte of 3 or less would read as a start code.
        const size_t n = m_out->size();
        if (m_current <= 3 && n >= 2 && (*m_out)[n - 1] == 0 && (*m_out)[n - 2] == 0)
            m_out->push_back(3);
        m_out->push_back(m_current);
        m_current = 0;
        m_count = 0;
    }

    std::vector<uint8_t> *m_out;
    uint8_t m_current = 0;
    int m_count = 0;
};

// A picture parameter set on the SPS `spsId` and the first slice of a key frame on it:
// what makes the parser activate the SPS and report its sizes.
void appendH264Picture(std::vector<uint8_t> *out, uint32_t spsId)
{
    UnitWriter pps(out, {0x68});
    pps.ue(0); // its id
    pps.ue(spsId);
    pps.bits(0, 2); // CAVLC, no field order
    pps.ue(0);      // one slice group
    pps.ue(0);      // one reference picture a list
    pps.ue(0);
    pps.bits(0, 3); // no weighted prediction
    pps.ue(0);      // quantiser offsets (signed 0)
    pps.ue(0);
    pps.ue(0);
    pps.bits(0b100, 3); // deblocking control, no constrained intra, no redundant pictures
    pps.finish();
    UnitWriter slice(out, {0x65});
    slice.ue(0); // first block
    slice.ue(7); // an I slice, all of the picture's slices
    slice.ue(0); // the set above
    slice.finish();
}

void appendH265Picture(std::vector<uint8_t> *out, uint32_t spsId)
{
    UnitWriter pps(out, {0x44, 0x01});
    pps.ue(0); // its id
    pps.ue(spsId);
    pps.bits(0, 7); // no dependent slices, no output flag, no extra header bits, no sign hiding, no CABAC init
    pps.ue(0);      // one reference picture a list
    pps.ue(0);
    pps.ue(0);      // initial quantiser (signed 0)
    pps.bits(0, 3); // no constrained intra, no transform skip, no quantiser deltas
    pps.ue(0);      // chroma quantiser offsets (signed 0)
    pps.ue(0);
    pps.bits(0, 9); // slice offsets, weighted prediction, bypass, tiles, wavefronts, filters, scaling lists
    pps.bits(0, 1); // no list modification
    pps.ue(0);      // parallel merge level
    pps.bits(0, 2); // no header extension, no extensions
    pps.finish();
    UnitWriter slice(out, {0x26, 0x01}); // an IDR picture
    slice.bits(0b10, 2);                  // first slice, prior pictures output
    slice.ue(0);                          // the set above
    slice.finish();
}

// A video parameter set for any SPS of the id `vpsId`: the most sub-layers, nothing more.
void appendH265Vps(std::vector<uint8_t> *out, uint32_t vpsId)
{
    UnitWriter vps(out, {0x40, 0x01});
    vps.bits(vpsId, 4);
    vps.bits(3, 2);      // base layer internal and available
    vps.bits(0, 6);      // one layer
    vps.bits(6, 3);      // seven sub-layers
    vps.bits(1, 1);      // temporal nesting
    vps.bits(0xffff, 16);
    vps.bits(0x01, 8);   // Main profile
    vps.bits(0x60000000, 32);
    vps.bits(0x90000000, 32); // progressive, frame only
    vps.bits(0, 16);
    vps.bits(120, 8);    // level 4
    vps.bits(0, 2 * 6);  // no sub-layer profiles or levels
    vps.bits(0, 2 * 2);
    vps.bits(0, 1);      // ordering of the highest sub-layer only
    vps.ue(4);           // five pictures kept
    vps.ue(0);
    vps.ue(0);
    vps.bits(0, 6);      // highest layer id
    vps.ue(0);           // one layer set
    vps.bits(0, 2);      // no timing, no extension
    vps.finish();
}

// The ids an SPS is known by, read as far as FFmpeg reads them before its size.
bool readSpsIds(const uint8_t *unit, size_t size, bool h265, uint32_t *vpsId, uint32_t *spsId)
{
    BitReader r(unit, size, h265 ? 2 : 1);
    if (!h265) {
        r.skip(24); // profile, constraint flags, level
        *spsId = r.ue(31);
        return !r.failed();
    }
    *vpsId = r.bits(4);
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.require(maxSubLayersMinus1 <= 6);
    r.skip(1);
    if (r.failed())
        return false;
    skipProfileTierLevel(r, maxSubLayersMinus1);
    *spsId = r.ue(15);
    return !r.failed();
}

// What FFmpeg says of hostile sets is no news to anybody reading the log.
constexpr int kQuietLogOffset = AV_LOG_TRACE - AV_LOG_PANIC;

} // namespace

CodedSizeReader::CodedSizeReader() = default;

CodedSizeReader::~CodedSizeReader()
{
    for (AVCodecContext *&context : m_contexts)
        avcodec_free_context(&context);
}

CodedSizeReader &CodedSizeReader::ofThisThread()
{
    static thread_local CodedSizeReader reader;
    return reader;
}

bool CodedSizeReader::read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes)
{
    *sizes = SpsSizes{};
    if (!unit || size < (h265 ? 2u : 1u))
        return false;
    for (size_t i = m_recent.size(); i-- > 0;) {
        const Judged &judged = m_recent[i];
        if (judged.h265 == h265 && judged.unit.size() == size && std::memcmp(judged.unit.data(), unit, size) == 0) {
            *sizes = judged.sizes;
            return judged.readable;
        }
    }
    Judged judged;
    if (size <= kLargestRemembered)
        judged.unit.assign(unit, unit + size);
    judged.h265 = h265;
    judged.readable = parse(unit, size, h265, &judged.sizes);
    if (!judged.readable)
        judged.sizes = SpsSizes{};
    *sizes = judged.sizes;
    const bool readable = judged.readable;
    if (size > kLargestRemembered) {
        std::vector<uint8_t>().swap(m_input);
        return readable;
    }
    if (m_recent.size() == kRecent)
        m_recent.erase(m_recent.begin());
    m_recent.push_back(std::move(judged));
    return readable;
}

bool CodedSizeReader::parse(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes)
{
    uint32_t vpsId = 0;
    uint32_t spsId = 0;
    if (!readSpsIds(unit, size, h265, &vpsId, &spsId))
        return false;
    const AVCodecID codecId = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVCodecContext *&context = m_contexts[h265 ? 1 : 0];
    if (!context) {
        context = avcodec_alloc_context3(nullptr);
        if (!context)
            return false;
        context->codec_type = AVMEDIA_TYPE_VIDEO;
        context->codec_id = codecId;
        context->log_level_offset = kQuietLogOffset;
    }
    m_input.clear();
    if (h265)
        appendH265Vps(&m_input, vpsId);
    m_input.insert(m_input.end(), kStartCode, kStartCode + 4);
    m_input.insert(m_input.end(), unit, unit + size);
    if (h265)
        appendH265Picture(&m_input, spsId);
    else
        appendH264Picture(&m_input, spsId);
    const size_t length = m_input.size();
    m_input.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);

    // A parser of its own for every set read: one read before with the same id would
    // otherwise answer for a set the parser refused.
    AVCodecParserContext *parser = av_parser_init(codecId);
    if (!parser)
        return false;
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    uint8_t *out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, context, &out, &outSize, m_input.data(), int(length), AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    const bool readable = parser->coded_width > 0 && parser->coded_height > 0;
    if (readable) {
        sizes->codedWidth = parser->coded_width;
        sizes->codedHeight = parser->coded_height;
        sizes->shownWidth = parser->width;
        sizes->shownHeight = parser->height;
    }
    av_parser_close(parser);
    return readable;
}

} // namespace calvane
