/*
 * Edits the recorder's reboot schedule, with the mode deciding which editors are visible. Loading
 * fills the widgets from the form read while their signals are blocked, since those signals
 * normally carry edits into the kept schedule. Saving first hands over the shown time or date for
 * the chosen mode and then writes the form with the mode as a change. The mode list is filled in
 * the order of Mode, so a list index and a mode are the same number.
 */
#include "NvrAutoReboot.h"
#include "ui_NvrAutoReboot.h"

#include "Translate.h"

#include <QJsonArray>

using namespace RebootSchedule;

NvrAutoReboot::NvrAutoReboot(QWidget *parent, const QString &deviceId, int deviceType)
    : RebootPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Object},
                 RebootSchedule::TimeGaps::Skip),
      ui(std::make_unique<Ui::NvrAutoReboot>())
{
    // The widgets must exist before they are handed to the base page, connected or filled.
    ui->setupUi(this);
    // Sunday first, as the recorder's "Week".
    setScheduleWidgets(ScheduleWidgets::of(
        ui.get(), {ui->chx_sun, ui->chx_mon, ui->chx_tues, ui->chx_wed, ui->chx_thur, ui->chx_fri, ui->chx_sat}));
    initConnections();
    initControls();
}

NvrAutoReboot::~NvrAutoReboot() = default;

void NvrAutoReboot::initConnections()
{
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrAutoReboot::slot_save);
    connect(ui->cbx_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NvrAutoReboot::slot_current_index_changed);
}

void NvrAutoReboot::initControls()
{
    const QString modes[ModeCount] = {
        translate(QStringLiteral("DeviceConfig.Disable")), translate(QStringLiteral("DeviceConfig.Once")),
        translate(QStringLiteral("DeviceConfig.Everyday")), translate(QStringLiteral("DeviceConfig.EveryWeek")),
        translate(QStringLiteral("DeviceConfig.EveryMonth"))};
    // Indices must equal the Mode values: loading selects by mode, and saving takes the current
    // index as the mode.
    for (int mode = 0; mode < ModeCount; ++mode)
        ui->cbx_mode->addItem(modes[mode], mode);
    ui->cbx_mode->setCurrentIndex(Never);
    // Called directly because the first item added is already current, so selecting it again emits
    // no signal.
    slot_current_index_changed(Never);
}

// Shows the editors that the mode needs: the weekday boxes, the month boxes or the date editor,
// and the time of day for the three repeating modes.
void NvrAutoReboot::slot_current_index_changed(int mode)
{
    // An index of -1, meaning no selection, leaves the visible editors as they were.
    if (mode < 0 || mode >= ModeCount)
        return;
    const bool weekly = mode == EveryWeek;
    const bool once = mode == Once;
    const bool monthly = mode == EveryMonth;
    const bool timed = mode == EveryDay || weekly || monthly;
    ui->widget_title_week->setVisible(weekly);
    ui->widget_week->setVisible(weekly);
    ui->label_once_time->setVisible(once);
    ui->dte_time->setVisible(once);
    ui->widget_title_month->setVisible(monthly);
    ui->widget_month->setVisible(monthly);
    ui->label_time->setVisible(timed);
    ui->widget_time->setVisible(timed);
}

void NvrAutoReboot::load()
{
    loadConfig();
}

void NvrAutoReboot::loadConfig()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;
    // Filling the form is no edit: the slots that write into the kept schedule stay quiet.
    QList<QObject *> quiet{ui->cbx_hour, ui->cbx_min, ui->dte_time};
    for (QCheckBox *box : weekBoxes())
        quiet.append(box);
    for (QCheckBox *box : monthBoxes())
        quiet.append(box);
    for (QObject *object : quiet)
        object->blockSignals(true);

    // A mode the list does not name shows no selection and goes back as it was read.
    const int mode = data.value(kMode).toInt();
    ui->cbx_mode->setCurrentIndex(mode >= 0 && mode < ModeCount ? mode : -1);

    // A box without an entry in the schedule has nothing to change.
    const QJsonArray week = data.value(kWeek).toArray();
    for (int i = 0; i < weekBoxes().size(); ++i) {
        weekBoxes().at(i)->setEnabled(i < week.size());
        // An index past the end of the array reads as 0, so a box without an entry ends up cleared
        // as well as disabled.
        weekBoxes().at(i)->setChecked(week.at(i).toObject().value(kEnable).toInt() == 1);
    }
    const QJsonObject month = data.value(kMonth).toObject();
    const QJsonArray days = month.value(kDays).toArray();
    // The map's key is the position of the day in the recorder's list.
    for (auto it = monthBoxes().constBegin(); it != monthBoxes().constEnd(); ++it) {
        it.value()->setEnabled(it.key() < days.size());
        it.value()->setChecked(days.at(it.key()).toInt() == 1);
    }

    const QJsonArray at = data.value(kDateTime).toArray();
    // The six numbers are year, month, day, hour, minute and second.
    const QDateTime once(QDate(at.at(0).toInt(), at.at(1).toInt(), at.at(2).toInt()),
                         QTime(at.at(3).toInt(), at.at(4).toInt(), at.at(5).toInt()), Qt::LocalTime);
    // A short or impossible date leaves the editor at the value it had.
    if (at.size() >= 6 && once.isValid())
        ui->dte_time->setDateTime(once);

    // One time of day serves every mode: the one of the mode read, the daily one otherwise.
    int time = data.value(kEveryDayTime).toInt();
    // The weekly time is taken from the last weekday's entry, so if entries differ, that one is
    // shown.
    if (mode == EveryWeek && !week.isEmpty())
        time = week.last().toObject().value(kTime).toInt();
    else if (mode == EveryMonth)
        time = month.value(kTime).toInt();
    showTime(time);
    // Released only after showTime, which sets the hour and minute boxes that are among the quiet
    // ones.
    for (QObject *object : quiet)
        object->blockSignals(false);
}

// Splits the number that scheduleTime builds: 3614 is 14 * 256 + 30 and shows as 14:30. An hour or
// minute out of range leaves its box without a selection.
void NvrAutoReboot::showTime(int time)
{
    const int hour = time >> 8;
    const int minute = time & 0xff;
    ui->cbx_hour->setCurrentIndex(hour >= 0 && hour < 24 ? hour : -1);
    ui->cbx_min->setCurrentIndex(minute < 60 ? minute : -1);
}

// The time or date has to be handed over before the form is written. With the mode set to never,
// or none selected, neither is touched.
void NvrAutoReboot::slot_save()
{
    const int mode = ui->cbx_mode->currentIndex();
    if (mode == EveryDay || mode == EveryWeek || mode == EveryMonth)
        setTimeOfDay(ui->cbx_hour->currentIndex(), ui->cbx_min->currentIndex());
    else if (mode == Once)
        setOnce(ui->dte_time->dateTime());
    QJsonObject changes;
    // Without a selection the mode is left out of the changes, which is how an unnamed mode goes
    // back as it was read.
    if (mode >= 0)
        changes.insert(kMode, mode);
    writeForm(kForm, changes);
}
