/*
 * Runs the record searches of a device. Each slot checks whether its thread was asked to stop,
 * calls the static search, which finds the device and waits for its answer, and emits the result
 * together with the date, serial and channel of the request, so that the receiver can tell which
 * request it belongs to. The searches keep no state in the object; the device lookup is shared by
 * all threads and guarded by a mutex.
 */
#include "RecordSearchWorker.h"

#include "DeviceBase.h"
#include "DeviceEnvelope.h"
#include "DeviceHttpClient.h"
#include "DeviceRegistry.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QThread>

namespace {

QMutex g_lookupMutex;
RecordSearchWorker::DeviceLookup g_lookup;

bool stopRequested()
{
    // Asks the thread that is running the slot, so the worker needs no stop flag of its own.
    return QThread::currentThread()->isInterruptionRequested();
}

} // namespace

RecordSearchWorker::RecordSearchWorker(QObject *parent) : QObject(parent) {}

void RecordSearchWorker::setDeviceLookup(DeviceLookup lookup)
{
    QMutexLocker lock(&g_lookupMutex);
    g_lookup = std::move(lookup);
}

std::shared_ptr<DeviceBase> RecordSearchWorker::findDevice(const QString &serial)
{
    DeviceLookup lookup;
    {
        // Only the copy is made under the lock. The lookup runs after it is released, so a slow
        // one does not hold up other threads and one that sets a new lookup does not deadlock.
        QMutexLocker lock(&g_lookupMutex);
        lookup = g_lookup;
    }
    return lookup ? lookup(serial) : DeviceRegistry::lookUp(serial);
}

int RecordSearchWorker::longestSearchMs()
{
    // The limits are read at each call. If one retry were allowed, with 3000 ms to connect and
    // 5000 ms in total, the result would be 2 * 8000 + 1000 = 17000 ms.
    const DeviceHttpClient::Timeouts t = DeviceHttpClient::timeouts();
    // A command may answer a digest challenge before it is served.
    return (DeviceHttpClient::kMaxChallengeRetries + 1) * (t.connectMs + t.totalMs) + 1000;
}

qint64 RecordSearchWorker::searchMonth(const QString &serial, int channel, int year, int month)
{
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    if (!device)
        return -1;
    const QJsonObject request = DeviceEnvelope::make(
        0, DeviceEnvelope::kNoDev, channel, QJsonObject{{"StartYear", year}, {"StartMonth", month}});
    const CommandResult result = device->sendCommand(
        QStringLiteral("frmVideoQueryByMonth"), QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    QJsonObject answer;
    if (result.status != 0 || !DeviceEnvelope::accepted(result.reply.toUtf8(), &answer))
        return -1;
    qint64 mask = -1;
    if (!DeviceEnvelope::integerValue(answer.value("Data").toObject().value("QueryResult"), &mask) || mask < 0)
        return -1;
    // Keeps the 31 day bits, so the mask fits the int of the signal. A mask of 0 is a good answer
    // for a month without recordings, unlike -1.
    return mask & 0x7FFFFFFF;
}

QList<OrvexClient_SearchRecord_Param> RecordSearchWorker::searchDay(const QString &serial, int channel,
                                                                    const QDate &date, int recordTypes, int condition)
{
    QList<OrvexClient_SearchRecord_Param> spans;
    const std::shared_ptr<DeviceBase> device = findDevice(serial);
    if (!device)
        return spans;
    // The day from its first moment to the last second before the next day's: neither is
    // 00:00 where summer time begins then, which is no time of that day.
    const qint64 begin = date.startOfDay().toSecsSinceEpoch();
    const qint64 end = date.addDays(1).startOfDay().toSecsSinceEpoch() - 1;
    // Whatever a failed query left in the list is dropped, so to the caller a failure looks like a
    // day without recordings.
    if (!device->queryRecords(channel, begin, end, recordTypes, condition, spans))
        spans.clear();
    return spans;
}

void RecordSearchWorker::slot_deviceplayback_search_by_month(QDate date, QString serial, int channel)
{
    if (stopRequested())
        return;
    const qint64 mask = searchMonth(serial, channel, date.year(), date.month());
    // A failed month search emits nothing. The flag is tested again because the stop may have been
    // requested while the device was answering.
    if (mask < 0 || stopRequested())
        return;
    emit sig_deviceplayback_search_by_month(date, serial, channel, int(mask));
}

void RecordSearchWorker::slot_deviceplayback_search_time(QDate date, QString serial, int channel, int recordTypes,
                                                         int condition, bool inPlace)
{
    if (stopRequested())
        return;
    QList<OrvexClient_SearchRecord_Param> spans = searchDay(serial, channel, date, recordTypes, condition);
    if (stopRequested())
        return;
    // Unlike the month search, this one also reports an empty list. inPlace is handed back as it
    // came.
    emit sig_deviceplayback_search_time(date, serial, channel, spans, inPlace);
}
