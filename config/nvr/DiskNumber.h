#pragma once

#include <QString>

class QJsonValue;

// A recorder names a disk by the top byte of its "DiskId", read as an unsigned 32-bit
// value: 0 to 255, never negative, whatever the lower bytes hold.
int diskNumber(const QJsonValue &diskId);
// How the storage pages write a disk: "<number>-0-0".
QString diskPosition(int number);
