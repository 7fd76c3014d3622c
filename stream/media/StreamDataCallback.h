#pragma once

// What every consumer of a stream registers. Called on the producer's thread, never under
// one of its locks:
//   reserved  always 0
//   dataType  kStreamDataFrame: frame holds one R6FrameHeader with its payload;
//             kStreamDataNone0/kStreamDataNone1: no frame, consumers return at once;
//             kStreamDataTalkAudio3/kStreamDataTalkAudio6: talk-back audio of the RTSP
//             library; kStreamDataReconnecting: no frame, the live stream gave no picture
//             for its data time-out and is connected again, why in param's low bits
//             (kStreamLostSilent, kStreamLostNoPicture), or the device ended the
//             connection (kStreamLostClosed); kStreamDataWaiting: no frame, the live
//             stream gave no picture for the bound of its current pace but is not
//             connected again yet (a camera remembered slow is waited for longer before
//             that), or, once it was said or the stream connected again, it has shown
//             no pace since and hands on a frame all the same (said right after it), or
//             its pictures wait for a key frame (a loss before them) for longer than its
//             key frames lie apart, the channel in param's upper bits; said once until the
//             next frame, and the stream's groups stay; kStreamDataGroupFrame: a frame
//             of the stream's last group, from its latest key frame, handed in order
//             before the live frames to a consumer that joined the stream and asked for
//             it (StreamOpenParam::lastGroup), and to no other; other values pass through
//             and consumers judge the frame by its header
//   param     live RTSP frames: channel number in the upper 16 bits; 0 from the cloud path
//   frame     valid only during the call; a consumer that keeps it copies it
//   length    36 + uiDataLen
//   user      the pointer the consumer gave when it opened the stream
typedef void (*StreamDataCallback)(int reserved, int dataType, unsigned int param, char *frame,
                                   int length, void *user);

enum StreamDataType : int {
    kStreamDataNone0 = 0,
    kStreamDataNone1 = 1,
    kStreamDataReconnecting = 2,
    kStreamDataTalkAudio3 = 3,
    kStreamDataTalkAudio6 = 6,
    kStreamDataFrame = 7,
    kStreamDataGroupFrame = 8,
    kStreamDataWaiting = 9,
};

// Why a live stream is connected again (kStreamDataReconnecting).
enum StreamLostReason : unsigned int {
    kStreamLostSilent = 1,    // nothing came from the device
    kStreamLostNoPicture = 2, // what came made no picture that can be shown
    kStreamLostClosed = 3,    // the device closed the connection, or it broke
};

// What a live pane says while its stream waits for a picture (kStreamDataWaiting), beside
// the reasons it is connected again.
constexpr int kStreamNoticeWaiting = 16;

// Main or sub stream of a channel.
enum OrvexClient_StreamType : int {
    OrvexClient_MainStream = 0,
    OrvexClient_SubStream = 1,
};
