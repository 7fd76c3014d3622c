#include "DefaultGateway.h"

#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QtEndian>

QString defaultGatewayFromRouteTable(const QString &table)
{
    const QStringList lines = table.split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cols = lines.at(i).split(QRegExp(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (cols.size() < 8 || cols.at(1) != QLatin1String("00000000") || cols.at(7) != QLatin1String("00000000"))
            continue;
        bool ok = false;
        const quint32 raw = cols.at(2).toUInt(&ok, 16);
        if (!ok || raw == 0)
            continue;
        // The kernel prints the address's network-order bytes as a number of the
        // machine's byte order.
        return QHostAddress(qFromBigEndian(raw)).toString();
    }
    return QString();
}

void getDefaultGateway(QString &gateway)
{
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString found = defaultGatewayFromRouteTable(QString::fromUtf8(file.readAll()));
    if (!found.isEmpty())
        gateway = found;
}
