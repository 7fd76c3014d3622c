#pragma once

#include "ControlBaseline.h"
#include "DetectionPage.h"

#include <memory>

namespace Ui {
class HumanDetect;
}

// The camera's human detection: on or off, the smallest person size, one detection area
// and up to four masks drawn over the dialog's live preview, the linked light and alarm
// sound, and the weekly schedule. It reads the sound list, the linkage with its schedule
// and the detection settings; Save writes the detection settings and, once the camera
// took them, the linkage. The preview comes with draw type 2 (area and masks).
class HumanDetect : public DetectionPage
{
    Q_OBJECT
public:
    static constexpr int kMinSizeLow = 30;
    static constexpr int kMinSizeHigh = 300;

    HumanDetect(QWidget *parent, const QString &deviceId, int deviceType);
    ~HumanDetect() override;

public slots:
    void slot_save();
    void slot_area_type_changed(int index);

protected:
    void load() override;
    // The detection area or a mask, as the area type picks.
    QString drawMode() const override;

private:
    void loadLinkage();
    void loadDetection();
    bool saveDetection();
    void saveLinkage();
    QList<QWidget *> detectionControls() const;
    QList<QWidget *> linkageControls() const;

    std::unique_ptr<Ui::HumanDetect> ui;
    ControlBaseline m_detectionShown;
    ControlBaseline m_linkageShown;
};
