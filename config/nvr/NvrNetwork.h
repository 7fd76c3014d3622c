#pragma once

#include "ConfigPage.h"

#include <QJsonObject>
#include <memory>

class QLineEdit;

namespace Ui {
class NvrNetwork;
}

// The recorder's network cards: the chosen card's addressing, DNS, ports, UPnP, RTSP
// verification and PPPoE, read and written one card at a time. When the card through
// which the client reaches the recorder gets a new address or HTTP port, the client's
// own record of the recorder follows it.
class NvrNetwork : public ConfigPage
{
    Q_OBJECT
public:
    NvrNetwork(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrNetwork() override;

public slots:
    void slot_save();
    void slot_current_index_changed(int index);

protected:
    void load() override;

private:
    void initConnections();
    void initValidators();
    void initText();
    void loadNetworkCards();
    void loadCardSettings(const QString &cardIndex);
    void saveCardSettings();
    // True when every field the checks name is filled as required; tells the first that is not.
    bool checkFields();
    void updateDeviceRecord(const QJsonObject &before, const QString &address, int httpPort);
    // The card's settings as the form shows them.
    QJsonObject formValues() const;
    void showCard(const QJsonObject &data);
    void emptyForm();

    std::unique_ptr<Ui::NvrNetwork> ui;
    QJsonObject m_shown; // formValues() right after the last card read
};
