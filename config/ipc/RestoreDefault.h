#pragma once

#include "PageFrame.h"

#include <QWidget>
#include <memory>

namespace Ui {
class RestoreDefault;
}

// Reboots the camera, or restores chosen groups of its settings to factory values. Two
// views share the top of the page: the start view with Restore and Reboot, and the
// restore view with the categories, Save and Cancel. It reads nothing from the camera.
class RestoreDefault : public QWidget, public PageFrame
{
    Q_OBJECT
public:
    RestoreDefault(QWidget *parent, const QString &deviceId, int deviceType);
    ~RestoreDefault() override;

public slots:
    void slot_restore();
    void slot_reboot();
    void slot_confirm();
    void slot_cancel();
    void slot_state_changed();

private:
    void initForm();

    std::unique_ptr<Ui::RestoreDefault> ui;
};
