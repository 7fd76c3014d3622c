// Fuzz target: any byte string as a smart-detection frame through every reader of the
// brush (rules, results, face pass) and both drawing passes.
#include "SmartDetectionBrush.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

volatile std::uint32_t g_sink;

int sinkLine(void *, std::uint32_t s, std::uint32_t e, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
             std::uint32_t c)
{
    g_sink = s ^ e ^ c;
    return 0;
}

int sinkText(void *, std::uint32_t p, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t a,
             std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e, std::int32_t f, std::int32_t g,
             std::int32_t h, std::int32_t i)
{
    g_sink = p ^ std::uint32_t(a) ^ std::uint32_t(b) ^ std::uint32_t(c) ^ std::uint32_t(d) ^ std::uint32_t(e)
        ^ std::uint32_t(f) ^ std::uint32_t(g) ^ std::uint32_t(h) ^ std::uint32_t(i);
    return 0;
}

// Reads every byte it is given, so the sanitizer sees any area outside the frame.
void readFace(const unsigned char *picture, int pictureLength, const unsigned char *records, int recordsLength, int)
{
    std::uint32_t sum = 0;
    for (int i = 0; i < pictureLength; ++i)
        sum += picture[i];
    for (int i = 0; i < recordsLength; ++i)
        sum += records[i];
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser reports lists without their magic on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    velumark::SmartBrushConfig config;
    config.drawLine = sinkLine;
    config.drawRect = sinkLine;
    config.drawText = sinkText;
    velumark::MavoSmartDetBrush::RtspSmartDetectionBrush brush(config);
    brush.setSizes(796, 596, 1920, 1080);
    brush.parseRules(data, size);
    brush.captureFaces(data, size, 1, readFace, true);
    brush.parseResults(data, size);
    brush.drawRules();
    brush.drawResults();
    return 0;
}
