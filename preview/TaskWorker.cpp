/*
 * Asks devices for their recordings and switches the local recording of whole groups, answering by
 * signal from the thread this object was moved to. The month search exchanges JSON with the device
 * and stays silent when that fails, while the day search reports whatever records it got. Group
 * recording first collects the channels of the strategies, then adds or removes the targets, and
 * marks in the tree only the changes that storage accepted.
 */
#include "TaskWorker.h"

#include "ChannelKey.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "StorageManage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

const QString TaskWorker::kDefaultStrategy = QStringLiteral("DefaultStrategy");

// The owner is kept as a plain pointer and not as QObject parent, because an object with a parent
// cannot be moved to another thread.
TaskWorker::TaskWorker(QObject *owner) : QObject(nullptr), owner(owner)
{
    // A queued signal can carry the record list only once its type is registered under this name.
    qRegisterMetaType<QList<OrvexClient_SearchRecord_Param>>("QList<OrvexClient_SearchRecord_Param>");
}

TaskWorker::~TaskWorker() = default;

void TaskWorker::slot_deviceplayback_search_by_month(QDate date, QString serial, int channel)
{
    const QJsonObject request{{QStringLiteral("Type"), 0},
                              {QStringLiteral("Ch"), channel},
                              {QStringLiteral("Data"),
                               QJsonObject{{QStringLiteral("StartYear"), date.year()},
                                           {QStringLiteral("StartMonth"), date.month()}}}};
    const CommandResult result = DeviceRegistry::instance()->sendCommand(
        serial, QStringLiteral("frmVideoQueryByMonth"),
        QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Indented)));
    if (result.status != 0)
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(result.reply.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject answer = doc.object();
    if (answer.value(QStringLiteral("Result")).toInt(0) != 0)
        return;
    // A reply without Result has passed as a success above, and one without QueryResult gives mask
    // 0, which is still reported.
    const int mask = answer.value(QStringLiteral("Data")).toObject().value(QStringLiteral("QueryResult")).toInt(0);
    if (mask >= 0)
        emit sig_deviceplayback_search_by_month(date, serial, channel, mask);
}

void TaskWorker::slot_deviceplayback_search_time(QDate day, QString serial, int channel, int queryType,
                                                 int condition, bool flag)
{
    // The range runs from local midnight to the last second of the day, 86399 seconds on an
    // ordinary day.
    const qint64 end = qint64(QDateTime(day, QTime(23, 59, 59)).toTime_t());
    const qint64 begin = qint64(QDateTime(day, QTime(0, 0, 0)).toTime_t());
    QList<OrvexClient_SearchRecord_Param> records;
    DeviceRegistry::instance()->queryRecords(serial, channel, begin, end, queryType, condition, records);
    emit sig_deviceplayback_search_time(day, serial, channel, records, flag);
}

void TaskWorker::slot_open_record(QList<RecordTarget> targets, bool open)
{
    StorageManage *storage = StorageManage::instance();
    // Filled from every strategy, not just the default one, so on closing a channel that another
    // strategy records counts as known too.
    QMap<QString, QString> recorded;
    for (const StrategyInfo &strategy : storage->strategyInfos()) {
        for (const StrategyChannel &ch : storage->strategyChannels(strategy.name))
            recorded.insert(channelKey(ch.serialNum, ch.ch), strategy.name);
        if (open && strategy.name == kDefaultStrategy && !strategy.startRun)
            storage->setStrategyRunning(kDefaultStrategy, true);
    }
    for (const RecordTarget &t : targets) {
        const bool known = recorded.contains(channelKey(t.serial, t.channel));
        if (open) {
            // Offline devices are skipped; channels some strategy records stay there.
            if (!t.online || known)
                continue;
            if (storage->addChannel(kDefaultStrategy, t.serial, t.channel))
                setTreeChannelRecording(t.serial, t.channel, true);
        } else if (known && storage->removeRecordChannel(t.serial, t.channel)) {
            setTreeChannelRecording(t.serial, t.channel, false);
        }
    }
    emit sig_open_record_finish();
    // Channels of other groups may still be in the default strategy, so it is stopped only once it
    // holds none.
    if (!open && storage->strategyChannels(kDefaultStrategy).isEmpty())
        storage->setStrategyRunning(kDefaultStrategy, false);
}
