#pragma once

#include <QWidget>

#include <memory>

class PlayProgressBar;

namespace Ui {
class TimeBar;
}

// The holder the playback pages put into their forms; every operation goes through
// its progressBar.
class TimeBar : public QWidget
{
    Q_OBJECT

public:
    explicit TimeBar(QWidget *parent = nullptr);
    ~TimeBar() override;

    PlayProgressBar *progressBar = nullptr;

private:
    std::unique_ptr<Ui::TimeBar> ui;
};
