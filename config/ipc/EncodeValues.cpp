/*
 * Turns the camera's raw encoding values, its [name, value] ability lists and their display names
 * into Kbps numbers, names and text keys, with a fallback result for input that does not fit.
 */
#include "EncodeValues.h"

#include "JsonValues.h"

#include <QRegularExpression>

#include <cmath>

namespace encodevalues {

std::optional<int> customBitrate(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 4294967295.0)
        return std::nullopt;
    // The mask folds both spellings into the same bits: -2147481600 and 2147485696 both become
    // 0x80000800, which yields 2048.
    const quint32 bits = quint32(qint64(d) & 0xffffffff);
    if (!(bits & 0x80000000u))
        return std::nullopt;
    return int(bits & 0x7fffffffu);
}

int listBitrate(const QJsonValue &value)
{
    return jsonInt(value);
}

int kbpsOfName(const QString &name)
{
    static const QRegularExpression leading(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)"));
    const QRegularExpressionMatch m = leading.match(name);
    if (!m.hasMatch())
        return 0;
    double kbps = m.captured(1).toDouble();
    if (name.contains(QStringLiteral("mbps"), Qt::CaseInsensitive))
        kbps *= 1000;
    // Capped before the cast, because converting a double beyond int's range is undefined.
    return kbps > 2147483647.0 ? 2147483647 : int(kbps);
}

QString entryName(const QJsonValue &entry)
{
    // A missing element reads as undefined, so a short entry gives an empty name.
    return entry.toArray().at(0).toString();
}

int entryValue(const QJsonValue &entry)
{
    return jsonInt(entry.toArray().at(1));
}

QString nameForValue(const QJsonArray &list, int value)
{
    for (const QJsonValue &entry : list) {
        if (entryValue(entry) == value)
            return entryName(entry);
    }
    return QString();
}

QString encodeKey(const QString &name)
{
    QString bare = name;
    bare.remove(QLatin1Char(' '));
    return QStringLiteral("DeviceConfig.Encode") + bare;
}

} // namespace encodevalues
