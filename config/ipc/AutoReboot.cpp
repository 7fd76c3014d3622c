/*
 * Turns the camera's reboot settings into widget states, and a chosen mode into a change of the
 * kept reply. Choosing a mode rearranges the page and, while editable() holds, stores the mode in
 * the kept copy at once, so slot_save has nothing left to collect. load raises m_filling while it
 * sets the widgets, which makes editable() false for the slots that fire meanwhile. The
 * connections are made before the mode list is filled, because filling it lays the page out for
 * the first time.
 */
#include "AutoReboot.h"
#include "ui_AutoReboot.h"

#include "JsonValues.h"
#include "Translate.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace RebootSchedule;

namespace {

constexpr int kModes = 5;

// One row of kLayouts. The row number is the mode and also the index in cbx_mode: mode 3 shows the
// date and time edit without the hour and minute lists, mode 4 the month days together with those
// lists.
struct ModeLayout {
    bool week;
    bool once;
    bool month;
    bool time;
    int groupHeight;
    int saveY;
};

// What each mode shows, how high the group is and where Save sits.
const ModeLayout kLayouts[kModes] = {
    {false, false, false, false, 70, 90},  // no automatic reboot
    {false, false, false, true, 110, 130}, // every day
    {true, false, false, true, 180, 200},  // every week
    {false, true, false, false, 110, 120}, // once
    {false, false, true, true, 240, 260},  // every month
};

} // namespace

AutoReboot::AutoReboot(QWidget *parent, const QString &deviceId, int deviceType)
    : RebootPage(parent, deviceId, deviceType, PageFrameOptions(), RebootSchedule::TimeGaps::Fill),
      ui(std::make_unique<Ui::AutoReboot>())
{
    ui->setupUi(this);
    setScheduleWidgets(ScheduleWidgets::of(
        ui.get(), {ui->chx_mon, ui->chx_tues, ui->chx_wed, ui->chx_thur, ui->chx_fri, ui->chx_sat, ui->chx_sun}));
    initConnections();
    initTexts();
    initCombos();
}

AutoReboot::~AutoReboot() = default;

void AutoReboot::initConnections()
{
    connect(ui->btn_save, &QPushButton::clicked, this, &AutoReboot::slot_save);
    connect(ui->cbx_mode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AutoReboot::slot_current_index_changed);
}

void AutoReboot::initTexts()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.AutoReboot")));
    ui->gbx_auto_reboot->setTitle(translate(QStringLiteral("DeviceConfig.AutoReboot")));
}

void AutoReboot::initCombos()
{
    const QString modeKeys[kModes] = {QStringLiteral("DeviceConfig.Disable"), QStringLiteral("DeviceConfig.Everyday"),
                                      QStringLiteral("DeviceConfig.EveryWeek"), QStringLiteral("DeviceConfig.Once"),
                                      QStringLiteral("DeviceConfig.EveryMonth")};
    // The first entry added to an empty list becomes current and signals index 0, so
    // slot_current_index_changed applies the layout of "no automatic reboot" here.
    for (int mode = 0; mode < kModes; ++mode)
        ui->cbx_mode->addItem(translate(modeKeys[mode]), mode);
    ui->cbx_mode->setCurrentIndex(0);
    // Nothing is known of the camera's schedules until it has been read.
    for (QCheckBox *box : weekBoxes())
        box->setEnabled(false);
    for (QCheckBox *box : monthBoxes())
        box->setEnabled(false);
    ui->dte_time->setEnabled(false);
}

bool AutoReboot::editable() const
{
    return !m_filling && isFormRead(kForm);
}

void AutoReboot::slot_current_index_changed(int mode)
{
    // A mode outside 0 to 4 in a reply leaves the list without a selection, which arrives here as
    // -1. It must not index kLayouts, so the previous layout stays.
    if (mode < 0 || mode >= kModes)
        return;
    const ModeLayout &l = kLayouts[mode];
    ui->widget_title_week->setVisible(l.week);
    ui->widget_week->setVisible(l.week);
    ui->label_once_time->setVisible(l.once);
    ui->dte_time->setVisible(l.once);
    ui->widget_title_month->setVisible(l.month);
    ui->widget_month->setVisible(l.month);
    ui->label_time->setVisible(l.time);
    ui->widget_time->setVisible(l.time);
    ui->gbx_auto_reboot->setFixedHeight(l.groupHeight);
    ui->btn_save->move(0, l.saveY);

    // The choice goes into the kept copy right away, as that copy is what Save sends. Before the
    // first read, or while load fills the page, the copy is left alone.
    if (editable()) {
        QJsonObject data = keptData(kForm);
        data.insert(kMode, mode);
        setKeptData(kForm, data);
    }
}

// Undoes packTime: 06:30 is packed as 6 * 256 + 30 = 1566, and 1566 >> 8 gives 6, 1566 & 255 gives
// 30. Both are used as list indexes, so the lists must run from 0 in steps of one.
void AutoReboot::showTime(int time)
{
    ui->cbx_hour->setCurrentIndex(time >> 8);
    ui->cbx_min->setCurrentIndex(time & 255);
}

void AutoReboot::load()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;

    // The widgets show what was read; their slots leave the kept copy as it came.
    m_filling = true;
    const int mode = jsonInt(data.value(kMode));
    ui->cbx_mode->setCurrentIndex(mode);

    const QJsonArray week = data.value(kWeek).toArray();
    // One pair of time lists serves the whole week, so the last entry sent decides: with Monday at
    // 06:00 and Friday at 07:30 the page shows 07:30.
    int lastWeekTime = 0;
    for (int i = 0; i < weekBoxes().size(); ++i) {
        // A day without an object in the reply has no entry to hold a change, so its box is
        // disabled.
        const bool sent = i < week.size() && week.at(i).isObject();
        const QJsonObject entry = week.at(i).toObject();
        weekBoxes().at(i)->setEnabled(sent);
        weekBoxes().at(i)->setChecked(jsonInt(entry.value(kEnable)) == 1);
        if (sent)
            lastWeekTime = jsonInt(entry.value(kTime));
    }
    // The time lists follow the schedule of the current mode only; modes 0 and 3 leave them as
    // they were.
    if (mode == 2)
        showTime(lastWeekTime);

    const int everyDayTime = jsonInt(data.value(kEveryDayTime));
    if (mode == 1)
        showTime(everyDayTime);

    const QJsonArray dateTime = data.value(kDateTime).toArray();
    ui->dte_time->setEnabled(!dateTime.isEmpty());
    // The array holds year, month, day, hour, minute and second. An impossible date such as 30
    // February fails isValid, and the edit keeps its earlier value.
    const QDate date(jsonInt(dateTime.at(0)), jsonInt(dateTime.at(1)), jsonInt(dateTime.at(2)));
    const QTime time(jsonInt(dateTime.at(3)), jsonInt(dateTime.at(4)), jsonInt(dateTime.at(5)));
    if (date.isValid() && time.isValid())
        ui->dte_time->setDateTime(QDateTime(date, time, Qt::LocalTime));

    const QJsonObject month = data.value(kMonth).toObject();
    const QJsonArray days = month.value(kDays).toArray();
    for (auto it = monthBoxes().constBegin(); it != monthBoxes().constEnd(); ++it) {
        it.value()->setEnabled(it.key() < days.size());
        it.value()->setChecked(jsonInt(days.at(it.key())) == 1);
    }
    if (mode == 4)
        showTime(jsonInt(month.value(kTime)));
    // Lowered before the call below, which is meant to change the kept copy.
    m_filling = false;

    // The month's time, shown as the one time of every schedule, is written into the
    // others as well.
    if (mode == 4)
        setTimeOfDay(ui->cbx_hour->currentIndex(), ui->cbx_min->currentIndex());
}

void AutoReboot::slot_save()
{
    // No changes are passed because the slots have already put them into the kept copy.
    writeForm(kForm, QJsonObject());
}
