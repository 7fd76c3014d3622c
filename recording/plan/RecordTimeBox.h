#pragma once

#include <QWidget>

#include <memory>

class PeriodTimeLeftBar;
class PeriodTimeProgress;

namespace Ui {
class RecordTimeBox;
}

// The weekly schedule editor as the record-plan page holds it: the weekday names
// beside the grid. The page reaches the grid through `progress` and makes the whole
// box read-only with setEnabled(false).
class RecordTimeBox : public QWidget
{
    Q_OBJECT
public:
    explicit RecordTimeBox(QWidget *parent = nullptr);
    ~RecordTimeBox() override;

    PeriodTimeProgress *progress = nullptr;
    PeriodTimeLeftBar *leftBar = nullptr;

private:
    std::unique_ptr<Ui::RecordTimeBox> ui;
};
