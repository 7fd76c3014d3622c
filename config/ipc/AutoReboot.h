#pragma once

#include "RebootPage.h"

#include <memory>

namespace Ui {
class AutoReboot;
}

// The camera's automatic reboot: none, every day, on chosen weekdays, once at a date and
// time, or on chosen days of the month, read and written with "frmAutoReboot". The page
// keeps the reply's "Data" and writes it back with only the operator's changes: keys it
// does not show stay, and one chosen time of day serves every schedule the camera sent.
class AutoReboot : public RebootPage
{
    Q_OBJECT
public:
    AutoReboot(QWidget *parent, const QString &deviceId, int deviceType);
    ~AutoReboot() override;

    // A time of day as the camera writes it: hour in the second byte, minute in the low one.
    static int packTime(int hour, int minute) { return hour * 256 + minute; }

public slots:
    void slot_save();
    void slot_current_index_changed(int mode);

protected:
    void load() override;
    // Nor while the page fills itself from what it read.
    bool editable() const override;

private:
    void initConnections();
    void initTexts();
    void initCombos();
    void showTime(int time);

    std::unique_ptr<Ui::AutoReboot> ui;
    bool m_filling = false;
};
