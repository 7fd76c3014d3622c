#pragma once

#include "CruisePoint.h"

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class CruiseSet;
}

// Edits one cruise path of a PTZ channel: the presets it visits with dwell time and
// speed. Every change goes to the device at once and the table is read back from it.
class CruiseSet : public QDialog
{
    Q_OBJECT

public:
    // A path holds at most this many points.
    static constexpr int kMaxPoints = 16;

    CruiseSet(QWidget *parent, QString serial, int channel, int cruisePath);
    ~CruiseSet() override;

    void refresh();

public slots:
    void slot_save();
    void slot_delete();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void initTexts();

    std::unique_ptr<Ui::CruiseSet> ui;
    QString serial;
    int channel;
    int cruisePath;
    QList<CruisePoint> points;
};
