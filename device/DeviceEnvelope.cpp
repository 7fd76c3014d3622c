#include "DeviceEnvelope.h"

#include <QJsonDocument>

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

int result(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("Result")).toInt(0);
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
