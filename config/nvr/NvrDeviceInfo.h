#pragma once

#include "ConfigPage.h"

#include <memory>

namespace Ui {
class NvrDeviceInfo;
}

// The recorder's identity: name, type, serial number, channel and disk counts, and its
// local display resolution. The name and the resolution can be changed; everything else
// the recorder reported goes back to it as it was.
class NvrDeviceInfo : public ConfigPage
{
    Q_OBJECT
public:
    NvrDeviceInfo(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrDeviceInfo() override;

    // The shown name of a "DVRType" code.
    static QString typeName(int dvrType);

public slots:
    void slot_save();

protected:
    void load() override;

private:
    void initText();
    void loadDeviceParams();

    std::unique_ptr<Ui::NvrDeviceInfo> ui;
    // What the load put into the name field (a long name is shown cut): the name is sent
    // only when the operator changed it, so the recorder keeps a name the field cannot hold.
    QString m_shownName;
    // Set when the operator picked a resolution; until then the one read goes back as it
    // was, also when the list does not name it.
    bool m_resolutionPicked = false;
};
