#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <memory>

namespace Ui {
class AudioSetting;
}

// The camera's audio input source, capture volume and playback volume. Moving a slider
// only changes the number beside it; Save writes the form read from the camera with the
// operator's changes.
class AudioSetting : public ConfigPage
{
    Q_OBJECT
public:
    AudioSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~AudioSetting() override;

public slots:
    void slot_save();
    void slot_acquisition_value_changed(int value);
    void slot_play_value_changed(int value);

protected:
    void load() override;

private:
    void loadAudioPara();
    void updateEnabled();
    QList<QWidget *> controls() const;

    std::unique_ptr<Ui::AudioSetting> ui;
    ControlBaseline m_shown;
};
