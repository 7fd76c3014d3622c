#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>

// Internals of ClientDb shared by its source files. Everything here runs with
// g_dbMutex held.
namespace ClientDbPrivate {

// Points every thread at this database file; an empty path makes every call fail.
void setDatabasePath(const QString &path);
QString databasePath();

// Whether the process is ending: exit() has begun to destroy what the calls use (Qt
// SQL's table of connections, the statics here), while a thread let go at quitting (one
// a drive held) may still call in whenever its drive answers. Every call then fails at
// once, before it makes anything of Qt SQL, an invalid QSqlDatabase included.
bool processEnding();
// Has the process's end make every later call fail, once the call under way returned.
// Called by open() after its connection is made, so that the process's end runs it
// before it destroys what that connection and its driver use.
void failFromProcessEnd();

// The calling thread's open connection to the current file, opening it on first use;
// an invalid or closed database when the file cannot be opened.
QSqlDatabase connection();
void closeThreadConnection();

// Prepares text on the query (made on connection()) and binds values in order.
bool prepare(QSqlQuery &query, const QString &text, std::initializer_list<QVariant> values);
// prepare + exec.
bool run(QSqlQuery &query, const QString &text, std::initializer_list<QVariant> values);

// One transaction on db, rolled back unless committed.
class Transaction
{
public:
    explicit Transaction(QSqlDatabase db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool isActive() const { return m_active; }
    bool commit();

private:
    QSqlDatabase m_db;
    bool m_active = false;
};

} // namespace ClientDbPrivate
