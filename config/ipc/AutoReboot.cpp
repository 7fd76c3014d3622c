#include "AutoReboot.h"
#include "ui_AutoReboot.h"

#include "JsonValues.h"
#include "RebootSchedule.h"
#include "Translate.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QString kMode = QStringLiteral("AutoRebootMode");
const QString kEveryDayTime = QStringLiteral("EveryDayTime");
const QString kWeek = QStringLiteral("Week");
const QString kDateTime = QStringLiteral("DateTime");
const QString kMonth = QStringLiteral("Month");
const QString kDays = QStringLiteral("Days");
const QString kTime = QStringLiteral("Time");
const QString kEnable = QStringLiteral("Enable");
const char *const kIndex = "index";

constexpr int kModes = 5;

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
    setTimeBoxes(ui->cbx_hour, ui->cbx_min);

    FormBinding binding;
    binding.form = kForm;
    binding.queryData = QueryData::Object;
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetAutoRebootFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetAutoRebootFailed");
    addForm(binding);

    collectDayBoxes(ui->widget_month);
    initConnections();
    initTexts();
    initCombos();
}

AutoReboot::~AutoReboot() = default;

void AutoReboot::collectDayBoxes(QObject *parent)
{
    for (QObject *child : parent->children()) {
        collectDayBoxes(child);
        if (auto *layout = qobject_cast<QLayout *>(child))
            collectLayoutDayBoxes(layout);
        else if (auto *box = qobject_cast<QCheckBox *>(child))
            registerDayBox(box);
    }
}

void AutoReboot::collectLayoutDayBoxes(QLayout *layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        if (auto *box = qobject_cast<QCheckBox *>(layout->itemAt(i)->widget()))
            registerDayBox(box);
    }
}

void AutoReboot::registerDayBox(QCheckBox *box)
{
    bool ok = false;
    const int day = box->objectName().section(QLatin1Char('_'), 1, 1).toInt(&ok);
    if (!ok || day < 1 || dayBoxes.contains(day - 1))
        return;
    box->setProperty(kIndex, day - 1);
    dayBoxes.insert(day - 1, box);
    connect(box, &QCheckBox::stateChanged, this, &AutoReboot::slot_month_state_changed);
}

void AutoReboot::initConnections()
{
    connect(ui->btn_save, &QPushButton::clicked, this, &AutoReboot::slot_save);
    connect(ui->cbx_mode, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AutoReboot::slot_current_index_changed);
    connect(ui->cbx_hour, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AutoReboot::slot_hour_index_changed);
    connect(ui->cbx_min, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AutoReboot::slot_minute_index_changed);
    connect(ui->dte_time, &QDateTimeEdit::dateTimeChanged, this, &AutoReboot::slot_date_time_changed);
}

void AutoReboot::initTexts()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.AutoReboot")));
    ui->gbx_auto_reboot->setTitle(translate(QStringLiteral("DeviceConfig.AutoReboot")));
    RebootSchedule::translateCaptions(ui.get());
}

void AutoReboot::initCombos()
{
    const QString modeKeys[kModes] = {QStringLiteral("DeviceConfig.Disable"), QStringLiteral("DeviceConfig.Everyday"),
                                      QStringLiteral("DeviceConfig.EveryWeek"), QStringLiteral("DeviceConfig.Once"),
                                      QStringLiteral("DeviceConfig.EveryMonth")};
    for (int mode = 0; mode < kModes; ++mode)
        ui->cbx_mode->addItem(translate(modeKeys[mode]), mode);
    for (int hour = 0; hour < 24; ++hour)
        ui->cbx_hour->addItem(QString::number(hour), hour);
    for (int minute = 0; minute < 60; ++minute)
        ui->cbx_min->addItem(QString::number(minute), minute);
    ui->cbx_mode->setCurrentIndex(0);
    weekBoxes = {ui->chx_mon, ui->chx_tues, ui->chx_wed, ui->chx_thur, ui->chx_fri, ui->chx_sat, ui->chx_sun};
    for (int i = 0; i < weekBoxes.size(); ++i) {
        weekBoxes.at(i)->setProperty(kIndex, i);
        connect(weekBoxes.at(i), &QCheckBox::stateChanged, this, &AutoReboot::slot_week_state_changed);
    }
    // Nothing is known of the camera's schedules until it has been read.
    for (QCheckBox *box : qAsConst(weekBoxes))
        box->setEnabled(false);
    for (QCheckBox *box : qAsConst(dayBoxes))
        box->setEnabled(false);
    ui->dte_time->setEnabled(false);
}

bool AutoReboot::editable() const
{
    return !m_filling && isFormRead(kForm);
}

void AutoReboot::slot_current_index_changed(int mode)
{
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

    if (editable()) {
        QJsonObject data = keptData(kForm);
        data.insert(kMode, mode);
        setKeptData(kForm, data);
    }
}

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
    int lastWeekTime = 0;
    for (int i = 0; i < weekBoxes.size(); ++i) {
        const bool sent = i < week.size() && week.at(i).isObject();
        const QJsonObject entry = week.at(i).toObject();
        weekBoxes.at(i)->setEnabled(sent);
        weekBoxes.at(i)->setChecked(jsonInt(entry.value(kEnable)) == 1);
        if (sent)
            lastWeekTime = jsonInt(entry.value(kTime));
    }
    if (mode == 2)
        showTime(lastWeekTime);

    const int everyDayTime = jsonInt(data.value(kEveryDayTime));
    if (mode == 1)
        showTime(everyDayTime);

    const QJsonArray dateTime = data.value(kDateTime).toArray();
    ui->dte_time->setEnabled(!dateTime.isEmpty());
    const QDate date(jsonInt(dateTime.at(0)), jsonInt(dateTime.at(1)), jsonInt(dateTime.at(2)));
    const QTime time(jsonInt(dateTime.at(3)), jsonInt(dateTime.at(4)), jsonInt(dateTime.at(5)));
    if (date.isValid() && time.isValid())
        ui->dte_time->setDateTime(QDateTime(date, time, Qt::LocalTime));

    const QJsonObject month = data.value(kMonth).toObject();
    const QJsonArray days = month.value(kDays).toArray();
    for (auto it = dayBoxes.constBegin(); it != dayBoxes.constEnd(); ++it) {
        it.value()->setEnabled(it.key() < days.size());
        it.value()->setChecked(jsonInt(days.at(it.key())) == 1);
    }
    if (mode == 4)
        showTime(jsonInt(month.value(kTime)));
    m_filling = false;

    // The month's time, shown as the one time of every schedule, is written into the
    // others as well.
    if (mode == 4)
        setTimeOfDay(ui->cbx_hour->currentIndex(), ui->cbx_min->currentIndex());
}

void AutoReboot::slot_save()
{
    writeForm(kForm, QJsonObject());
}
