#include "DiskNumber.h"

#include <QJsonValue>

#include <cmath>

int diskNumber(const QJsonValue &diskId)
{
    const double value = diskId.toDouble();
    // A recorder may write the identifier signed or unsigned; anything outside 32 bits
    // names no disk.
    if (!std::isfinite(value) || value < -2147483648.0 || value >= 4294967296.0)
        return 0;
    const auto id = quint32(qint64(value));
    return int(id >> 24);
}

QString diskPosition(int number)
{
    return QStringLiteral("%1-0-0").arg(number);
}
