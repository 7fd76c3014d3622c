/*
 * Copies the packets of a recording into a second file beside it and, once that copy has closed
 * without error, renames it over the original. finishAsRegularMp4 keeps the input open through the
 * copy, while copyPackets maps the kept streams and writes header, packets and trailer through a
 * FileOutput. Until the rename the original is only read, so a failure costs no more than the
 * temporary file.
 */
#include "Remux.h"

#include "CalvaneLog.h"
#include "FileOutput.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

namespace calvane {

namespace {

struct InputCloser
{
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct OutputFree
{
    void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};
struct PacketFree
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

bool copyPackets(AVFormatContext *in, const std::string &tmpPath, const std::vector<bool> &keepStream)
{
    AVFormatContext *rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, "mov", tmpPath.c_str()) < 0 || !rawOut)
        return false;
    std::unique_ptr<AVFormatContext, OutputFree> out(rawOut);

    // Input stream index to output index, -1 for a dropped stream: keepStream {true, false, true}
    // gives {0, -1, 1}. Streams past the end of keepStream are dropped too.
    std::vector<int> map(in->nb_streams, -1);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        if (i >= keepStream.size() || !keepStream[i])
            continue;
        AVStream *src = in->streams[i];
        AVStream *dst = avformat_new_stream(out.get(), nullptr);
        if (!dst || avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0)
            return false;
        // The copied tag belongs to the input's container; 0 lets the muxer choose its own.
        dst->codecpar->codec_tag = 0;
        dst->time_base = src->time_base;
        map[i] = dst->index;
    }
    if (out->nb_streams == 0)
        return false;

    FileOutput file;
    if (!file.open(tmpPath))
        return false;
    // The context only borrows this I/O: file is destroyed before out, so both ways out below
    // clear pb first.
    out->pb = file.avio();
    if (avformat_write_header(out.get(), nullptr) < 0) {
        out->pb = nullptr;
        return false;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    bool ok = packet != nullptr;
    while (ok) {
        const int read = av_read_frame(in, packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            // A damaged tail ends the copy; what was read is kept.
            break;
        }
        const int target = packet->stream_index < static_cast<int>(map.size()) ? map[packet->stream_index] : -1;
        if (target < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // Writing the header may have changed the time base requested above, so times are
        // converted to the one the output stream has now.
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
        if (av_interleaved_write_frame(out.get(), packet.get()) < 0)
            ok = false;
        av_packet_unref(packet.get());
    }
    // Also runs after a failed packet write; only a failed header rules the trailer out.
    if (av_write_trailer(out.get()) < 0)
        ok = false;
    out->pb = nullptr;
    // close() stands first so that it runs even when ok is already false.
    return file.close() && ok;
}

} // namespace

bool finishAsRegularMp4(const std::string &path, const std::vector<bool> &keepStream)
{
    AVFormatContext *rawIn = nullptr;
    if (avformat_open_input(&rawIn, path.c_str(), nullptr, nullptr) < 0)
        return false;
    std::unique_ptr<AVFormatContext, InputCloser> in(rawIn);

    // Beside the final file, so that the rename stays within one file system.
    const std::string tmpPath = path + ".part";
    if (!copyPackets(in.get(), tmpPath, keepStream)) {
        std::remove(tmpPath.c_str());
        calvaneLog("could not finish %s as a regular file, kept fragmented\r\n", path.c_str());
        return false;
    }
    if (std::rename(tmpPath.c_str(), path.c_str()) != 0) {
        std::remove(tmpPath.c_str());
        calvaneLog("could not finish %s as a regular file, kept fragmented\r\n", path.c_str());
        return false;
    }
    syncParentFolder(path);
    return true;
}

} // namespace calvane
