#pragma once

#include <QByteArray>

#include <gst/gst.h>

#include <memory>
#include <vector>

// The media of a session description that the client can take part in.
struct SdpTrack
{
    enum class Kind { Video, Audio };
    // The direction the description gives: an ONVIF back-channel is the one audio
    // track the server only receives on.
    enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };

    Kind kind = Kind::Video;
    Direction direction = Direction::SendRecv;
    QByteArray control;   // as written: absolute, relative or "*"
    int payloadType = -1;
    int clockRate = 0;
    QByteArray encoding;  // "H264", "H265", "PCMU", ...
    std::shared_ptr<GstCaps> caps; // application/x-rtp of the first format
};

// None when the description cannot be read or is past the bounds of a device's one.
std::vector<SdpTrack> parseSdpTracks(const QByteArray &sdp);

// The URL of a track: its control attribute taken relative to the session's base
// (Content-Base, else the URL that was described); the query stays at the end.
QByteArray trackUrl(const QByteArray &base, const QByteArray &control);
