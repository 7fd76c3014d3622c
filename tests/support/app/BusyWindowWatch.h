#pragma once

#include <QObject>

// Counts how often the wait window was shown while the watch lives.
class BusyWindowWatch : public QObject
{
public:
    BusyWindowWatch();
    ~BusyWindowWatch() override;

    int shows() const { return m_shows; }
    // True while a wait window is visible.
    static bool busyWindowVisible();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_shows = 0;
};
