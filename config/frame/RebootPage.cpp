#include "RebootPage.h"

#include <QCheckBox>
#include <QComboBox>

const QString RebootPage::kForm = QStringLiteral("frmAutoReboot");

RebootPage::RebootPage(QWidget *parent, const QString &deviceId, int deviceType, const PageFrameOptions &options,
                       RebootSchedule::TimeGaps gaps)
    : ConfigPage(parent, deviceId, deviceType, options), m_gaps(gaps)
{
}

void RebootPage::setTimeBoxes(QComboBox *hour, QComboBox *minute)
{
    m_hour = hour;
    m_minute = minute;
}

bool RebootPage::editable() const
{
    return isFormRead(kForm);
}

void RebootPage::slot_week_state_changed(int)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setWeekday(&data, box->property("index").toInt(), box->isChecked()))
        setKeptData(kForm, data);
}

void RebootPage::slot_month_state_changed(int)
{
    auto *box = qobject_cast<QCheckBox *>(sender());
    if (!box || !editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setMonthDay(&data, box->property("index").toInt(), box->isChecked()))
        setKeptData(kForm, data);
}

void RebootPage::slot_hour_index_changed(int hour)
{
    setTimeOfDay(hour, m_minute->currentIndex());
}

void RebootPage::slot_minute_index_changed(int minute)
{
    setTimeOfDay(m_hour->currentIndex(), minute);
}

void RebootPage::setTimeOfDay(int hour, int minute)
{
    if (hour < 0 || minute < 0 || !editable())
        return;
    QJsonObject data = keptData(kForm);
    // The hour in the second byte, the minute in the low one.
    RebootSchedule::setTimeOfDay(&data, hour * 256 + minute, m_gaps);
    setKeptData(kForm, data);
}

void RebootPage::slot_date_time_changed(const QDateTime &dateTime)
{
    if (!editable())
        return;
    QJsonObject data = keptData(kForm);
    if (RebootSchedule::setOnce(&data, dateTime))
        setKeptData(kForm, data);
}
