#pragma once

#include "CloudSupport.h"
#include "ConfigPage.h"

#include <memory>

namespace Ui {
class NetStatus;
}

// The first page of the camera dialog, read-only: the camera's wired network settings
// and, when it is connected to the cloud platform, its login state with the QR code the
// mobile application scans. It also answers the dialog whether the camera supports the
// cloud at all (asked once; the answer is kept, a failed one too).
class NetStatus : public ConfigPage, public CloudSupportQuery
{
    Q_OBJECT
public:
    NetStatus(QWidget *parent, const QString &deviceId, int deviceType);
    ~NetStatus() override;

    bool isCloudSupported() override;

protected:
    void load() override;

private:
    void setTexts();
    void loadNetwork();
    void loadCloud();
    // The QR picture of the cloud code: false when the camera gave no usable answer.
    bool loadQrPicture(const QString &code);

    std::unique_ptr<Ui::NetStatus> ui;
    CloudProbe m_probe;
};
