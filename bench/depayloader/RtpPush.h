#pragma once

#include "TrackDepayloader.h"

#include <QByteArray>

#include <gst/gst.h>

#include <cstdint>

// Pushes one payload into a depayloader as the next RTP packet of a 90-kHz video track
// (payload type 96), numbered on from `seq`, which it steps; the first packet (number 0)
// is a discontinuity, as a session's first is.
inline void pushRtp(TrackDepayloader &depay, uint16_t &seq, uint32_t time, const QByteArray &payload, bool marker)
{
    QByteArray rtp(12, '\0');
    rtp[0] = char(0x80);
    rtp[1] = char((marker ? 0x80 : 0) | 96);
    rtp[2] = char(seq >> 8);
    rtp[3] = char(seq & 0xff);
    for (int i = 0; i < 4; ++i)
        rtp[4 + i] = char(time >> (24 - 8 * i));
    rtp += payload;
    depay.push(reinterpret_cast<const uint8_t *>(rtp.constData()), size_t(rtp.size()),
               GstClockTime(time) * GST_SECOND / 90000, seq == 0);
    ++seq;
}
