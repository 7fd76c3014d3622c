#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "SharedPreview.h"

#include <memory>

namespace Ui {
class VideoSetting;
}

// The camera's image: day and night switching, white balance, WDR, noise reduction,
// exposure, the light board, gamma and the power-line frequency, beside the live
// preview. The parameters are read once with what the camera offers; a changed list
// writes its key into the object read, and Save writes that object back with the
// fields the operator changed.
class VideoSetting : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    VideoSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~VideoSetting() override;

    void takePreview(QWidget *preview) override;

public slots:
    void slot_save();
    void slot_current_index_changed(int);

protected:
    void load() override;

private:
    void applyTexts();
    void setLimits();
    void fillOptions();
    void loadCapability();
    void loadParameters();
    void modeChanged(const QString &text);
    void wdrModeChanged(const QString &text);
    void whiteBalanceChanged(const QString &text);
    void setCustomPeriodVisible(bool visible);
    QList<QWidget *> shownControls() const;

    std::unique_ptr<Ui::VideoSetting> ui;
    ControlBaseline m_shown;
    bool m_read = false;
};
