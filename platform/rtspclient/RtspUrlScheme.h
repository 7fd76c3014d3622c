#pragma once

#include <QByteArray>

// What the client reads from the stream addresses its devices hand out:
//   rtsp://host:port/live/ch<N>/<0 main | 1 sub>
//   rtsp://host:port/playback/ch<N>?start=yyyyMMddHHmmss&stop=yyyyMMddHHmmss (UTC)
//   rtsp://host:port/talk/ch<N>
// The channel of a URL is the number behind "/ch" in its path; another channel of the
// same device and stream is reached by putting that channel's number there.
namespace RtspUrlScheme {

struct Address
{
    QByteArray host;
    int port = 554;
};

bool address(const QByteArray &url, Address *out);
// The channel number in the path; 1 when the path names none.
int channel(const QByteArray &url);
QByteArray withChannel(const QByteArray &url, int channel);
// True when the path ends in the sub stream's "/1" behind the channel.
bool isSubStream(const QByteArray &url);
// The start of a recorded span (seconds since the epoch), -1 when the URL names none.
qint64 spanStart(const QByteArray &url);

} // namespace RtspUrlScheme
