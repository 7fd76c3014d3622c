#pragma once

#include "AlarmLinkage.h"
#include "ConfigPage.h"
#include "SharedPreview.h"

#include <QList>
#include <QPointer>

class AlarmScheduleEditor;
class PlayWidget;
class QCheckBox;
class QPushButton;

// What the camera's detection pages (motion, human) have in common: the on/off switch,
// areas drawn over the dialog's live preview with a Draw/Stop and a Clear button, the
// linked alarm sound and light, and the weekly schedule. A page names its widgets once
// (setUpDetection) and keeps only its own form: what it reads, writes and draws.
class DetectionPage : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    // The page's widgets this class works on.
    struct Widgets {
        QCheckBox *enable = nullptr;
        QPushButton *draw = nullptr;
        QPushButton *clear = nullptr;
        QWidget *video = nullptr; // stands where the preview goes
        QPushButton *add = nullptr;
        QPushButton *remove = nullptr;
        AlarmLinkage linkage;
        // Enabled only while detection is on.
        QList<QWidget *> followEnable;
    };

    ~DetectionPage() override;

    // Takes the dialog's preview (draw type already set) and puts it in place. Every
    // hand-over ends drawing: a drag meant for another page never reaches this one.
    void setPlayWidget(PlayWidget *preview);
    void takePreview(QWidget *preview) override;

public slots:
    void slot_draw();
    void slot_clear();
    void slot_add();
    void slot_delete();
    void slot_state_changed(int state);
    void slot_audio_state_changed(int state);

protected:
    DetectionPage(QWidget *parent, const QString &deviceId, int deviceType);

    // Call once the form is set up: switches detection on, sets up the schedule, adds
    // the read of the camera's sound list (before the page's own forms) and connects
    // the shared widgets.
    void setUpDetection(const Widgets &widgets);

    // What the preview draws: the detection area unless the page says otherwise.
    virtual QString drawMode() const;
    // Passes a changed draw mode to the preview, drawing or not as it was.
    void updateDrawMode();
    // Lists the camera's sounds, so that the linked sound can be picked from them.
    void loadAudioList();
    void resizeEvent(QResizeEvent *event) override;

    PlayWidget *preview() const;
    AlarmScheduleEditor *schedule() const { return m_schedule; }
    const AlarmLinkage &linkage() const { return m_widgets.linkage; }

private:
    void stopDrawing();
    void updateEnabled();

    Widgets m_widgets;
    AlarmScheduleEditor *m_schedule = nullptr;
    QPointer<PlayWidget> m_preview;
};
