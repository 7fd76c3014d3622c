#pragma once

#include <QByteArray>
#include <QJsonObject>

// The command envelope every LAN device speaks: {"Type", "Dev", "Ch", "Data"} in the
// request, {"Result", "Data"} in the answer.
namespace DeviceEnvelope {

constexpr int kNoDev = -1; // leave "Dev" out of the request

QJsonObject make(int type, int dev, int ch, const QJsonObject &data = QJsonObject());

// True when the body is a JSON document; its top-level object goes to *object.
bool parse(const QByteArray &body, QJsonObject *object = nullptr);

// "Result" read as an integer; a missing key reads as 0 (success).
int result(const QJsonObject &answer);

// True when the body is JSON whose "Result" is 0.
bool accepted(const QByteArray &body, QJsonObject *object = nullptr);

} // namespace DeviceEnvelope
