/*
 * Keeps record strategies, their plan texts and their channel assignments in three tables tied
 * together only by the strategy name. Each access holds g_dbMutex from the processEnding() check
 * until its last row is read, and gives up when the connection is not open. Single statements go
 * through the helpers exec, firstText and distinctPartitions, which lock for themselves; the mutex
 * is not recursive, so no function here may call one while holding it. A failure comes back as
 * false, an empty list or an empty text, so readers cannot tell it from having no data.
 */
#include "ClientDb.h"
#include "ClientDbConnection.h"

using namespace ClientDbPrivate;

namespace {

// Splits each stored "--"-joined list of drive roots (empty parts kept: a strategy
// without drives contributes one empty root) and returns each root once.
QStringList distinctPartitions(const QString &statement)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QSqlQuery query(db);
    if (!run(query, statement, {}))
        return {};
    QStringList roots;
    while (query.next())
        roots += query.value(0).toString().split(QStringLiteral("--"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // SQL's distinct compares whole joined texts only: the rows "C:/--D:/" and "D:/" both arrive
    // and split into three roots, of which C:/ and D:/ remain. The first occurrence keeps its
    // place.
    roots.removeDuplicates();
    return roots;
}

// A single statement whose success is the result.
bool exec(const QString &statement, std::initializer_list<QVariant> values)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The result is that of run() alone; how many rows an update or delete touched is not looked
    // at here.
    return run(query, statement, values);
}

// The first column of the first row as text; "" when there is none.
QString firstText(const QString &statement, std::initializer_list<QVariant> values)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return QString();
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return QString();
    QSqlQuery query(db);
    // A fresh result stands before its first row, so next() must succeed before a value can be
    // read.
    if (!run(query, statement, values) || !query.next())
        return QString();
    return query.value(0).toString();
}

} // namespace

namespace ClientDb {

QList<StrategyInfo> selectStrategies()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QList<StrategyInfo> strategies;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("select * from recordStrategy"), {}))
        return strategies;
    // By position in the table's order, which has streamType before fileDuration.
    while (query.next()) {
        StrategyInfo info;
        info.name = query.value(0).toString();
        info.storageStrategy = query.value(1).toInt();
        info.streamType = query.value(2).toInt();
        // A NULL column reads as 0 here, replacing the 600 that a new StrategyInfo starts with.
        info.fileDuration = query.value(3).toInt();
        info.DiskPartition = query.value(4).toString();
        info.saveAudio = query.value(5).toBool();
        info.startRun = query.value(6).toBool();
        strategies.append(info);
    }
    return strategies;
}

// The name is UNIQUE in the table, so inserting a second strategy under a stored name fails and
// leaves the first as it was.
bool insertStrategy(const StrategyInfo &info)
{
    return exec(QStringLiteral("insert into recordStrategy(name,storageStrategy,streamType,fileDuration,"
                               "DiskPartition,saveAudio,startRun) values(?,?,?,?,?,?,?)"),
                {info.name, info.storageStrategy, info.streamType, info.fileDuration, info.DiskPartition,
                 info.saveAudio, info.startRun});
}

// The name only selects the row and is bound last, after the six new values. A strategy therefore
// cannot be renamed this way: a changed name would look for another row.
bool updateStrategy(const StrategyInfo &info)
{
    return exec(QStringLiteral("update recordStrategy set storageStrategy=?,streamType=?,fileDuration=?,"
                               "DiskPartition=?,saveAudio=?,startRun=? where name = ?"),
                {info.storageStrategy, info.streamType, info.fileDuration, info.DiskPartition,
                 info.saveAudio, info.startRun, info.name});
}

// Callers remove the plan with deleteRecordPlan. While it remains, insertRecordPlan for a new
// strategy of the same name fails, because that table holds one row per name.
bool deleteStrategy(const QString &name)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    // The strategy and its channel rows together; its plan row stays (removed apart).
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    {
        // The block ends this query before the next one is prepared on the same connection.
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("delete from recordStrategy where name = ?"), {name}))
            return false;
    }
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("delete from strategyChannel where parent_strategy_name = ?"), {name}))
        return false;
    // Reached only when both deletions ran, so true means that the strategy and its assignments
    // went together.
    return transaction.commit();
}

// Works once per strategy, as the name is UNIQUE in recordPlan; later changes go through
// updateRecordPlan.
bool insertRecordPlan(const QString &strategyName, const QString &plan)
{
    return exec(QStringLiteral("insert into recordPlan(parent_strategy_name,record_plan) values(?,?)"),
                {strategyName, plan});
}

QString selectRecordPlan(const QString &strategyName)
{
    return firstText(QStringLiteral("select record_plan from recordPlan where parent_strategy_name = ?"),
                     {strategyName});
}

bool updateRecordPlan(const QString &strategyName, const QString &plan)
{
    // The values follow the placeholders, plan first, which is the reverse of the parameters. Both
    // are QString, so the compiler would not notice a swap.
    return exec(QStringLiteral("update recordPlan set record_plan = ? where parent_strategy_name = ?"),
                {plan, strategyName});
}

bool deleteRecordPlan(const QString &strategyName)
{
    return exec(QStringLiteral("delete from recordPlan where parent_strategy_name = ?"), {strategyName});
}

// The primary key is (serialNum, ch) without the strategy name. A channel held by one strategy is
// therefore refused for another until its old row is deleted.
bool insertStrategyChannel(const QString &strategyName, const QString &serialNum, int ch)
{
    return exec(QStringLiteral("insert into strategyChannel(parent_strategy_name,serialNum,ch) values(?,?,?)"),
                {strategyName, serialNum, ch});
}

// All three values must match, so a strategy cannot remove an assignment that belongs to another.
bool deleteStrategyChannel(const QString &strategyName, const QString &serialNum, int ch)
{
    return exec(QStringLiteral("delete from strategyChannel where parent_strategy_name = ? and serialNum = ? "
                               "and ch = ?"),
                {strategyName, serialNum, ch});
}

// The primary key allows one row per channel, so the first row is the whole answer; an unassigned
// channel gives an empty text.
QString strategyOfChannel(const QString &serialNum, int ch)
{
    return firstText(QStringLiteral("select parent_strategy_name from strategyChannel where serialNum = ? "
                                    "and ch = ?"),
                     {serialNum, ch});
}

// Clears the assignments but keeps the strategy itself, unlike deleteStrategy.
bool deleteStrategyChannels(const QString &strategyName)
{
    return exec(QStringLiteral("delete from strategyChannel where parent_strategy_name = ?"), {strategyName});
}

QList<StrategyChannel> selectStrategyChannels(const QString &strategyName)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QList<StrategyChannel> channels;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("select serialNum,ch from strategyChannel where parent_strategy_name = ?"),
             {strategyName}))
        return channels;
    while (query.next())
        channels.append(StrategyChannel{query.value(0).toString(), query.value(1).toInt()});
    return channels;
}

QStringList selectDiskPartitions()
{
    return distinctPartitions(QStringLiteral("select distinct DiskPartition from recordStrategy"));
}

// Limited to strategies that are switched on and overwrite their oldest files. A drive they share
// with a strategy that stops when full is still listed.
QStringList selectRecyclingDiskPartitions()
{
    return distinctPartitions(QStringLiteral("select distinct DiskPartition from recordStrategy "
                                             "where storageStrategy = 0 and startRun = 1"));
}

bool deviceHasStrategyChannel(const QString &serialNum)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // COUNT(*) yields a row even when nothing matches, so the number decides and not the presence
    // of a row. False also covers a failed query.
    return run(query, QStringLiteral("select COUNT(*) from strategyChannel where serialNum = ?"), {serialNum})
        && query.next() && query.value(0).toInt() >= 1;
}

} // namespace ClientDb
