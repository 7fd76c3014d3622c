#include "TrackDepayloader.h"

#include <cstring>

namespace {

const char kOwnerKey[] = "orvex-track";

// The elements have no bin around them, so they are joined pad to pad.
bool linkPads(GstElement *from, GstElement *to)
{
    GstPad *src = gst_element_get_static_pad(from, "src");
    GstPad *sink = gst_element_get_static_pad(to, "sink");
    const bool ok = src && sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (src)
        gst_object_unref(src);
    if (sink)
        gst_object_unref(sink);
    return ok;
}

TrackDepayloader *ownerOf(GstPad *pad)
{
    return static_cast<TrackDepayloader *>(g_object_get_data(G_OBJECT(pad), kOwnerKey));
}

} // namespace

std::unique_ptr<TrackDepayloader> TrackDepayloader::create(const GstCaps *rtpCaps, Sink sink)
{
    std::unique_ptr<TrackDepayloader> track(new TrackDepayloader);
    track->m_sink = std::move(sink);
    if (!track->build(rtpCaps))
        return nullptr;
    return track;
}

bool TrackDepayloader::build(const GstCaps *rtpCaps)
{
    const GstStructure *s = gst_caps_get_structure(rtpCaps, 0);
    const gchar *encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    if (!encoding)
        return false;
    const char *depay = nullptr;
    const char *parse = nullptr;
    const char *aligned = nullptr;
    if (g_ascii_strcasecmp(encoding, "H264") == 0) {
        m_codec = Codec::H264;
        depay = "rtph264depay";
        parse = "h264parse";
        aligned = "video/x-h264,stream-format=byte-stream,alignment=au";
    } else if (g_ascii_strcasecmp(encoding, "H265") == 0) {
        m_codec = Codec::H265;
        depay = "rtph265depay";
        parse = "h265parse";
        aligned = "video/x-h265,stream-format=byte-stream,alignment=au";
    } else if (g_ascii_strcasecmp(encoding, "PCMU") == 0) {
        m_codec = Codec::G711U;
        depay = "rtppcmudepay";
        aligned = "audio/x-mulaw";
    } else {
        return false;
    }

    auto make = [this](const char *factory) {
        GstElement *e = gst_element_factory_make(factory, nullptr);
        if (e)
            m_elements[m_elementCount++] = GST_ELEMENT(gst_object_ref_sink(e));
        return e;
    };
    GstElement *first = make(depay);
    GstElement *last = first;
    m_outCaps = gst_caps_from_string(aligned);
    if (first && parse) {
        // Access units straight from the depayloader: the parser then passes each frame
        // on at once instead of waiting for the next one to see where it ends.
        GstElement *filter = make("capsfilter");
        GstElement *parser = make(parse);
        if (!filter || !parser)
            return false;
        g_object_set(filter, "caps", m_outCaps, nullptr);
        // Parameter sets in front of every key frame, whatever the camera sends.
        g_object_set(parser, "config-interval", -1, nullptr);
        if (!linkPads(first, filter) || !linkPads(filter, parser))
            return false;
        last = parser;
    }
    if (!first)
        return false;

    m_src = GST_PAD(gst_object_ref_sink(gst_pad_new("src", GST_PAD_SRC)));
    m_sinkPad = GST_PAD(gst_object_ref_sink(gst_pad_new("sink", GST_PAD_SINK)));
    g_object_set_data(G_OBJECT(m_sinkPad), kOwnerKey, this);
    gst_pad_set_chain_function(m_sinkPad, onChain);
    gst_pad_set_event_function(m_sinkPad, onEvent);
    gst_pad_set_query_function(m_sinkPad, onQuery);

    GstPad *firstSink = gst_element_get_static_pad(first, "sink");
    GstPad *lastSrc = gst_element_get_static_pad(last, "src");
    const bool linked = gst_pad_link(m_src, firstSink) == GST_PAD_LINK_OK
                        && gst_pad_link(lastSrc, m_sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(firstSink);
    gst_object_unref(lastSrc);
    if (!linked)
        return false;
    gst_pad_set_active(m_sinkPad, TRUE);
    gst_pad_set_active(m_src, TRUE);
    for (int i = 0; i < m_elementCount; ++i) {
        if (gst_element_set_state(m_elements[i], GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
    }
    gchar *streamId = g_strdup_printf("orvex-%p", static_cast<void *>(this));
    gst_pad_push_event(m_src, gst_event_new_stream_start(streamId));
    g_free(streamId);
    gst_pad_push_event(m_src, gst_event_new_caps(gst_caps_copy(rtpCaps)));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(m_src, gst_event_new_segment(&segment));
    return true;
}

TrackDepayloader::~TrackDepayloader()
{
    for (int i = 0; i < m_elementCount; ++i)
        gst_element_set_state(m_elements[i], GST_STATE_NULL);
    if (m_src) {
        gst_pad_set_active(m_src, FALSE);
        gst_object_unref(m_src);
    }
    if (m_sinkPad) {
        gst_pad_set_active(m_sinkPad, FALSE);
        g_object_set_data(G_OBJECT(m_sinkPad), kOwnerKey, nullptr);
        gst_object_unref(m_sinkPad);
    }
    for (int i = 0; i < m_elementCount; ++i)
        gst_object_unref(m_elements[i]);
    if (m_outCaps)
        gst_caps_unref(m_outCaps);
}

void TrackDepayloader::push(const uint8_t *packet, size_t size, GstClockTime pts, bool discont)
{
    GstBuffer *buffer = gst_buffer_new_memdup(packet, size);
    GST_BUFFER_PTS(buffer) = pts;
    if (discont)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    gst_pad_push(m_src, buffer);
}

GstFlowReturn TrackDepayloader::onChain(GstPad *pad, GstObject *, GstBuffer *buffer)
{
    TrackDepayloader *self = ownerOf(pad);
    GstMapInfo map;
    if (self && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        Frame frame;
        frame.data = map.data;
        frame.size = map.size;
        frame.pts = GST_BUFFER_PTS(buffer);
        frame.key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        self->m_sink(frame);
        gst_buffer_unmap(buffer, &map);
    }
    gst_buffer_unref(buffer);
    return GST_FLOW_OK;
}

gboolean TrackDepayloader::onEvent(GstPad *pad, GstObject *, GstEvent *event)
{
    TrackDepayloader *self = ownerOf(pad);
    if (self && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &self->m_width);
        gst_structure_get_int(s, "height", &self->m_height);
        const gchar *chroma = gst_structure_get_string(s, "chroma-format");
        self->m_chroma = chroma && std::strcmp(chroma, "4:2:2") == 0 ? 1
                         : chroma && std::strcmp(chroma, "4:4:4") == 0 ? 2 : 0;
    }
    gst_event_unref(event);
    return TRUE;
}

gboolean TrackDepayloader::onQuery(GstPad *pad, GstObject *parent, GstQuery *query)
{
    TrackDepayloader *self = ownerOf(pad);
    if (!self)
        return gst_pad_query_default(pad, parent, query);
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_CAPS: {
        GstCaps *filter = nullptr;
        gst_query_parse_caps(query, &filter);
        GstCaps *result = filter ? gst_caps_intersect_full(filter, self->m_outCaps, GST_CAPS_INTERSECT_FIRST)
                                 : gst_caps_ref(self->m_outCaps);
        gst_query_set_caps_result(query, result);
        gst_caps_unref(result);
        return TRUE;
    }
    case GST_QUERY_ACCEPT_CAPS: {
        GstCaps *caps = nullptr;
        gst_query_parse_accept_caps(query, &caps);
        gst_query_set_accept_caps_result(query, gst_caps_can_intersect(caps, self->m_outCaps));
        return TRUE;
    }
    default:
        return gst_pad_query_default(pad, parent, query);
    }
}
