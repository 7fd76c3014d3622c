/*
 * Answers commands from a table keyed by form, after recording the call and running the optional
 * hook. The answer helpers all end in answer(), which fills that table, and callsFor() filters the
 * record by form.
 */
#include "FakeDevice.h"

#include "BusyWindowWatch.h"

#include <QJsonDocument>

FakeDevice::FakeDevice(const QString &serial, int channelCount, int deviceType)
{
    DeviceInfo info;
    info.serialNumber = serial;
    info.deviceName = serial;
    info.channelCount = channelCount;
    info.deviceType = deviceType;
    info.protocolType = QStringLiteral("R6H");
    info.isOnline = true;
    setDeviceInfo(info);
}

void FakeDevice::answer(const QString &form, const CommandResult &result)
{
    // A second answer for the same form replaces the first.
    m_answers.insert(form, result);
}

void FakeDevice::answerText(const QString &form, const QByteArray &reply)
{
    CommandResult r;
    r.status = 0;
    r.reply = QString::fromUtf8(reply);
    answer(form, r);
}

void FakeDevice::answerData(const QString &form, const QJsonObject &data, int result)
{
    answerText(form, QJsonDocument(QJsonObject{{QStringLiteral("Result"), result}, {QStringLiteral("Data"), data}})
                         .toJson(QJsonDocument::Compact));
}

void FakeDevice::answerFailure(const QString &form)
{
    CommandResult r;
    r.status = 1;
    r.errorString = QStringLiteral("no answer");
    answer(form, r);
}

QList<FakeDevice::Call> FakeDevice::callsFor(const QString &form) const
{
    QList<Call> out;
    for (const Call &c : m_calls)
        if (c.form == form)
            out.append(c);
    return out;
}

CommandResult FakeDevice::sendCommand(QString command, QString json)
{
    // Text that is not a JSON object leaves request empty, while json still holds what was sent.
    Call call{command, json, QJsonDocument::fromJson(json.toUtf8()).object(), BusyWindowWatch::busyWindowVisible()};
    m_calls.append(call);
    // The table is read after the hook, so a hook can still set the answer to the command in
    // progress.
    if (m_onCommand)
        m_onCommand(call);
    if (m_answers.contains(command))
        return m_answers.value(command);
    if (m_answers.contains(QStringLiteral("*")))
        return m_answers.value(QStringLiteral("*"));
    CommandResult ok;
    ok.status = 0;
    ok.reply = QStringLiteral("{\"Result\": 0, \"Data\": {}}");
    return ok;
}
