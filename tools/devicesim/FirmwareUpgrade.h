#pragma once

#include "FormStore.h"
#include "HttpMessage.h"

#include <QJsonObject>
#include <QObject>

// What an upgrade needs of the device it runs on: its profile and settings, and its
// power switch.
class UpgradeTarget
{
public:
    virtual QJsonObject profile() const = 0;
    virtual QJsonObject settings(const QString &form, int ch = FormStore::NoChannel) const = 0;
    virtual void setSetting(const QString &form, const QString &key, const QJsonValue &value) = 0;
    virtual void switchOff() = 0;
    virtual bool switchOn(QString *error) = 0;

protected:
    ~UpgradeTarget() = default;
};

// What a device does after it took a firmware file: a camera counts its progress form
// up to 100 (or fails at the step a test chose) and then reboots, a recorder reboots as
// soon as the upload is answered. Either may never reboot at all, running its old
// firmware on; a camera may write its firmware with its progress form unanswered (500),
// and a recorder write it answering with its old version, for as long as a test holds
// it, then reboot. Rebooting, the device is
// switched off for a while (no HTTP port, no answer to the LAN search, every connection
// closed), then comes back on its address and ports with the new version in its search
// answer and its device parameters. Driven by the device; tests steer it through
// "/__sim/upgrade".
class FirmwareUpgrade : public QObject
{
    Q_OBJECT
public:
    FirmwareUpgrade(UpgradeTarget &device, QObject *parent);

    // A firmware file was accepted on the upload form.
    void firmwareAccepted(const QString &uploadForm);
    // A command on the form was answered (the progress form may have reached 100).
    void formAnswered(const QString &form, const QJsonObject &progressState);
    // GET and POST "/__sim/upgrade".
    HttpResponse control(const HttpRequest &request);

    bool isOffline() const { return m_offline; }
    // The progress form goes unanswered (500) while the camera writes its firmware.
    bool progressUnanswered() const { return m_progressSilent; }
    // The device's parameters leave out its software version (for good, or in the
    // first answers after its reboot; an answer asked for counts one of those).
    bool tellsNoVersion() const { return m_noVersion || m_versionlessLeft > 0; }
    void versionAnswered();
    // The version the search answer reports; the profile's until an upgrade completes.
    QJsonObject lanVersion() const { return m_version; }

private:
    void scheduleReboot();
    void goOffline();
    void writingDone();
    void comeBack();
    QJsonObject nextVersion() const;

    UpgradeTarget &m_device;
    QJsonObject m_version;
    QJsonObject m_asked;    // the version a test chose for the next upgrade
    int m_rebootMs = 3000;
    int m_failAt = -1;
    int m_upgrades = 0;
    bool m_pending = false; // firmware taken, reboot still to come
    bool m_offline = false;
    bool m_keepVersion = false; // reboots into the firmware it ran before
    bool m_holdReboot = false;  // a recorder writes its firmware until a test lets it reboot
    bool m_rebootHeld = false;  // the firmware taken, the reboot waits for that
    bool m_writing = false;     // the reboot about to follow
    bool m_neverReboot = false; // takes the firmware but runs its old one on for good
    bool m_silent = false;         // a camera writes with its progress form unanswered
    bool m_progressSilent = false; // doing so now, until a test lets it finish
    bool m_noVersion = false;
    int m_silentFrom = -1;     // a camera's progress form falls silent once it told this
    int m_versionlessBoot = 0; // answers without a version after each reboot
    int m_versionlessLeft = 0; // of those, still to give
    int m_versionlessGiven = 0; // of those, given so far
};
