#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <memory>

namespace Ui {
class NvrStorage;
}

// The recorder's two storage switches under "frmIgnoreSmartError": overwriting the oldest
// recordings when the disks are full ("AutoRotate") and ignoring the disks' SMART errors
// ("IngoreError"). Read once, silently, on the first show; Save writes back what was read
// with the switches the operator toggled, and stays disabled until a read succeeded.
class NvrStorage : public ConfigPage
{
    Q_OBJECT
public:
    NvrStorage(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrStorage() override;

public slots:
    void slot_save();

protected:
    void load() override;

private:
    void initTexts();
    void getIgnoreSmartError();
    void setIgnoreSmartError();

    std::unique_ptr<Ui::NvrStorage> ui;
    ControlBaseline m_shown;
};
