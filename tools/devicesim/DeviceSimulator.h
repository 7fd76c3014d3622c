#pragma once

#include "DigestAuth.h"
#include "FaultTable.h"
#include "FirmwareUpgrade.h"
#include "FormEngine.h"
#include "FormStore.h"
#include "HttpConnection.h"
#include "HttpMessage.h"
#include "RequestLog.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>

#include <functional>

class QTcpServer;

// One simulated device: its HTTP port (commands under "/digest/<form>", uploads and
// the test control interface under "/__sim/"), and optionally a download port that
// serves the same and the configuration download too, which clients fetch from the
// default HTTP port whatever the device's port is. Only a device told so serves the
// download on its HTTP port as well.
// The LAN search and address change (UDP) are answered by a LanResponder beside it;
// RTSP media by an RtspMediaServer, joined in main through the two hooks below.
class DeviceSimulator : public QObject, public UpgradeTarget
{
    Q_OBJECT
public:
    DeviceSimulator(const QJsonObject &profile, const QString &user, const QString &password,
                    QObject *parent = nullptr);

    // What each connection may cost: idle time-out and uploads received at once.
    void setConnectionLimits(int idleTimeoutMs, int maxUploads);

    // port -1: none. Returns false with a message when a port cannot be bound.
    bool listen(const QHostAddress &address, int httpPort, int downloadPort, QString *error);
    // Serve the configuration download on the HTTP port as well (off by default).
    void setDownloadsOnHttpPort(bool on);
    quint16 httpPort() const;
    quint16 downloadPort() const;
    QHostAddress address() const { return m_address; }
    // The device's address was changed: it serves on the new address and HTTP port from
    // now on (the download port, if any, keeps its number). On failure it stays where it was.
    bool moveTo(const QHostAddress &address, quint16 httpPort, QString *error);

    // The device switched off (rebooting): no port open, every connection closed, the
    // LAN search unanswered; switchOn opens the same address and ports again.
    void switchOff() override;
    bool switchOn(QString *error) override;
    bool isSwitchedOff() const { return m_switchedOff; }
    // The version the LAN search answer reports (changed by a firmware upgrade).
    QJsonObject lanVersion() const;

    RequestLog &requestLog() { return m_log; }
    FaultTable &faults() { return m_faults; }

    // Another part of the device answers these test-control requests first ("/__sim/...";
    // it returns false for paths that are not its own).
    void setControlExtension(std::function<bool(const HttpRequest &, HttpResponse *)> extension);
    // Called after every request, which may have changed settings or credentials.
    void setChangeListener(std::function<void()> listener);
    QJsonObject profile() const override { return m_profile; }
    QJsonObject settings(const QString &form, int ch = FormStore::NoChannel) const override;
    void setSetting(const QString &form, const QString &key, const QJsonValue &value) override;
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString realm() const;

private:
    void closeServers();
    void onNewConnection(QTcpServer *server);
    void onRequest(HttpConnection *connection, const HttpRequest &request);

    HttpResponse handleControl(const HttpRequest &request);
    HttpResponse handleForm(const HttpRequest &request, const QString &form, QJsonObject *entry);
    HttpResponse handleUpload(const HttpRequest &request, const QString &form, const QJsonObject &def,
                              QJsonObject *entry);
    HttpResponse handleDownload(const HttpRequest &request, QJsonObject *entry);
    HttpResponse fromAnswer(const FormEngine::Answer &answer) const;
    void applyFault(const QJsonObject &fault, HttpResponse *response, QJsonObject *entry) const;
    void addHashHeaders(HttpResponse *response) const;
    QString checkHashes(const HttpRequest &request, const QString &form) const;
    void applyDeviceSettings();
    bool setProfileValue(const QString &key, const QJsonValue &value, QString *error);
    // Takes the address or port a command gave the device; the connection that carries
    // the command's answer stays open.
    void movePending(HttpConnection *answered);

    QJsonObject m_profile;
    QJsonObject m_device;       // the profile's "device" settings, changeable at run time
    QString m_user;
    QString m_password;
    DigestAuth m_auth;
    FormStore m_store;
    FormEngine m_engine;
    FaultTable m_faults;
    RequestLog m_log;
    QElapsedTimer m_clock;
    HttpLimits m_limits;
    QHostAddress m_address;
    QTcpServer *m_httpServer = nullptr;
    QTcpServer *m_downloadServer = nullptr;
    std::function<bool(const HttpRequest &, HttpResponse *)> m_controlExtension;
    std::function<void()> m_changeListener;
    bool m_downloadsOnHttpPort = false;
    FirmwareUpgrade *m_upgrade = nullptr;
    bool m_switchedOff = false;
    quint16 m_offHttpPort = 0;
    int m_offDownloadPort = -1;
    QString m_pendingMove; // the address a command just gave the device
    quint16 m_pendingPort = 0; // the HTTP port a command just gave the device
};
