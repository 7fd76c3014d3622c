#pragma once

#include <QObject>

class QTimer;

// The patrol's tick, on a thread of its own: each slot_start arms one tick of the patrol
// interval, measured on the process clock, and the tick ends in sig_timeout.
class TimeWorker : public QObject
{
    Q_OBJECT

public:
    // How often the worker looks at the clock while a tick is armed.
    static constexpr int kCheckMs = 100;

    explicit TimeWorker(QObject *owner);
    ~TimeWorker() override;

signals:
    void sig_timeout();

public slots:
    void slot_start();
    void slot_timeout();

private:
    QObject *owner;
    QTimer *timer = nullptr;
    qint64 deadlineMs = 0;
};
