/*
 * Connects the schedule widgets to the kept reboot form. Each change takes a copy of the kept
 * data, lets RebootSchedule alter the copy and puts it back with setKeptData. Until the form has
 * been read, editable() makes the edits return early, so a half-known form is not written to.
 */
#include "RebootPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>

const QString RebootPage::kForm = QStringLiteral("frmAutoReboot");

RebootPage::RebootPage(QWidget *parent, const QString &deviceId, int deviceType, const PageFrameOptions &options,
                       RebootSchedule::TimeGaps gaps)
    : ConfigPage(parent, deviceId, deviceType, options), m_gaps(gaps)
{
    // Both devices take the form with "Dev" and an empty object as the query's "Data".
    FormBinding binding;
    binding.form = kForm;
    binding.sendDev = true;
    binding.queryData = QueryData::Object;
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetAutoRebootFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetAutoRebootFailed");
    addForm(binding);
}

void RebootPage::setScheduleWidgets(const ScheduleWidgets &widgets)
{
    m_widgets = widgets;
    // The boxes are filled before they are connected: the first addItem() moves the current index
    // from -1 to 0, which would otherwise call setTimeOfDay at once.
    for (int hour = 0; hour < 24; ++hour)
        m_widgets.hour->addItem(QString::number(hour), hour);
    for (int minute = 0; minute < 60; ++minute)
        m_widgets.minute->addItem(QString::number(minute), minute);
    // The row index serves as the hour or minute itself, which holds only while the items run from
    // 0 upwards without gaps.
    connect(m_widgets.hour, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int hour) { setTimeOfDay(hour, m_widgets.minute->currentIndex()); });
    connect(m_widgets.minute, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int minute) { setTimeOfDay(m_widgets.hour->currentIndex(), minute); });
    connect(m_widgets.once, &QDateTimeEdit::dateTimeChanged, this, &RebootPage::setOnce);

    for (int i = 0; i < m_widgets.weekdays.size(); ++i) {
        QCheckBox *box = m_widgets.weekdays.at(i);
        connect(box, &QCheckBox::toggled, this, [this, i](bool on) { setWeekday(i, on); });
    }
    // The day comes from the box's name: "chx_31" gives day 31 and is kept under index 30. A box
    // without a number there, with a day below 1, or with a day already found is left unconnected.
    for (QCheckBox *box : m_widgets.month->findChildren<QCheckBox *>()) {
        bool ok = false;
        const int day = box->objectName().section(QLatin1Char('_'), 1, 1).toInt(&ok);
        if (!ok || day < 1 || m_monthBoxes.contains(day - 1))
            continue;
        m_monthBoxes.insert(day - 1, box);
        connect(box, &QCheckBox::toggled, this, [this, day](bool on) { setMonthDay(day - 1, on); });
    }
}

bool RebootPage::editable() const
{
    return isFormRead(kForm);
}

void RebootPage::setWeekday(int index, bool on)
{
    if (!editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setWeekday(&data, index, on))
        setKeptData(kForm, data);
}

void RebootPage::setMonthDay(int index, bool on)
{
    if (!editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setMonthDay(&data, index, on))
        setKeptData(kForm, data);
}

void RebootPage::setTimeOfDay(int hour, int minute)
{
    // An index of -1 means that a box has no selection, and a time with only one half is not
    // written.
    if (hour < 0 || minute < 0 || !editable())
        return;
    QJsonObject data = keptData(kForm);
    // The hour in the second byte, the minute in the low one.
    RebootSchedule::setTimeOfDay(&data, hour * 256 + minute, m_gaps);
    // Stored without a check, since this edit reports no result. For 13:05 the value written is 13
    // * 256 + 5 = 3333.
    setKeptData(kForm, data);
}

void RebootPage::setOnce(const QDateTime &dateTime)
{
    if (!editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setOnce(&data, dateTime))
        setKeptData(kForm, data);
}
