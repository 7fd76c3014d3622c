#pragma once

#include "ModifyIpParam.h"
#include "SearchDeviceInfo.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

// The messages of the LAN search and of the address change over the LAN: XML texts with
// the root "MESSAGE" and a "HEADER" whose "TYPE" names the message, each carried in one
// UDP datagram behind an eight-byte head (a fixed marker, then the text's length, both
// 32-bit little-endian).
namespace LanMessage {

constexpr quint32 DatagramMarker = 0xCA010000u;
constexpr int DatagramHeadSize = 8;
constexpr int TypeSearch = 4117;
constexpr int TypeModifyIp = 4118;

// The ports devices listen on; the client listens on them too, for the answers.
const QList<quint16> &ports();

// The datagram that carries an XML text.
QByteArray frame(const QByteArray &xml);
// The XML text of a received datagram: false for a datagram of eight bytes or fewer; a
// length that claims more than the datagram holds is cut to what it holds.
bool unframe(const QByteArray &datagram, QByteArray *xml);

// The search request: "MESSAGE" (VERSION 1) with "HEADER" TYPE 4117 and an empty "DeviceID".
QByteArray searchRequest();
// The address change request for one device. The ports and DNS servers are the device's
// own ones from the request record; the usual values stand in for those it lacks.
QByteArray modifyIpRequest(const ModifyIpParam &param);

// What a received message turned out to be.
struct Parsed
{
    enum Kind {
        Dropped,              // not an answer (or malformed); nothing to do
        SearchAnswer,         // `device` is filled
        UnlistedSearchAnswer, // a device answered the search, but not as one the search lists;
                              // only `device.ip` is filled: the address it claims, when that is
                              // one a host can have
        ModifyIpAnswer        // `macAddress`, `hasResult` and `ok` are filled
    };
    Kind kind = Dropped;
    OrvexClient_SearchDeviceInfo device;
    QString macAddress;
    bool hasResult = false;   // the answer carried a "Result" (the request itself does not)
    bool ok = false;          // its "CODE" was 0
};

// Parses the XML text of one datagram that came from `sender`. A parse error is written
// to the debug stream. A search answer is listed only when its serial, addresses, ports
// and account look like those a device gives; among other things the address it claims
// must be one a host on the LAN can have, and a loopback address is believed only from
// a sender on loopback. Its name, type and version are judged one at a time: one that
// no device gives is left empty.
Parsed parse(const QByteArray &xml, const QHostAddress &sender);
// The same for a text read from this computer's loopback (a simulated device).
Parsed parse(const QByteArray &xml);

} // namespace LanMessage
