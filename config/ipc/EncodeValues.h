#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// The camera's encoding values as the encoding and video status pages read them.
namespace encodevalues {

// "VideoBitrate" with bit 31 set carries a custom rate in Kbps in bits 0 to 30. Cameras
// send it as a signed or an unsigned 32-bit number; both read the same.
std::optional<int> customBitrate(const QJsonValue &value);
// "VideoBitrate" as a list value: the number as an int, 0 when it is none.
int listBitrate(const QJsonValue &value);
// A bit-rate name read as Kbps: its leading number, times 1000 when its unit is Mbps
// ("8Mbps" 8000, "512Kbps" 512); 0 without a leading number.
int kbpsOfName(const QString &name);
// The name of an ability entry [name, value], and its value (0 when not an integer).
QString entryName(const QJsonValue &entry);
int entryValue(const QJsonValue &entry);
// The name of the first entry of list whose value equals value; empty when none does.
QString nameForValue(const QJsonArray &list, int value);
// The text key of a stream-type or bit-rate-type name: "DeviceConfig.Encode" and the
// name without its blanks.
QString encodeKey(const QString &name);

} // namespace encodevalues
