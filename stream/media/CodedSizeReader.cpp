#include "CodedSizeReader.h"

#include "SpsFields.h"

#include <PictureBound.h>

#include <algorithm>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

namespace calvane {

namespace {

// Sets judged last that a reader keeps: as many as there are SPS ids of both codecs, for
// a thread that judges the sets of several streams; and so many bytes of them at most.
constexpr size_t kRecent = 64;
constexpr size_t kRecentBytes = size_t(1) << 20;
// A decoder configuration stores each set behind a 16-bit length: a longer SPS is no
// device's, and is refused without a look.
constexpr size_t kLargestSet = 0xffff;
// FFmpeg's parse of a set, besides its tables, counted in the blocks the tables cost:
// some tens of microseconds.
constexpr int64_t kParseWork = 1024;

uint64_t hashOf(const uint8_t *data, size_t size)
{
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a: only picks the entry whose bytes are compared
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

// What FFmpeg names a pixel format as: its chroma format and bit depth. False when it
// names none (a depth its parser does not put a name to).
bool formatOf(int format, int *chromaFormat, int *bitDepth)
{
    const AVPixFmtDescriptor *desc = format >= 0 ? av_pix_fmt_desc_get(AVPixelFormat(format)) : nullptr;
    if (!desc || desc->nb_components == 0)
        return false;
    if (desc->nb_components < 3)
        *chromaFormat = 0;
    else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1)
        *chromaFormat = 1;
    else if (desc->log2_chroma_w == 1)
        *chromaFormat = 2;
    else
        *chromaFormat = 3;
    *bitDepth = desc->comp[0].depth;
    return true;
}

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

// The tables of one picture of the bound in the smallest blocks cost FFmpeg a few
// milliseconds at the widest; a picture that brings more new sets than that and the
// parses of its ids is no device's.
const int64_t CodedSizeReader::kJudgementWork = PictureBound::kMaxPixels / (16 * 16) + 32 * kParseWork;

bool SpsSizes::withinBound() const
{
    return PictureBound::decoderHolds(codedWidth, codedHeight, chromaFormat, bitDepth, pictures);
}

bool CodedSizeReader::read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes)
{
    return read(unit, size, h265, sizes, nullptr);
}

bool CodedSizeReader::read(const uint8_t *unit, size_t size, bool h265, SpsSizes *sizes, int64_t *work)
{
    *sizes = SpsSizes{};
    if (!unit || size < (h265 ? 2u : 1u) || size > kLargestSet)
        return false;
    const uint64_t hash = hashOf(unit, size);
    if (const Judged *judged = recall(unit, size, h265, hash)) {
        *sizes = judged->sizes;
        return judged->readable;
    }
    Judged judged;
    judged.h265 = h265;
    judged.hash = hash;
    SpsFields fields;
    if (readSpsFields(unit, size, h265, &fields)
        && PictureBound::decoderHolds(fields.codedWidth, fields.codedHeight, int(fields.chromaFormat),
                                      int(std::max(fields.bitDepthLuma, fields.bitDepthChroma)),
                                      fields.pictures)) {
        const int64_t cost = kParseWork + (h265 ? ctbCount(fields) : 0);
        if (work && cost > *work)
            return false; // not judged: nothing to remember
        if (work)
            *work -= cost;
        SpsSizes &read = judged.sizes;
        judged.readable = parse(unit, size, h265, fields.vpsId, fields.id, &read)
                          && read.codedWidth == fields.codedWidth && read.codedHeight == fields.codedHeight;
        // The larger of both readings counts: refusing a set that would fit is safe.
        read.chromaFormat = std::max(read.chromaFormat, int(fields.chromaFormat));
        read.bitDepth = std::max(read.bitDepth, int(std::max(fields.bitDepthLuma, fields.bitDepthChroma)));
        read.pictures = int(fields.pictures);
    }
    if (!judged.readable)
        judged.sizes = SpsSizes{};
    *sizes = judged.sizes;
    const bool readable = judged.readable;
    judged.unit.assign(unit, unit + size);
    remember(std::move(judged));
    return readable;
}

const CodedSizeReader::Judged *CodedSizeReader::recall(const uint8_t *unit, size_t size, bool h265, uint64_t hash)
{
    for (size_t i = m_recent.size(); i-- > 0;) {
        const Judged &judged = m_recent[i];
        if (judged.hash != hash || judged.h265 != h265 || judged.unit.size() != size
            || std::memcmp(judged.unit.data(), unit, size) != 0)
            continue;
        // The set asked for again goes last, to be forgotten last.
        std::rotate(m_recent.begin() + std::ptrdiff_t(i), m_recent.begin() + std::ptrdiff_t(i) + 1, m_recent.end());
        return &m_recent.back();
    }
    return nullptr;
}

void CodedSizeReader::remember(Judged judged)
{
    m_recentBytes += judged.unit.size();
    m_recent.push_back(std::move(judged));
    size_t forget = 0;
    while (forget + 1 < m_recent.size() && (m_recent.size() - forget > kRecent || m_recentBytes > kRecentBytes))
        m_recentBytes -= m_recent[forget++].unit.size();
    m_recent.erase(m_recent.begin(), m_recent.begin() + std::ptrdiff_t(forget));
}

bool CodedSizeReader::parse(const uint8_t *unit, size_t size, bool h265, uint32_t vpsId, uint32_t spsId,
                            SpsSizes *sizes)
{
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
    ++m_parserRuns;
    av_parser_parse2(parser, context, &out, &outSize, m_input.data(), int(length), AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    const bool readable = parser->coded_width > 0 && parser->coded_height > 0;
    if (readable) {
        sizes->codedWidth = parser->coded_width;
        sizes->codedHeight = parser->coded_height;
        sizes->shownWidth = parser->width;
        sizes->shownHeight = parser->height;
        formatOf(parser->format, &sizes->chromaFormat, &sizes->bitDepth);
    }
    av_parser_close(parser);
    // The input of a long set is not kept for the next.
    if (m_input.capacity() > 4096)
        std::vector<uint8_t>().swap(m_input);
    return readable;
}

} // namespace calvane
