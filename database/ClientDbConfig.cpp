/*
 * Reads and writes text settings in the config table, addressed by group and key. Each function
 * takes g_dbMutex, gives up if the process is ending, fetches the calling thread's connection and
 * gives up if that is not open, and only then builds its query. The connection must be fetched
 * anew in each call, because another thread or a new path may mean another connection. Writers
 * report whether their statements ran, not whether a row matched.
 */
#include "ClientDb.h"
#include "ClientDbConnection.h"

using namespace ClientDbPrivate;

namespace ClientDb {

// A missing key, a failed query and a stored empty text all come back as an empty string, so the
// caller cannot tell them apart.
QString configValue(const QString &group, const QString &key)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return QString();
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return QString();
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT value FROM config WHERE system_group=? and key=?"), {group, key})
        || !query.next())
        return QString();
    return query.value(0).toString();
}

// Should a key have several rows, the one read last wins, since insert replaces the earlier entry.
QMap<QString, int> configIntMap(const QString &group)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return {};
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return {};
    QMap<QString, int> values;
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT key,value FROM config WHERE system_group=?"), {group}))
        return values;
    while (query.next())
        values.insert(query.value(0).toString(), query.value(1).toString().toInt()); // not a number: 0
    return values;
}

bool insertConfig(const QString &group, const QString &key, const QString &value)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return run(query, QStringLiteral("INSERT INTO config(system_group, key, value) VALUES(?,?,?)"),
               {group, key, value});
}

// True also when no such key is stored: deleting nothing is not a failure.
bool deleteConfig(const QString &group, const QString &key)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return run(query, QStringLiteral("DELETE FROM config WHERE system_group = ? and key=?"), {group, key});
}

bool replaceConfig(const QString &group, const QString &key, const QString &value)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    // Any return before commit destroys this object and so rolls back, bringing the deleted value
    // back if the insert fails.
    Transaction transaction(db);
    if (!transaction.isActive())
        return false;
    {
        // The inner block ends the query before commit, so no statement is still open on the
        // connection then.
        QSqlQuery query(db);
        if (!run(query, QStringLiteral("DELETE FROM config WHERE system_group = ? and key=?"), {group, key}))
            return false;
        query.finish();
        if (!run(query, QStringLiteral("INSERT INTO config(system_group, key, value) VALUES(?,?,?)"),
                 {group, key, value}))
            return false;
        query.finish();
    }
    return transaction.commit();
}

bool deleteConfigGroup(const QString &group)
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    if (processEnding())
        return false;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return run(query, QStringLiteral("DELETE FROM config WHERE system_group = ?"), {group});
}

} // namespace ClientDb
