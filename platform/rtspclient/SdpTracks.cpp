#include "SdpTracks.h"

#include <QList>

#include <gst/rtsp/gstrtspurl.h>
#include <gst/sdp/gstsdpmessage.h>

#include <cstring>
#include <limits>

namespace {

// A device describes a few tracks in a kilobyte or two. Far more is no description worth
// reading: its parsing would cost time out of proportion (format parameters become caps
// fields one by one) and memory.
constexpr int kMaxSdpBytes = 64 * 1024;
constexpr int kMaxSdpLines = 1024;
constexpr int kMaxFormatParameters = 64;

// The lines as the description's parser takes them: a line ends at a CR or an LF, and
// white space in front of its type is passed over.
QList<QByteArray> sdpLines(const QByteArray &sdp)
{
    QList<QByteArray> lines;
    int begin = 0;
    while (begin < sdp.size()) {
        int end = begin;
        while (end < sdp.size() && sdp[end] != '\r' && sdp[end] != '\n')
            ++end;
        const QByteArray line = sdp.mid(begin, end - begin).trimmed();
        if (!line.isEmpty())
            lines.append(line);
        begin = end + 1;
    }
    return lines;
}

bool withinBounds(const QByteArray &sdp)
{
    if (sdp.size() > kMaxSdpBytes)
        return false;
    const QList<QByteArray> lines = sdpLines(sdp);
    if (lines.size() > kMaxSdpLines)
        return false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("a=fmtp:") && line.count(';') >= kMaxFormatParameters)
            return false;
    }
    return true;
}

// The clock rate that the rtpmap of a format names, read whole: a number past the range
// of one is no clock rate (0), not what is left of it after cutting it to 32 bits.
int rtpmapClockRate(const GstSDPMedia *media, int payloadType, int parsed)
{
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
        if (!attribute->key || std::strcmp(attribute->key, "rtpmap") != 0 || !attribute->value)
            continue;
        const QList<QByteArray> parts = QByteArray(attribute->value).simplified().split(' ');
        if (parts.size() < 2 || parts[0].toInt() != payloadType)
            continue;
        bool ok = false;
        const qint64 rate = parts[1].split('/').value(1).toLongLong(&ok);
        return ok && rate > 0 && rate <= std::numeric_limits<int>::max() ? int(rate) : 0;
    }
    return parsed; // a static payload type's own clock
}

SdpTrack::Direction directionOf(const GstSDPMedia *media, const GstSDPMessage *message)
{
    for (const char *name : {"sendonly", "recvonly", "inactive", "sendrecv"}) {
        if (gst_sdp_media_get_attribute_val(media, name) || gst_sdp_message_get_attribute_val(message, name)) {
            if (std::strcmp(name, "sendonly") == 0)
                return SdpTrack::Direction::SendOnly;
            if (std::strcmp(name, "recvonly") == 0)
                return SdpTrack::Direction::RecvOnly;
            if (std::strcmp(name, "inactive") == 0)
                return SdpTrack::Direction::Inactive;
            return SdpTrack::Direction::SendRecv;
        }
    }
    return SdpTrack::Direction::SendRecv;
}

} // namespace

std::vector<SdpTrack> parseSdpTracks(const QByteArray &sdp)
{
    std::vector<SdpTrack> tracks;
    if (!withinBounds(sdp)) {
        qWarning("rtsp: a session description of %d bytes past the bounds of one is refused", int(sdp.size()));
        return tracks;
    }
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK)
        return tracks;
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(sdp.constData()), guint(sdp.size()), message)
        != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return tracks;
    }
    for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
        const char *kind = gst_sdp_media_get_media(media);
        if (!kind || gst_sdp_media_formats_len(media) == 0)
            continue;
        SdpTrack track;
        if (std::strcmp(kind, "video") == 0)
            track.kind = SdpTrack::Kind::Video;
        else if (std::strcmp(kind, "audio") == 0)
            track.kind = SdpTrack::Kind::Audio;
        else
            continue;
        track.payloadType = atoi(gst_sdp_media_get_format(media, 0));
        GstCaps *caps = gst_sdp_media_get_caps_from_media(media, track.payloadType);
        if (!caps)
            continue;
        gst_sdp_media_attributes_to_caps(media, caps);
        GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_set_name(s, "application/x-rtp");
        if (const gchar *name = gst_structure_get_string(s, "encoding-name"))
            track.encoding = QByteArray(name).toUpper();
        gst_structure_get_int(s, "clock-rate", &track.clockRate);
        track.clockRate = rtpmapClockRate(media, track.payloadType, track.clockRate);
        track.caps.reset(caps, [](GstCaps *c) { gst_caps_unref(c); });
        track.direction = directionOf(media, message);
        track.control = gst_sdp_media_get_attribute_val(media, "control");
        tracks.push_back(std::move(track));
    }
    gst_sdp_message_free(message);
    return tracks;
}

QByteArray trackUrl(const QByteArray &base, const QByteArray &control)
{
    if (control.isEmpty() || control == "*")
        return base;
    if (control.startsWith("rtsp://") || control.startsWith("rtsps://"))
        return control;
    GstRTSPUrl *url = nullptr;
    if (gst_rtsp_url_parse(base.constData(), &url) != GST_RTSP_OK)
        return base + (base.endsWith('/') ? "" : "/") + control;
    gchar *joined = gst_rtsp_url_get_request_uri_with_control(url, control.constData());
    const QByteArray result(joined);
    g_free(joined);
    gst_rtsp_url_free(url);
    return result;
}
