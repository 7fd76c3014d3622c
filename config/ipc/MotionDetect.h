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
class MotionDetect;
}

// The camera's motion detection: on or off, sensitivity, the motion area drawn as a grid
// over the dialog's live preview, the linked alarm sound and light, and the weekly
// schedule. The camera's sound list is read first, so that the linked sound can be
// picked from it; Save writes the motion settings read with the operator's changes.
class MotionDetect : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    MotionDetect(QWidget *parent, const QString &deviceId, int deviceType);
    ~MotionDetect() override;

    // Takes the dialog's preview (draw type 3 already set) and puts it in place. Every
    // hand-over ends drawing: a drag meant for another page never reaches this grid.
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

protected:
    void load() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void loadAudioList();
    void loadMotionParams();
    void saveMotionParams();
    void stopDrawing();
    void updateEnabled();
    QList<QWidget *> controls() const;

    std::unique_ptr<Ui::MotionDetect> ui;
    AlarmScheduleEditor *m_schedule;
    AlarmLinkage m_linkage;
    QPointer<PlayWidget> m_preview;
    ControlBaseline m_shown;
};
