#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QObject>

class DeviceSimulator;
class QDomElement;
class QNetworkDatagram;
class QUdpSocket;

// The device's side of the LAN search and of the address change over the LAN: UDP
// datagrams (an eight-byte head, then an XML "MESSAGE") on one port. A search request
// (type 4117) gets the device's description; an address change (type 4118) naming this
// device's serial number and MAC address moves the device, HTTP included, and is
// confirmed with a "Result" whose "CODE" is 0 (a refusal carries another code).
//
// A device answers by broadcast on the port the request came to, since the asking
// computer may sit in another subnet. Loopback tests, where broadcast does not reach,
// have it answer the sender instead.
class LanResponder : public QObject
{
    Q_OBJECT
public:
    enum class ReplyMode { Broadcast, Sender };

    // `lan` is the profile's "lan" section; `interfaceName`, when set, is the network
    // interface whose address an accepted change sets.
    LanResponder(DeviceSimulator &device, const QJsonObject &lan, ReplyMode mode, const QString &interfaceName,
                 QObject *parent = nullptr);

    // Port 0: any free port. Returns false with a message when it cannot be bound.
    bool listen(quint16 port, QString *error);
    quint16 port() const;

private:
    void onReadyRead();
    void handle(const QNetworkDatagram &datagram);
    void handleModifyIp(const QDomElement &params, const QNetworkDatagram &datagram, const QByteArray &xml);
    // Checks and applies a change; returns the answer's code (0: done).
    int applyModifyIp(const QDomElement &params);
    bool bindSocket(quint16 port, QString *error);
    // The device's search answer; `texts` (element path below "PARAMETERS", such as
    // "Eth0/LocalIp", to text) replaces what the device would say.
    QByteArray searchAnswer(const QJsonObject &texts = QJsonObject()) const;
    QByteArray modifyIpAnswer(bool withResult, int code) const;
    void send(const QByteArray &xml, const QNetworkDatagram &request);
    void log(const QString &form, const QNetworkDatagram &datagram, const QByteArray &xml, const QJsonObject &extra);

    DeviceSimulator &m_device;
    ReplyMode m_mode;
    QString m_interface;
    QUdpSocket *m_socket = nullptr;
    // The device's network settings, as its answers report them.
    QJsonObject m_lan;
};
