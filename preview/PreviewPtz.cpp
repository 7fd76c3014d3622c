// The PTZ panel: movement while a button is held, the speed, presets, cruise paths and
// tracks, always for the channel of the grid's selected pane; a running cruise is
// stopped on the channel it runs on. The three toggle buttons and the page's flags
// remember what the page last started; the device is never asked.
#include "Preview.h"

#include "CruiseSet.h"
#include "DeviceRegistry.h"
#include "Hint.h"
#include "MulitWindow.h"
#include "Translate.h"
#include "VideoWindow.h"
#include "ui_Preview.h"

bool Preview::selectedPanePlaying(QString *serial, int *channel) const
{
    VideoWindow *pane = multiWindow ? multiWindow->currentWindow() : nullptr;
    if (!pane || !pane->isPlaying())
        return false;
    *serial = pane->serial();
    *channel = pane->channel();
    return true;
}

void Preview::slot_direction(int code, bool stop)
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel))
        return;
    DeviceRegistry::instance()->ptzControl(serial, channel, code, stop ? 1 : 0, ui->horizontalSlider->value());
}

void Preview::slot_speed_sub()
{
    ui->horizontalSlider->setValue(ui->horizontalSlider->value() - 1);
}

void Preview::slot_speed_add()
{
    ui->horizontalSlider->setValue(ui->horizontalSlider->value() + 1);
}

void Preview::slot_preset_add()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel))
        return;
    DeviceRegistry::instance()->ptzPreset(serial, channel, ui->comboBox_preset->currentText().toInt(), 1);
    ui->btn_cruise_goto->setChecked(false);
    ui->btn_track_goto->setChecked(false);
    ui->btn_track_add->setChecked(false);
}

void Preview::slot_preset_goto()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel))
        return;
    DeviceRegistry::instance()->ptzPreset(serial, channel, ui->comboBox_preset->currentText().toInt(), 3);
    ui->btn_cruise_goto->setChecked(false);
    ui->btn_track_goto->setChecked(false);
    ui->btn_track_add->setChecked(false);
}

void Preview::slot_cruise_goto()
{
    if (isCruising) {
        stopCruise();
        return;
    }
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel)) {
        ui->btn_cruise_goto->setChecked(false);
        return;
    }
    ui->btn_track_add->setChecked(false);
    ui->btn_track_goto->setChecked(false);
    const int path = ui->comboBox_cruise->currentText().toInt();
    isCruising = DeviceRegistry::instance()->runCruisePath(serial, channel, path, 1);
    if (isCruising)
        cruise = CruiseTarget{serial, channel, path};
    ui->btn_cruise_goto->setChecked(isCruising);
}

void Preview::stopCruise()
{
    ui->btn_track_add->setChecked(false);
    ui->btn_track_goto->setChecked(false);
    // The stop goes to the camera that cruises, whichever pane is selected now.
    if (DeviceRegistry::instance()->runCruisePath(cruise.serial, cruise.channel, cruise.path, 0)) {
        isCruising = false;
        ui->btn_cruise_goto->setChecked(false);
        return;
    }
    // Refused, unanswered, or a device without a stop: the camera may still cruise, so
    // the button keeps saying so and the next click tries the stop again.
    ui->btn_cruise_goto->setChecked(true);
    auto *message = new Hint(this, false);
    message->setText(translate(QStringLiteral("Hint.CruiseStopRefused")));
    message->exec();
}

void Preview::slot_cruise_add()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel))
        return;
    auto *dialog = new CruiseSet(this, serial, channel, ui->comboBox_cruise->currentText().toInt());
    dialog->exec();
}

void Preview::slot_cruise_del()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel))
        return;
    DeviceRegistry::instance()->clearCruisePath(serial, channel, ui->comboBox_cruise->currentText().toInt());
    ui->btn_cruise_goto->setChecked(false);
    ui->btn_track_goto->setChecked(false);
}

void Preview::slot_track_goto()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel)) {
        ui->btn_track_goto->setChecked(false);
        return;
    }
    ui->btn_track_add->setChecked(false);
    ui->btn_cruise_goto->setChecked(false);
    const int track = ui->comboBox_track->currentText().toInt();
    DeviceRegistry *registry = DeviceRegistry::instance();
    if (isTrackRunning) {
        registry->ptzTrack(serial, channel, track);
        isTrackRunning = false;
        return;
    }
    if (isTrackRecording) {
        registry->ptzTrackRun(serial, channel, track, true);
        isTrackRecording = false;
    }
    isTrackRunning = registry->ptzTrack(serial, channel, track);
    ui->btn_track_goto->setChecked(isTrackRunning);
}

void Preview::slot_track_add()
{
    QString serial;
    int channel = 0;
    if (!selectedPanePlaying(&serial, &channel)) {
        ui->btn_track_add->setChecked(false);
        return;
    }
    ui->btn_cruise_goto->setChecked(false);
    ui->btn_track_goto->setChecked(false);
    DeviceRegistry::instance()->ptzTrackRun(serial, channel, ui->comboBox_track->currentText().toInt(),
                                            isTrackRecording);
    isTrackRecording = !isTrackRecording;
}
