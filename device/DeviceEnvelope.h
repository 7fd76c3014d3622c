#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <limits>

// The command envelope every LAN device speaks: {"Type", "Dev", "Ch", "Data"} in the
// request, {"Result", "Data"} in the answer.
namespace DeviceEnvelope {

constexpr int kNoDev = -1; // leave "Dev" out of the request

// What result() gives for a "Result" that is present but not an integer: never 0.
constexpr int kMalformedResult = std::numeric_limits<int>::min();

QJsonObject make(int type, int dev, int ch, const QJsonObject &data = QJsonObject());

// True when the body is a JSON document; its top-level object goes to *object.
bool parse(const QByteArray &body, QJsonObject *object = nullptr);

// "Result" read as an integer; a missing key reads as 0 (success). Anything present
// that is not a 32-bit integer number (text, a fraction, null, an array, 2^32) gives
// kMalformedResult, a failure.
int result(const QJsonObject &answer);

// True when the body is JSON whose "Result" is 0.
bool accepted(const QByteArray &body, QJsonObject *object = nullptr);

// A JSON number without a fractional part that fits in 64 bits (JSON numbers are
// doubles, so magnitudes up to 2^53 are exact).
bool integerValue(const QJsonValue &value, qint64 *out);

// A device's field read as an integer within [min, max]: missing reads as
// missingValue; present but not an integer, or outside the range, is false.
bool boundedField(const QJsonObject &object, const QString &key, qint64 min, qint64 max, qint64 missingValue,
                  qint64 *out);

} // namespace DeviceEnvelope
