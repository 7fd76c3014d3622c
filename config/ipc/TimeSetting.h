#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"

#include <memory>

class QComboBox;
class QDateTime;
class QTimeEdit;
namespace Ui {
class TimeSetting;
}

// The camera's clock, time zone, NTP synchronisation and summer-time rule. The clock is
// set at once by its two buttons (the edited time, or this computer's); Save writes the
// zone with the NTP settings, then the summer-time rule. A group whose form could not be
// read stays disabled and is not written.
class TimeSetting : public ConfigPage
{
    Q_OBJECT
public:
    TimeSetting(QWidget *parent, const QString &deviceId, int deviceType);
    ~TimeSetting() override;

    // The signed offset in minutes that a zone text carries: "HH:mm" from its fifth
    // character up to its first space, negative when the text holds a "-"; 0 when there
    // is no such time.
    static int zoneMinutes(const QString &text);

public slots:
    void slot_modify();
    void slot_pc();
    void slot_save();

protected:
    void load() override;

private:
    struct DayWidgets {
        QComboBox *month;
        QComboBox *week;
        QComboBox *weekDay;
        QTimeEdit *time;
    };

    void initForm();
    void loadDeviceTime();
    void loadDstPara();
    void loadNtpPara();
    void showDay(const QJsonObject &day, const DayWidgets &widgets);
    // "StartDay" or "StopDay" as read, with the operator's changes.
    QJsonObject dayChanges(const QJsonObject &read, const DayWidgets &widgets) const;
    QJsonObject ntpChanges() const;
    QJsonObject dstChanges() const;
    // True when the save may go on: what NTP on and summer time on need is there.
    bool checkInput();
    void writeTime(const QDateTime &time);
    void updateEnabled();
    QList<QWidget *> ntpControls() const;
    QList<QWidget *> dstControls() const;

    std::unique_ptr<Ui::TimeSetting> ui;
    DayWidgets m_begin;
    DayWidgets m_end;
    ControlBaseline m_shown;
};
