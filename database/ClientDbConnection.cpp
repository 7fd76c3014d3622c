#include "ClientDbConnection.h"

#include "ClientDb.h"

#include <QThreadStorage>

#include <atomic>

std::mutex g_dbMutex;

namespace ClientDbPrivate {
namespace {

// Both guarded by g_dbMutex. A new generation sends every thread to the new file.
QString s_path;
quint64 s_generation = 0;

std::atomic<quint64> s_connectionSerial{0};

void removeConnection(const QString &name)
{
    if (name.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The calling thread's connection. Deleted by QThreadStorage when the thread ends
// (QThreads and adopted threads alike), which closes and removes the connection on
// the thread that made it.
struct ThreadConnection
{
    QString name;
    quint64 generation = 0;

    ~ThreadConnection() { removeConnection(name); }
};

QThreadStorage<ThreadConnection *> s_threadConnection;

ThreadConnection *threadConnection()
{
    if (!s_threadConnection.hasLocalData())
        s_threadConnection.setLocalData(new ThreadConnection);
    return s_threadConnection.localData();
}

// Qt binds a null QString as SQL NULL; the text columns are NOT NULL, and an empty
// text is a value like any other here.
QVariant bindable(const QVariant &value)
{
    if (value.userType() == QMetaType::QString && value.isNull())
        return QVariant(QString::fromLatin1(""));
    return value;
}

} // namespace

void setDatabasePath(const QString &path)
{
    s_path = path;
    ++s_generation;
}

QString databasePath()
{
    return s_path;
}

QSqlDatabase connection()
{
    ThreadConnection *tc = threadConnection();
    if (!tc->name.isEmpty() && tc->generation != s_generation) {
        removeConnection(tc->name);
        tc->name.clear();
    }
    if (s_path.isEmpty())
        return QSqlDatabase();

    if (tc->name.isEmpty()) {
        tc->name = QStringLiteral("orvex_clientdb_%1").arg(++s_connectionSerial);
        tc->generation = s_generation;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), tc->name);
        db.setDatabaseName(s_path);
        // Another process (or a tool) may hold the file for a moment; wait instead of
        // failing at once. Within the process g_dbMutex already serialises.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    QSqlDatabase db = QSqlDatabase::database(tc->name, false);
    if (db.isValid() && !db.isOpen())
        db.open(); // retried on every call while the file cannot be opened
    return db;
}

void closeThreadConnection()
{
    if (!s_threadConnection.hasLocalData())
        return;
    ThreadConnection *tc = s_threadConnection.localData();
    removeConnection(tc->name);
    tc->name.clear();
}

bool prepare(QSqlQuery &query, const QString &text, std::initializer_list<QVariant> values)
{
    if (!query.prepare(text))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(bindable(value));
    return true;
}

bool run(QSqlQuery &query, const QString &text, std::initializer_list<QVariant> values)
{
    return prepare(query, text, values) && query.exec();
}

Transaction::Transaction(QSqlDatabase db)
    : m_db(std::move(db))
{
    m_active = m_db.isOpen() && m_db.transaction();
}

Transaction::~Transaction()
{
    if (m_active)
        m_db.rollback();
}

bool Transaction::commit()
{
    if (!m_active)
        return false;
    m_active = false;
    if (m_db.commit())
        return true;
    m_db.rollback();
    return false;
}

} // namespace ClientDbPrivate
