#pragma once

#include "RebootPage.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <memory>

class QCheckBox;

namespace Ui {
class NvrAutoReboot;
}

// The recorder's maintenance reboot: never, once at a date and time, every day, on chosen
// weekdays or on chosen days of the month, at one time of day that serves every mode.
// The schedule read is kept whole; a save writes back what the operator changed, the
// shown time of day and, for a single reboot, the editor's date and time.
class NvrAutoReboot : public RebootPage
{
    Q_OBJECT
public:
    enum Mode { Never = 0, Once, EveryDay, EveryWeek, EveryMonth, ModeCount };

    NvrAutoReboot(QWidget *parent, const QString &deviceId, int deviceType);
    ~NvrAutoReboot() override;

    // A time of day as the recorder counts it: the hour in the second byte.
    static int scheduleTime(int hour, int minute) { return (hour << 8) | minute; }

public slots:
    void slot_save();
    void slot_current_index_changed(int mode);

protected:
    void load() override;

private:
    void initControls();
    void initConnections();
    void loadConfig();
    void showTime(int time);

    std::unique_ptr<Ui::NvrAutoReboot> ui;
};
