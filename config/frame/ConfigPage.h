#pragma once

#include "PageFrame.h"

#include <QWidget>

class QTimer;

// The base of every configuration page: a widget bound to one device, created by its
// dialog with (parent, deviceId, deviceType). It sends nothing until it is first shown;
// 500 ms later its load steps run once, whatever their outcome, and the page counts as
// loaded. The timer is armed on the first show only, so a page shown, hidden and shown
// again before it fires loads once, and connections made while loading are made once.
class ConfigPage : public QWidget, public PageFrame
{
    Q_OBJECT
public:
    static constexpr int kFirstLoadDelayMs = 500;

    ConfigPage(QWidget *parent, const QString &deviceId, int deviceType,
               const PageFrameOptions &options = PageFrameOptions());
    ~ConfigPage() override;

    // True once the first-show load has run.
    bool isLoaded() const { return loaded; }

protected:
    void showEvent(QShowEvent *event) override;
    // The page's load steps, in its order. Runs once; the default reads nothing.
    virtual void load();

    bool loaded = false;

private:
    void runFirstLoad();

    QTimer *m_firstLoadTimer; // "timer_first_load"
    bool m_loadArmed = false;
};
