#pragma once

#include "ConfigPage.h"

#include <memory>

class AlarmScheduleEditor;
class QComboBox;
namespace Ui {
class VoiceAlert;
}

// The camera's voice alarm: its speaker volume, how many times each of its alarm sounds
// plays (or in a loop), a trial playback of each, and the weekly schedule. The volume is
// written on its own a moment after the operator lets go of the slider; Save writes the
// sound list and, once the camera took it, the schedule.
class VoiceAlert : public ConfigPage
{
    Q_OBJECT
public:
    static constexpr int kVolumeWriteDelayMs = 200;
    static constexpr int kLoopTimes = 100;

    VoiceAlert(QWidget *parent, const QString &deviceId, int deviceType);
    ~VoiceAlert() override;

public slots:
    void slot_add();
    void slot_delete();
    void slot_save();
    void slot_play_value_changed(int value);
    void slot_current_index_changed(int index);
    void slot_audition();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadVolume();
    void loadAudioList();
    void loadAlarmTime();
    void saveVolume();
    void saveAudioList();
    void saveAlarmTime();
    QComboBox *createTimesBox(int id, int times);

    std::unique_ptr<Ui::VoiceAlert> ui;
    AlarmScheduleEditor *m_schedule;
    bool m_pressed = false;
};
