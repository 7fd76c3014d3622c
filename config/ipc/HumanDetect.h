#pragma once

#include "AlarmLinkage.h"
#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "SharedPreview.h"

#include <QPointer>
#include <memory>

class AlarmScheduleEditor;
class PlayWidget;
namespace Ui {
class HumanDetect;
}

// The camera's human detection: on or off, the smallest person size, one detection area
// and up to four masks drawn over the dialog's live preview, the linked light and alarm
// sound, and the weekly schedule. It reads the sound list, the linkage with its schedule
// and the detection settings; Save writes the detection settings and, once the camera
// took them, the linkage.
class HumanDetect : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    static constexpr int kMinSizeLow = 30;
    static constexpr int kMinSizeHigh = 300;

    HumanDetect(QWidget *parent, const QString &deviceId, int deviceType);
    ~HumanDetect() override;

    // Takes the dialog's preview (draw type 2 already set) and puts it in place. Every
    // hand-over ends drawing, so a drag meant for another page never adds an area here.
    void setPlayWidget(PlayWidget *preview);
    void takePreview(QWidget *preview) override;

public slots:
    void slot_draw();
    void slot_clear();
    void slot_add();
    void slot_delete();
    void slot_save();
    void slot_state_changed(int state);
    void slot_audio_state_changed(int state);
    void slot_area_type_changed(int index);

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadAudioList();
    void loadLinkage();
    void loadDetection();
    bool saveDetection();
    void saveLinkage();
    QString drawMode() const;
    void stopDrawing();
    void updateEnabled();
    QList<QWidget *> detectionControls() const;
    QList<QWidget *> linkageControls() const;

    std::unique_ptr<Ui::HumanDetect> ui;
    AlarmScheduleEditor *m_schedule;
    AlarmLinkage m_linkage;
    QPointer<PlayWidget> m_preview;
    ControlBaseline m_detectionShown;
    ControlBaseline m_linkageShown;
};
