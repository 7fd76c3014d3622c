#pragma once

#include <QByteArray>

// The RTP header extension a recorder stamps on replayed media (ONVIF replay): its profile,
// three words, the recording's NTP time, then flags (clean point), the CSeq and padding.
inline QByteArray replayExtension(quint64 ntp)
{
    QByteArray extension = QByteArray::fromHex("abac0003");
    for (int i = 0; i < 8; ++i)
        extension.append(char(ntp >> (56 - 8 * i)));
    extension.append(QByteArray::fromHex("80000000"));
    return extension;
}
