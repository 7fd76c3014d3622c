#pragma once

#include "ConfigPage.h"

#include <memory>

namespace Ui {
class CloudSetting;
}

// The camera's link to the cloud platform: the two switches (connection, alarm push) and
// the module's version from "frmAliIoTCfg", whether it is activated and online from
// "frmAliIoTState". Refresh reads both again; Save writes the two switches only, each as
// it was read unless the operator changed its box.
class CloudSetting : public ConfigPage
{
    Q_OBJECT
public:
    static const QString kConfigForm; // "frmAliIoTCfg"
    static const QString kStateForm;  // "frmAliIoTState"

    CloudSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~CloudSetting() override;

public slots:
    void slot_refresh();
    void slot_save();

protected:
    void load() override;

private:
    void initTexts();

    std::unique_ptr<Ui::CloudSetting> ui;
    // The boxes as the last read (or save) left them.
    bool m_enabledShown = false;
    bool m_alarmShown = false;
};
