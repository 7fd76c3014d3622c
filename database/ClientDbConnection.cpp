#include "ClientDbConnection.h"

#include "ClientDb.h"

#include <QThread>

#include <atomic>
#include <cstdlib>
#include <mutex>

std::mutex g_dbMutex;

namespace ClientDbPrivate {
namespace {

// Both guarded by g_dbMutex. A new generation sends every thread to the new file.
QString s_path;
quint64 s_generation = 0;

std::atomic<quint64> s_connectionSerial{0};

// Guarded by g_dbMutex; nothing to destroy, so it still reads true while exit() destroys
// the rest.
bool s_ending = false;

void endCalls()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    s_ending = true;
}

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

// The calling thread's connection, closed and removed on the thread that made it as the
// thread ends: a QThread's as it finishes (before a wait() on it returns), any other
// thread's as its own objects go. It lives in the thread's own storage, not in a table of
// Qt's, which the process's end destroys first: a thread let go at quitting that ends
// while exit() runs leaves nothing behind, and its connection goes with the process.
struct ThreadConnection
{
    QString name;
    quint64 generation = 0;

    ~ThreadConnection();
};

thread_local ThreadConnection t_connection;
// The thread's connection while it is there. Nothing to destroy: the finish of an
// adopted thread, which Qt signals as the thread's last act, after its objects went,
// finds it null.
thread_local ThreadConnection *t_live = nullptr;

// Closes and removes the connection, unless the process is ending (Qt SQL's table is
// being destroyed). With g_dbMutex held.
void release(ThreadConnection &tc)
{
    if (!s_ending)
        removeConnection(tc.name);
    tc.name.clear();
}

ThreadConnection::~ThreadConnection()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    t_live = nullptr;
    release(*this);
}

// Releases a QThread's connection on the thread as it finishes.
class FinishWatch : public QObject
{
public:
    void threadFinished()
    {
        std::lock_guard<std::mutex> lock(g_dbMutex);
        if (t_live)
            release(*t_live);
    }
};

// Never destroyed: a thread may finish while the process ends.
FinishWatch &finishWatch()
{
    static FinishWatch &watch = *new FinishWatch;
    return watch;
}

ThreadConnection *threadConnection()
{
    if (!t_live) {
        t_live = &t_connection;
        QObject::connect(QThread::currentThread(), &QThread::finished, &finishWatch(), &FinishWatch::threadFinished,
                         Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    return t_live;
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

bool processEnding()
{
    return s_ending;
}

void failFromProcessEnd()
{
    // Once: the first open made the connection, the driver and Qt SQL's table, and the
    // handlers registered after them run before them.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(endCalls); });
}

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
    release(*threadConnection());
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
