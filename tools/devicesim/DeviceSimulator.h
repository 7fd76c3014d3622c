#pragma once

#include "DigestAuth.h"
#include "FaultTable.h"
#include "FormEngine.h"
#include "FormStore.h"
#include "HttpConnection.h"
#include "HttpMessage.h"
#include "RequestLog.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>

class QTcpServer;

// One simulated device: its HTTP port (commands under "/digest/<form>", uploads and
// the test control interface under "/__sim/"), and optionally a download port that
// serves the same and the configuration download too, which clients fetch from the
// default HTTP port whatever the device's port is. Only a device told so serves the
// download on its HTTP port as well.
// The LAN search (UDP) and RTSP media of a device are not simulated yet; they will get
// listeners of their own here, with their ports in the profile's "ports".
class DeviceSimulator : public QObject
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

private:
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
    QTcpServer *m_httpServer = nullptr;
    QTcpServer *m_downloadServer = nullptr;
    bool m_downloadsOnHttpPort = false;
};
