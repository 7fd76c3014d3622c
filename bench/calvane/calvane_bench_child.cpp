// The Calvane side of the benchmark, as a process of its own so that it is timed and
// measured from outside exactly like ffmpeg:
//
//   calvane_bench_child write <frames.nut | -> <out.mp4>
//                                   records the frames through Calvane; "-" reads them
//                                   from standard input, where a feeder writes each at its
//                                   time as a live camera sends it (as for ffmpeg)
//   calvane_bench_child demux <frames.nut>
//                                   the same reading of frames with no recording: what the
//                                   reading alone costs in memory
//   calvane_bench_child frames <frames.nut>
//                                   the frames, header and payload as a camera's frames
//                                   reach Calvane, to standard output as fast as it takes
//                                   them
//   calvane_bench_child record <out.mp4>
//                                   records such frames from standard input: Calvane with
//                                   no demuxer in its process, for its own memory
//   calvane_bench_child read [--empty] [--times N] <file.mp4>
//                                   reads a file back through Calvane, N times over (each
//                                   time opened anew); --empty accepts a file without
//                                   frames (start-up measured alone)
//   calvane_bench_child feed <frames.nut>
//                                   writes the frames to its standard output as a stream
//                                   (NUT), each at its own time: the input of both sides
//                                   when they record at the pace of a camera
//
// "write" reads the same file of frames that ffmpeg reads (NUT, demuxed by libavformat as
// ffmpeg does), puts the 36-byte frame header in front of each packet as a camera's
// frames arrive, and hands them to Calvane_SavePacket. Exit code 0 on success.
#include <Calvane.h>
#include <R6FrameHeader.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// output null: the frames are read and made, and handed to nobody; toStdout: they are
// written to standard output.
int write(const char *input, const char *output, bool toStdout = false)
{
    // Set up before the input is opened: a fed program's work is timed from its first
    // read of the input on, as ffmpeg's is (see calvane_bench_meter).
    Calvane_init();
    AVFormatContext *in = nullptr;
    const bool fed = std::strcmp(input, "-") == 0;
    // A fed input is NUT by agreement, as ffmpeg is told with "-f nut": probing a pipe
    // would run every demuxer's probe over its first bytes, in the time that counts.
    if (avformat_open_input(&in, fed ? "pipe:0" : input, fed ? av_find_input_format("nut") : nullptr, nullptr) < 0
        || avformat_find_stream_info(in, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", input);
        return 1;
    }
    void *writer = output ? Calvane_Open(output) : nullptr;
    if (output && !writer)
        return 1;
    // Frame times as a camera stamps them: wall-clock seconds and microseconds.
    constexpr int64_t kStartUs = int64_t(1700000000) * 1000000;
    AVPacket *packet = av_packet_alloc();
    // A camera's frame arrives whole in a buffer of its own: its bytes are copied here
    // once, into a buffer that only grows. Resizing a vector to each frame's length would
    // zero every picture that follows a sound block before copying it, a second pass
    // over all the video that counted as Calvane's work.
    std::vector<uint8_t> frame;
    int failures = 0;
    while (av_read_frame(in, packet) >= 0) {
        const AVStream *stream = in->streams[packet->stream_index];
        const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const int64_t mediaUs = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000000});
        const int64_t us = kStartUs + mediaUs;
        R6FrameHeader header{};
        header.uiStartId = kR6FrameStartId;
        header.uiTimeSec = static_cast<uint32_t>(us / 1000000);
        header.uiTimeUsec = static_cast<uint32_t>(us % 1000000);
        header.uiDataLen = static_cast<uint32_t>(packet->size);
        if (video) {
            header.uiFrameType = (packet->flags & AV_PKT_FLAG_KEY) ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
            header.usWidth = static_cast<uint16_t>(stream->codecpar->width);
            header.usHeight = static_cast<uint16_t>(stream->codecpar->height);
            header.ucCodec = R6_CODEC_H264;
        } else {
            header.uiFrameType = R6_FRAME_AUDIO;
            header.setAudioFormat(kR6AudioCodecG711U, 8, 64, 1);
        }
        const size_t length = sizeof header + static_cast<size_t>(packet->size);
        if (frame.size() < length)
            frame.resize(length);
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + sizeof header, packet->data, static_cast<size_t>(packet->size));
        // A frame left out (sound before the first picture) is no failure.
        if (writer && !Calvane_SavePacket(writer, frame.data(), static_cast<int>(length)) && errno != ENODATA)
            ++failures;
        if (toStdout && std::fwrite(frame.data(), 1, length, stdout) != length)
            ++failures;
        av_packet_unref(packet);
    }
    if (writer)
        Calvane_Close(writer);
    Calvane_uninit();
    av_packet_free(&packet);
    avformat_close_input(&in);
    if (failures)
        std::fprintf(stderr, "%d frames refused\n", failures);
    return failures ? 1 : 0;
}

// Camera frames (header and payload) from standard input into Calvane.
int record(const char *output)
{
    Calvane_init();
    std::vector<uint8_t> frame(sizeof(R6FrameHeader));
    int failures = 0;
    // The file is opened once the first frame is there, as "write" opens it once its
    // input is (and as the meter starts the feeder once this process waits for input).
    void *writer = nullptr;
    while (std::fread(frame.data(), 1, sizeof(R6FrameHeader), stdin) == sizeof(R6FrameHeader)) {
        R6FrameHeader header;
        std::memcpy(&header, frame.data(), sizeof header);
        const size_t length = sizeof header + header.uiDataLen;
        if (frame.size() < length)
            frame.resize(length); // grows only, as in "write"
        if (std::fread(frame.data() + sizeof header, 1, header.uiDataLen, stdin) != header.uiDataLen)
            return 1;
        if (!writer && !(writer = Calvane_Open(output)))
            return 1;
        if (!Calvane_SavePacket(writer, frame.data(), static_cast<int>(length)) && errno != ENODATA)
            ++failures;
    }
    if (!writer)
        return 1;
    Calvane_Close(writer);
    Calvane_uninit();
    // What this process measures is the recording, closing included, not its exit: the
    // exit touches some megabytes of the libraries' pages, and an hour's recording leaves
    // the heap's freed buffers behind its table (the heap can only shrink from its top),
    // so without this the exit alone made the hour's peak 2 MiB above the 2 minutes'.
    // Everything of the recording has been freed here, so nothing of its peak is hidden.
    malloc_trim(0);
    if (failures)
        std::fprintf(stderr, "%d frames refused\n", failures);
    return failures ? 1 : 0;
}

// The frames of input copied to standard output, each sent at its time from the first
// one, as the paced "write" hands them over: ffmpeg waits in a read of its input for
// each frame, as it does for a camera's stream, instead of polling a file for frames
// that are not due yet (-re), which would cost it CPU a camera's stream does not.
int feed(const char *input)
{
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, input, nullptr, nullptr) < 0 || avformat_find_stream_info(in, nullptr) < 0) {
        std::fprintf(stderr, "cannot read %s\n", input);
        return 1;
    }
    AVFormatContext *out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "nut", "pipe:1") < 0)
        return 1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream *stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0)
            return 1;
        stream->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, "pipe:1", AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
        return 1;
    avio_flush(out->pb);
    AVPacket *packet = av_packet_alloc();
    bool ok = true;
    const auto started = std::chrono::steady_clock::now();
    while (ok && av_read_frame(in, packet) >= 0) {
        const AVStream *stream = in->streams[packet->stream_index];
        const int64_t mediaUs = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000000});
        std::this_thread::sleep_until(started + std::chrono::microseconds(mediaUs));
        av_packet_rescale_ts(packet, stream->time_base, out->streams[packet->stream_index]->time_base);
        ok = av_write_frame(out, packet) >= 0;
        // Each frame leaves now, not when the output's buffer is full.
        avio_flush(out->pb);
        ok = ok && !out->pb->error;
        av_packet_unref(packet);
    }
    ok = av_write_trailer(out) >= 0 && ok;
    avio_closep(&out->pb);
    avformat_free_context(out);
    av_packet_free(&packet);
    avformat_close_input(&in);
    return ok ? 0 : 1;
}

int read(const char *input, bool emptyAllowed, int times)
{
    Calvane_init();
    long long frames = 0;
    for (int i = 0; i < times; ++i) {
        void *reader = Calvane_Demuxer_Open(input, 0);
        if (!reader)
            return 1;
        void *buffer = nullptr;
        int length = 0;
        while (Calvane_Demuxer_getPacket(reader, &buffer, &length)) {
            ++frames;
            Calvane_Demuxer_Release(buffer);
        }
        Calvane_Demuxer_Close(reader);
    }
    Calvane_uninit();
    // What this process measures is the reading, not its exit, as for "record": once a
    // reader has been opened again, the demuxer's tables of the last reading stay in the
    // heap after they are freed, and the exit's touching of the libraries' pages came on
    // top of them. Reading an hour's recording five times peaked at 35.9 MiB up to here,
    // as reading it once did within 0.5 MiB, and at 38 MiB only once the process exited.
    malloc_trim(0);
    return frames > 0 || emptyAllowed ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "demux") == 0)
        return write(argv[2], nullptr);
    if (argc == 3 && std::strcmp(argv[1], "frames") == 0)
        return write(argv[2], nullptr, true);
    if (argc == 3 && std::strcmp(argv[1], "record") == 0)
        return record(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "feed") == 0)
        return feed(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
        bool empty = false;
        int times = 1;
        int i = 2;
        for (; i < argc - 1; ++i) {
            if (std::strcmp(argv[i], "--empty") == 0)
                empty = true;
            else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc - 1)
                times = std::max(1, std::atoi(argv[++i]));
            else
                break;
        }
        if (i == argc - 1)
            return read(argv[i], empty, times);
    }
    std::fprintf(stderr,
                 "usage: %s write <frames.nut|-> <out.mp4> | demux <frames.nut> | frames <frames.nut> | record <out.mp4> | read [--empty] [--times N] <file.mp4> | feed "
                 "<frames.nut>\n",
                 argv[0]);
    return 2;
}
