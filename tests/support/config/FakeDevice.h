#pragma once

#include "NullDevice.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <functional>

// A device that answers the generic command from a table, for tests of configuration
// pages where a table is simpler than the simulator. It records every command with
// whether the wait window was up while it ran. Everything else does nothing.
class FakeDevice : public NullDevice
{
public:
    struct Call {
        QString form;
        QString json;        // the text as sent
        QJsonObject request; // the same, parsed
        bool busyWindowShown = false;
    };

    explicit FakeDevice(const QString &serial, int channelCount = 1, int deviceType = 3);

    // The answer to every later command of the form ("*": of any form not named);
    // without one a command gets status 0 and {"Result": 0, "Data": {}}.
    void answer(const QString &form, const CommandResult &result);
    // Status 0 with this reply text.
    void answerText(const QString &form, const QByteArray &reply);
    // Status 0 with {"Result": result, "Data": data}.
    void answerData(const QString &form, const QJsonObject &data, int result = 0);
    // Status 1: the transport got no JSON answer.
    void answerFailure(const QString &form);
    // Runs while a command is being answered (after it was recorded).
    void setOnCommand(std::function<void(const Call &)> hook) { m_onCommand = std::move(hook); }

    const QList<Call> &calls() const { return m_calls; }
    QList<Call> callsFor(const QString &form) const;
    void clearCalls() { m_calls.clear(); }

    CommandResult sendCommand(QString command, QString json) override;

private:
    QHash<QString, CommandResult> m_answers;
    QList<Call> m_calls;
    std::function<void(const Call &)> m_onCommand;
};
