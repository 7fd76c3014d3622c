#pragma once

// FFmpeg's own messages (stream dumps at every file opened, decoder notes) go to the
// terminal unless told otherwise. Called once at start-up, before any media work: from
// then on only its warnings and errors are kept, and they go through Qt's debug stream
// (category "ffmpeg") into the client's log.
class FfmpegLog
{
public:
    static void routeToClientLog();
};
