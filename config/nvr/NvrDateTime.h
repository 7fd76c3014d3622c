#pragma once

#include "ConfigPage.h"

#include <QDateTime>
#include <QJsonObject>
#include <memory>

namespace Ui {
class NvrDateTime;
}

// The recorder's clock, set from an editor or from the PC's clock, and its time zone,
// daylight-saving bias and NTP synchronisation, saved together.
class NvrDateTime : public ConfigPage
{
    Q_OBJECT
public:
    NvrDateTime(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrDateTime() override;

    // The public NTP pool the server field offers until the recorder's own is read.
    static QString defaultNtpServer();

public slots:
    void slot_modify();
    void slot_pc();
    void slot_save();
    void slot_ntp_changed();

protected:
    void load() override;

private:
    void initText();
    void loadDeviceTime();
    void loadTimeZones();
    void loadNtpParam();
    void setDeviceTime(const QDateTime &time);
    // The NTP settings as the page shows them.
    QJsonObject ntpValues() const;

    std::unique_ptr<Ui::NvrDateTime> ui;
    QJsonObject m_shownNtp; // ntpValues() right after the NTP read
};
