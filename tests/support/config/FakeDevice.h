#pragma once

#include "DeviceBase.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <functional>

// A device that answers the generic command from a table, for tests of configuration
// pages where a table is simpler than the simulator. It records every command with
// whether the wait window was up while it ran. Everything else does nothing.
class FakeDevice : public DeviceBase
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

    RtspUrlInfo getRealtimeRtspUrl(int, int) override { return {}; }
    RtspUrlInfo getTalkRtspUrl(int) override { return {}; }
    bool ptzControl(int, int, int, int) override { return false; }
    bool ptz3DPosition(int, int, int, int, int) override { return false; }
    bool ptzPreset(int, int, int) override { return false; }
    bool getCruisePath(int, int, QList<CruisePoint> &) override { return false; }
    bool addCruisePoint(int, int, int, int, int, int) override { return false; }
    bool deleteCruisePoint(int, int, int) override { return false; }
    bool clearCruisePath(int, int) override { return false; }
    bool runCruisePath(int, int, int) override { return false; }
    bool ptzTrack(int, int) override { return false; }
    bool ptzTrackRun(int, int, bool) override { return false; }
    bool queryRecords(int, qint64, qint64, int, int, QList<OrvexClient_SearchRecord_Param> &) override { return false; }
    RtspUrlInfo getPlaybackRtspUrl(int, qint64, qint64, int, int, int) override { return {}; }
    bool syncTime(int) override { return false; }
    bool setChannelName(int, QString) override { return false; }
    bool upgradeFirmware(QString) override { return false; }
    int getUpgradeProgress() override { return 0; }
    QString exportConfig(QString) override { return {}; }
    bool importConfig(QString) override { return false; }

private:
    QHash<QString, CommandResult> m_answers;
    QList<Call> m_calls;
    std::function<void(const Call &)> m_onCommand;
};
