#pragma once

#include "SearchRecordParam.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DeviceBase;

// The record searches of the device-playback page, run on a thread the page owns: which
// days of a month have recordings ("frmVideoQueryByMonth") and the recorded spans of a
// day. Requests and results are queued signals carrying copies; the worker never touches
// the page. A search that is running when its thread is asked to stop runs to its end
// (each device call is bounded by the transport's time limits); the ones queued behind
// it are dropped.
class RecordSearchWorker : public QObject
{
    Q_OBJECT

public:
    using DeviceLookup = std::function<std::shared_ptr<DeviceBase>(const QString &serial)>;

    explicit RecordSearchWorker(QObject *parent = nullptr);

    // Where devices are found: the device registry unless a test says otherwise (null
    // restores the registry).
    static void setDeviceLookup(DeviceLookup lookup);
    static std::shared_ptr<DeviceBase> findDevice(const QString &serial);

    // The day mask of a month (bit 0 the 1st); a failed query or a negative answer is -1.
    static qint64 searchMonth(const QString &serial, int channel, int year, int month);
    // The spans of a day, 00:00:00 to 23:59:59 local time; empty when the search failed.
    static QList<OrvexClient_SearchRecord_Param> searchDay(const QString &serial, int channel, const QDate &date,
                                                           int recordTypes, int condition);
    // How long a search in flight may still take: the longest device command.
    static int longestSearchMs();

public slots:
    void slot_deviceplayback_search_by_month(QDate date, QString serial, int channel);
    void slot_deviceplayback_search_time(QDate date, QString serial, int channel, int recordTypes, int condition,
                                         bool inPlace);

signals:
    void sig_deviceplayback_search_by_month(QDate date, QString serial, int channel, int dayMask);
    void sig_deviceplayback_search_time(QDate date, QString serial, int channel,
                                        QList<OrvexClient_SearchRecord_Param> spans, bool inPlace);
};
