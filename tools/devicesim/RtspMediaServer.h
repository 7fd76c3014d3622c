#pragma once

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

struct HttpRequest;
struct HttpResponse;

// What the media side needs of the device's state; the HTTP side hands a fresh copy
// over whenever a request may have changed it.
struct RtspDeviceState
{
    QString user;
    QString password;
    QString realm;
    int channels = 1;
    QList<int> h265Channels;                       // channels whose main stream is H.265
    QList<int> fullHdChannels;                     // channels whose main stream is H.264 1920x1080
    QList<int> bFrameChannels;                     // channels whose main stream has B-frames
    QHash<int, QList<QPair<qint64, qint64>>> records; // channel -> recorded spans (UTC seconds)
};

// The simulated device's RTSP server (gst-rtsp-server on a thread of its own):
//   rtsp://<address>:<port>/live/ch<N>/<0 main|1 sub>   live video and G.711 audio
//   rtsp://<address>:<port>/playback/ch<N>?start=yyyyMMddHHmmss&stop=yyyyMMddHHmmss
//                                                      recorded video (Range, Scale)
//   rtsp://<address>:<port>/talk/ch<N>                 the device's audio plus an ONVIF
//                                                      audio back-channel
// every path behind digest authentication with the device's credentials.
class RtspMediaServer
{
public:
    explicit RtspMediaServer(const QString &mediaDir);
    ~RtspMediaServer();
    RtspMediaServer(const RtspMediaServer &) = delete;
    RtspMediaServer &operator=(const RtspMediaServer &) = delete;

    // port 0: any free port. False with a message when the clips or the port fail.
    bool start(const QHostAddress &address, int port, const RtspDeviceState &state, QString *error);
    quint16 port() const;
    void setDeviceState(const RtspDeviceState &state);

    // The test control under "/__sim/rtsp" (see --help); false when the path is not its.
    bool handleControl(const HttpRequest &request, HttpResponse *response);

private:
    bool takeLiveClock(const QJsonObject &body, HttpResponse *response);

    class Impl;
    std::unique_ptr<Impl> d;
};
