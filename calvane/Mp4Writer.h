#pragma once

#include "FileOutput.h"
#include "HandleRegistry.h"

#include <R6FrameHeader.h>

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;
struct AVPacket;

namespace calvane {

// One file being written. Stream 0 is video (H.264 or H.265, set up by the first key
// frame), stream 1 audio (G.711 µ-law, 8000 Hz, mono). Frame times become packet times
// relative to the first key frame.
//
// While recording, the file is a fragmented MP4 cut at every key frame and at least every
// two seconds, each fragment handed to the kernel at once, so a crash loses at most the
// fragment in progress. Beside it, the same packets go into a regular MP4 in a nameless
// file of the same folder; close() swaps that one in under the file's name. Should the
// regular copy fail (disk full), the fragmented file stays: it plays and seeks as well.
class Mp4Writer : public HandleRecord
{
public:
    ~Mp4Writer() override;

    // nullptr after printing the reason.
    static std::unique_ptr<Mp4Writer> open(const char *fileName);

    bool savePacket(const uint8_t *frame, int length);
    void close();
    // Closes what close() left for later (the replaced fragments); the destructor does
    // it otherwise.
    void releaseReplaced();

private:
    Mp4Writer() = default;

    bool startFile(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    bool writeVideo(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    void writeAudio(const R6FrameHeader &header, const uint8_t *payload, size_t size);
    // Silence from the end of the last audio block up to `until` (audio time base).
    void fillAudioGap(int64_t until);
    bool writeAudioPacket(const uint8_t *data, size_t size, int64_t pts);
    // Microseconds since the first key frame; negative for frames stamped before it.
    int64_t offsetUs(const R6FrameHeader &header) const;
    void releaseFormat();
    void startRegularCopy();
    void writeRegularCopy(const AVPacket &packet);
    // Writes one packet of the caller's bytes to the file and its regular copy; the
    // muxer's result.
    int writePacket(int streamIndex, const uint8_t *data, size_t size, int64_t pts, int64_t duration,
                    int flags);
    void dropRegularCopy();

    AVFormatContext *m_format = nullptr;
    const AVOutputFormat *m_outputFormat = nullptr;
    AVStream *m_videoStream = nullptr;
    AVStream *m_audioStream = nullptr;
    AVPacket *m_packet = nullptr;
    FileOutput m_file;
    bool m_fragmented = false;

    // The regular copy; null when there is none (or it failed).
    AVFormatContext *m_regular = nullptr;
    AVPacket *m_regularPacket = nullptr;
    FileOutput m_regularFile;
    int m_replacedFd = -1; // the fragments, replaced by the regular copy

    int64_t m_sec0 = 0;
    int64_t m_usec0 = 0;
    int64_t m_lastVideoPts = 0;
    bool m_videoWritten = false;
    int64_t m_lastAudioPts = 0;
    int64_t m_audioEnd = 0; // where the last audio block ends
    bool m_audioWritten = false;
    bool m_headerWritten = false;
    bool m_trailerDue = false;
    std::string m_fileName;
};

} // namespace calvane
