#pragma once

#include "ConfigPage.h"

#include <QHash>
#include <QJsonObject>
#include <memory>

class QLineEdit;
namespace Ui {
class Ethernet;
}

// The camera's wired network ("frmNetworkSettings"): DHCP or a static address with mask,
// gateway, MAC address and two DNS servers. A save sends back what was read with only the
// operator's changes (without "Dev"). When it changes the address the client reaches the
// camera at and the camera confirms, the client's record (registry and database) follows
// the camera to its new address; when no usable answer comes, the operator is asked
// whether the camera moved.
class Ethernet : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kForm; // "frmNetworkSettings"

    Ethernet(QWidget *parent, const QString &deviceId, int deviceType);
    ~Ethernet() override;

    // The dotted decimal form of an IPv4 address written as four numbers 0 to 255 (leading
    // zeros allowed, as the address fields take them); empty for any other text.
    static QString canonicalIpv4(const QString &text);

    void save();
    // Moves the client's record of the camera to the new address (and its name with it
    // when the name was the old address); false when the record is missing, already
    // there, or could not be stored.
    bool updateClientRecord(const QString &newIp);

public slots:
    void slot_change_ip_type(int dhcp);

protected:
    void load() override;

private:
    void initTexts();
    void initValidators();
    bool requiredFilled(int ipType);
    // The new address when this save moves the camera away from the address the client's
    // record holds; empty when it does not.
    QString movedAddress(int ipType) const;

    std::unique_ptr<Ui::Ethernet> ui;
    QHash<QString, QLineEdit *> m_fields; // device key -> field
    QHash<QString, QString> m_shown;      // device key -> text the last read put in its field
    QString m_macShown;
    int m_ipTypeShown = -1;
};
