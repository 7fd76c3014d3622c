/*
 * Builds command envelopes and judges the answers to them. An answer passes from accepted()
 * through parse() to result(), which reads the code with boundedField() and integerValue(). Output
 * parameters are written only on success.
 */
#include "DeviceEnvelope.h"

#include <QJsonDocument>

#include <cmath>

namespace DeviceEnvelope {

QJsonObject make(int type, int dev, int ch, const QJsonObject &data)
{
    QJsonObject envelope{{QStringLiteral("Type"), type}, {QStringLiteral("Ch"), ch}, {QStringLiteral("Data"), data}};
    if (dev != kNoDev)
        envelope.insert(QStringLiteral("Dev"), dev);
    return envelope;
}

bool parse(const QByteArray &body, QJsonObject *object)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    if (object)
        *object = doc.object();
    return true;
}

bool integerValue(const QJsonValue &value, qint64 *out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // 2^63 itself is not representable in a qint64; stay strictly below it.
    constexpr double kLimit = 9223372036854775808.0;
    // The range test must precede the cast, since converting an out-of-range double is undefined;
    // 1.5 fails because trunc gives 1.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= kLimit || d < -kLimit)
        return false;
    *out = qint64(d);
    return true;
}

bool boundedField(const QJsonObject &object, const QString &key, qint64 min, qint64 max, qint64 missingValue,
                  qint64 *out)
{
    const QJsonValue value = object.value(key);
    // Only an absent key is undefined; an explicit null goes on to integerValue() and is refused.
    if (value.isUndefined()) {
        *out = missingValue;
        return true;
    }
    qint64 n = 0;
    if (!integerValue(value, &n) || n < min || n > max)
        return false;
    *out = n;
    return true;
}

int result(const QJsonObject &answer)
{
    qint64 n = 0;
    // The minimum is one above kMalformedResult, so no device can send that value as a genuine
    // code. 4294967296 exceeds the maximum and fails here instead of being narrowed to an int.
    if (!boundedField(answer, QStringLiteral("Result"), std::numeric_limits<int>::min() + 1,
                      std::numeric_limits<int>::max(), 0, &n))
        return kMalformedResult;
    return int(n);
}

bool accepted(const QByteArray &body, QJsonObject *object)
{
    QJsonObject answer;
    if (!parse(body, &answer) || result(answer) != 0)
        return false;
    if (object)
        *object = answer;
    return true;
}

} // namespace DeviceEnvelope
