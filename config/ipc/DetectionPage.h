#pragma once

#include "AlarmLinkage.h"
#include "ConfigPage.h"
#include "SharedPreview.h"
#include "Translate.h"

#include <QList>
#include <QPointer>

class AlarmScheduleEditor;
class ControlBaseline;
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

        // The widgets of a detection form: every one names them alike.
        template <class Form>
        static Widgets of(Form *ui, const QList<QWidget *> &followEnable)
        {
            Widgets w;
            w.enable = ui->chx_enable;
            w.draw = ui->btn_draw;
            w.clear = ui->btn_clear;
            w.video = ui->widget_video;
            w.add = ui->btn_add;
            w.remove = ui->btn_delete;
            w.linkage = AlarmLinkage{ui->chx_audio, ui->cbx_audio, ui->chx_light};
            w.followEnable = followEnable;
            ui->gbx_linkage->setTitle(translate(QStringLiteral("DeviceConfig.LinkageSetting")));
            ui->label_audio->setText(translate(QStringLiteral("DeviceConfig.Audio")));
            ui->label_light->setText(translate(QStringLiteral("DeviceConfig.Light")));
            return w;
        }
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

    // The schedule ("AlarmTime") and the linkage members of a form's "Data".
    void showAlarm(const QJsonObject &data);
    // The schedule as shown and the linkage members changed since shown, laid over what
    // was read (kept).
    void addAlarmChanges(const ControlBaseline &shown, const QJsonObject &kept, QJsonObject *changes) const;

    // What the preview draws: the detection area unless the page says otherwise.
    virtual QString drawMode() const;
    // Passes a changed draw mode to the preview, drawing or not as it was.
    void updateDrawMode();
    // Lists the camera's sounds, so that the linked sound can be picked from them.
    void loadAudioList();
    void resizeEvent(QResizeEvent *event) override;

    PlayWidget *preview() const;

private:
    void stopDrawing();
    void updateEnabled();

    Widgets m_widgets;
    AlarmScheduleEditor *m_schedule = nullptr;
    QPointer<PlayWidget> m_preview;
};
