#pragma once

#include "ConfigPage.h"

#include <memory>

class AlarmScheduleEditor;
namespace Ui {
class LightAlert;
}

// When the camera's light alarm is armed: one weekly schedule, read from and written back
// to the camera's light slot of its alarm schedules.
class LightAlert : public ConfigPage
{
    Q_OBJECT
public:
    LightAlert(QWidget *parent, const QString &deviceId, int deviceType);
    ~LightAlert() override;

public slots:
    void slot_add();
    void slot_delete();
    void slot_save();

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadAlarmTime();
    void saveAlarmTime();

    std::unique_ptr<Ui::LightAlert> ui;
    AlarmScheduleEditor *m_schedule;
};
