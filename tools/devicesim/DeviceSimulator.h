#pragma once

#include "DigestAuth.h"
#include "FaultTable.h"
#include "FormEngine.h"
#include "FormStore.h"
#include "HttpMessage.h"
#include "RequestLog.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>

#include <functional>

class HttpConnection;
class QTcpServer;

// One simulated device: its HTTP port (commands under "/digest/<form>", uploads, the
// configuration download and the test control interface under "/__sim/"), and
// optionally a second port that serves the same, for clients that download from the
// default HTTP port whatever the device's port is.
// The device's RTSP media are served beside it (RtspMediaServer, joined in main through
// the two hooks below); the LAN search (UDP) is not simulated yet.
class DeviceSimulator : public QObject
{
    Q_OBJECT
public:
    DeviceSimulator(const QJsonObject &profile, const QString &user, const QString &password,
                    QObject *parent = nullptr);

    // port -1: none. Returns false with a message when a port cannot be bound.
    bool listen(const QHostAddress &address, int httpPort, int downloadPort, QString *error);
    quint16 httpPort() const;
    quint16 downloadPort() const;

    // Another part of the device answers these test-control requests first ("/__sim/...";
    // it returns false for paths that are not its own).
    void setControlExtension(std::function<bool(const HttpRequest &, HttpResponse *)> extension);
    // Called after every request, which may have changed settings or credentials.
    void setChangeListener(std::function<void()> listener);
    QJsonObject profile() const { return m_profile; }
    QJsonObject settings(const QString &form, int ch = FormStore::NoChannel) const;
    void setSetting(const QString &form, const QString &key, const QJsonValue &value);
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString realm() const;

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
    QTcpServer *m_httpServer = nullptr;
    QTcpServer *m_downloadServer = nullptr;
    std::function<bool(const HttpRequest &, HttpResponse *)> m_controlExtension;
    std::function<void()> m_changeListener;
};
