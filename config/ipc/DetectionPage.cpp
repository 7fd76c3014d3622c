/*
 * Holds what detection pages have in common: the enable switch, the drawing buttons over the
 * preview, the arming schedule and the alarm linkage. setUpDetection must come first, as it stores
 * the widgets and creates the schedule editor that the other methods use. Whether drawing is on is
 * kept in the "isDraw" property of the draw button, and stopDrawing, slot_draw and updateDrawMode
 * pass it on to the preview. showAlarm and addAlarmChanges are the two directions of the alarm
 * data, from the reply to the widgets and back.
 */
#include "DetectionPage.h"

#include "AlarmScheduleEditor.h"
#include "ControlBaseline.h"
#include "PlayWidget.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

namespace {

const QString kSounds = QStringLiteral("frmAudioAlarmCfg");
const char kIsDraw[] = "isDraw";

} // namespace

DetectionPage::DetectionPage(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType)
{
}

DetectionPage::~DetectionPage() = default;

void DetectionPage::setUpDetection(const Widgets &widgets)
{
    m_widgets = widgets;
    // The editor finds its widgets by object name, so the page's form must be built by now.
    m_schedule = new AlarmScheduleEditor(this, this);
    m_schedule->translateCaptions();
    m_widgets.draw->setText(translate(QStringLiteral("DeviceConfig.Draw")));
    m_widgets.clear->setText(translate(QStringLiteral("DeviceConfig.Clear")));
    m_widgets.draw->setProperty(kIsDraw, false);
    // Ticked before the signals are connected, so no slot runs yet; updateEnabled at the end
    // brings the other widgets in line.
    m_widgets.enable->setChecked(true);

    FormBinding sounds;
    sounds.form = kSounds;
    sounds.readFailedKey = QStringLiteral("DeviceConfig.GetAlarmConfigFailed");
    AlarmLinkage::limitSoundList(&sounds);
    addForm(sounds);

    connect(m_widgets.draw, &QPushButton::clicked, this, &DetectionPage::slot_draw);
    connect(m_widgets.clear, &QPushButton::clicked, this, &DetectionPage::slot_clear);
    connect(m_widgets.add, &QPushButton::clicked, this, &DetectionPage::slot_add);
    connect(m_widgets.remove, &QPushButton::clicked, this, &DetectionPage::slot_delete);
    connect(m_widgets.enable, &QCheckBox::stateChanged, this, &DetectionPage::slot_state_changed);
    connect(m_widgets.linkage.audio, &QCheckBox::stateChanged, this, &DetectionPage::slot_audio_state_changed);
    updateEnabled();
}

void DetectionPage::setPlayWidget(PlayWidget *preview)
{
    takePreview(preview);
}

void DetectionPage::takePreview(QWidget *preview)
{
    if (preview) {
        // Changing the parent hides a widget and makes its position relative to the new parent, so
        // the move and show have to follow. The page also becomes its owner.
        preview->setParent(this);
        m_widgets.video->hide();
        preview->move(m_widgets.video->pos());
        preview->show();
    } else {
        m_widgets.video->show();
    }
    // Only the client's preview draws; another stands in place of the picture alone.
    m_preview = qobject_cast<PlayWidget *>(preview);
    // Runs after m_preview is replaced, so the new preview starts with drawing off, in step with
    // the button.
    stopDrawing();
    updateEnabled();
}

PlayWidget *DetectionPage::preview() const
{
    return m_preview;
}

QString DetectionPage::drawMode() const
{
    return QStringLiteral("Detect");
}

void DetectionPage::stopDrawing()
{
    m_widgets.draw->setText(translate(QStringLiteral("DeviceConfig.Draw")));
    m_widgets.draw->setProperty(kIsDraw, false);
    if (m_preview)
        m_preview->setDrawing(false, drawMode());
}

// Tells the preview the current drawMode() again without switching drawing on or off.
void DetectionPage::updateDrawMode()
{
    if (m_preview)
        m_preview->setDrawing(m_widgets.draw->property(kIsDraw).toBool(), drawMode());
}

void DetectionPage::updateEnabled()
{
    const bool on = m_widgets.enable->isChecked();
    for (QWidget *w : qAsConst(m_widgets.followEnable))
        w->setEnabled(on);
    // Without a preview there is nothing to draw on.
    m_widgets.draw->setEnabled(on && m_preview);
    m_widgets.clear->setEnabled(on && m_preview);
}

void DetectionPage::loadAudioList()
{
    QJsonObject data;
    if (readForm(kSounds, &data))
        m_widgets.linkage.fillSounds(data);
}

void DetectionPage::showAlarm(const QJsonObject &data)
{
    m_schedule->loadAlarmTime(data.value(QStringLiteral("AlarmTime")).toArray());
    m_widgets.linkage.show(data);
}

void DetectionPage::addAlarmChanges(const ControlBaseline &shown, const QJsonObject &kept, QJsonObject *changes) const
{
    // The schedule is written whether or not it was edited; only the linkage is given the baseline
    // to compare with.
    changes->insert(QStringLiteral("AlarmTime"), m_schedule->alarmTime());
    m_widgets.linkage.addChanges(shown, kept, changes);
}

void DetectionPage::resizeEvent(QResizeEvent *event)
{
    ConfigPage::resizeEvent(event);
    // A resize may arrive before setUpDetection has created the editor.
    if (m_schedule)
        m_schedule->resizeColumns();
}

void DetectionPage::slot_draw()
{
    if (!m_preview)
        return;
    // The property still holds the state before the click: the first click finds false, starts
    // drawing and turns the caption to Stop.
    const bool drawing = !m_widgets.draw->property(kIsDraw).toBool();
    m_widgets.draw->setText(
        translate(drawing ? QStringLiteral("DeviceConfig.Stop") : QStringLiteral("DeviceConfig.Draw")));
    m_widgets.draw->setProperty(kIsDraw, drawing);
    m_preview->setDrawing(drawing, drawMode());
}

void DetectionPage::slot_clear()
{
    if (m_preview)
        m_preview->clearDrawing();
}

void DetectionPage::slot_add()
{
    m_schedule->addSpan();
}

void DetectionPage::slot_delete()
{
    m_schedule->deleteSpan();
}

void DetectionPage::slot_state_changed(int)
{
    // Drawing ends before the button is disabled; otherwise the preview would stay in drawing mode
    // with no button to leave it.
    if (!m_widgets.enable->isChecked())
        stopDrawing();
    updateEnabled();
}

void DetectionPage::slot_audio_state_changed(int)
{
    // The sound can be chosen only while the audio alarm is ticked.
    m_widgets.linkage.sound->setEnabled(m_widgets.linkage.audio->isChecked());
}
