#pragma once

#include <QString>

// A live channel is named in maps, config rows, drag data and the recording worker by
// its device's serial number, "-" and the channel number in decimal (a camera always
// as channel 1).
QString channelKey(const QString &serialNumber, int channel);
// Reads a key back, split at its last "-", so that a serial number holding "-" comes
// back whole. False (outputs untouched) when the key has no "-", an empty serial
// number or no decimal channel number after it.
bool splitChannelKey(const QString &key, QString *serialNumber, int *channel);
