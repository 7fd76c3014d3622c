#pragma once

#include "RecordTarget.h"
#include "SearchRecordParam.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>

// Slow device and recording work of a page, on a thread of the page's own: the days of
// a month with recordings on a device, the recordings of one day, and starting or
// stopping local recording of a group's channels. It keeps nothing between requests.
class TaskWorker : public QObject
{
    Q_OBJECT

public:
    // The strategy that group recording fills and empties.
    static const QString kDefaultStrategy;

    explicit TaskWorker(QObject *owner);
    ~TaskWorker() override;

signals:
    void sig_deviceplayback_search_by_month(QDate date, QString serial, int channel, int dayMask);
    void sig_deviceplayback_search_time(QDate day, QString serial, int channel,
                                        QList<OrvexClient_SearchRecord_Param> records, bool flag);
    void sig_open_record_finish();

public slots:
    void slot_deviceplayback_search_by_month(QDate date, QString serial, int channel);
    void slot_deviceplayback_search_time(QDate day, QString serial, int channel, int queryType, int condition,
                                         bool flag);
    // targets: every channel of the group (a camera as channel 1), copied on the GUI
    // thread; the tree's recording marks follow through setTreeChannelRecording.
    void slot_open_record(QList<RecordTarget> targets, bool open);

private:
    QObject *owner;
};
