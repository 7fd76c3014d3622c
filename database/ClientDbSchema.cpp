#include "ClientDb.h"
#include "ClientDbConnection.h"

#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Existing databases carry exactly these tables; there is no schema version and no
// migration, so the texts must not change.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS deviceGroup(groupID INTEGER PRIMARY KEY AUTOINCREMENT,"
    "groupName VARCHAR NOT NULL UNIQUE);",
    "CREATE TABLE IF NOT EXISTS device(deviceID INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL UNIQUE,"
    "groupID INTEGER NOT NULL,deviceName VARCHAR,serialNumber VARCHAR NOT NULL UNIQUE,"
    "userName VARCHAR,passWord VARCHAR,ip VARCHAR,port INT,protocolType VARCHAR,deviceType INT,"
    "channelCount INT,alarmInCount INT,alarmOutCount INT,isOnline BOOL);",
    "CREATE TABLE IF NOT EXISTS channel(parent_device_id INTEGER,chNo INT,chName VARCHAR);",
    "CREATE TABLE IF NOT EXISTS recordStrategy(name VARCHAR NOT NULL UNIQUE,"
    "storageStrategy INTEGER NOT NULL,streamType INTEGER,fileDuration INTEGER,"
    "DiskPartition VARCHAR NOT NULL,saveAudio BOOL,startRun BOOL);",
    "CREATE TABLE IF NOT EXISTS strategyChannel(parent_strategy_name VARCHAR NOT NULL,"
    "serialNum VARCHAR NOT NULL,ch INT,PRIMARY KEY(serialNum, ch));",
    "CREATE TABLE IF NOT EXISTS recordPlan(parent_strategy_name VARCHAR NOT NULL UNIQUE,"
    "record_plan VARCHAR NOT NULL);",
    "CREATE TABLE IF NOT EXISTS config(system_group VARCHAR NOT NULL,key VARCHAR NOT NULL,"
    "value VARCHAR NOT NULL,PRIMARY KEY (system_group,key));",
};

// The file holds device passwords: create it readable by the owner only, and take
// group and other access away from a file of ours that an older run left open.
// SQLite gives its journal files the mode of the database file.
// Returns why the file could not be made (the system's words), empty when it was made
// or was already there.
QString prepareOwnerOnlyFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR); // whatever the umask
        ::close(fd);
        return QString();
    }
    const int error = errno;
    if (error != EEXIST)
        return QString::fromLocal8Bit(::strerror(error));
    struct stat st{};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(native.constData(), st.st_mode & S_IRWXU);
    return QString();
#else
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QString();
#endif
}

// Why a new file cannot be made in the folder (the system's words), empty when it
// can. SQLite makes its journal beside the database for every change.
QString folderRefusesNewFiles(const QString &folder)
{
#ifdef Q_OS_UNIX
    QByteArray probe = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".Client.db-probe-XXXXXX")));
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return QString::fromLocal8Bit(::strerror(errno));
    ::close(fd);
    ::unlink(probe.constData());
    return QString();
#else
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".Client.db-probe-XXXXXX")));
    return probe.open() ? QString() : probe.errorString();
#endif
}

// A link at the database's place whose target does not exist: opening it would
// create the file wherever the link points, with the process's default mode.
bool isDanglingLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() && !info.exists();
}

// SQLite's primary result codes that mean the file is not a sound database.
bool meansDamaged(const QSqlError &error)
{
    constexpr int kCorrupt = 11;  // SQLITE_CORRUPT
    constexpr int kNotADb = 26;   // SQLITE_NOTADB
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == kCorrupt || code == kNotADb);
}

enum class Health { Sound, Damaged, Unknown };

// SQLite's quick check: "ok" alone means sound. A file that is busy or unreadable for
// another reason is not called damaged; only SQLite's own verdict is.
Health checkHealth(QSqlDatabase db)
{
    if (!db.isOpen())
        return meansDamaged(db.lastError()) ? Health::Damaged : Health::Unknown;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")))
        return meansDamaged(query.lastError()) ? Health::Damaged : Health::Unknown;
    QStringList verdict;
    while (query.next())
        verdict << query.value(0).toString();
    return verdict == QStringList{QStringLiteral("ok")} ? Health::Sound : Health::Damaged;
}

// Renames the damaged file, and the journals that belong to it, to a free name beside
// it; returns that name, or an empty text when it could not be moved. Its journals
// must go with it, or SQLite would play them into the fresh file.
QString setAside(const QString &path)
{
    const QString stamp = orvex::Clock::instance().now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString journal = path + QLatin1String(suffix);
        if (QFileInfo::exists(journal) && !QFile::rename(journal, aside + QLatin1String(suffix)))
            return QString();
    }
    return QFile::rename(path, aside) ? aside : QString();
}

} // namespace

namespace ClientDb {

OpenReport open()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("Client.db"));
    OpenReport report;
    report.folder = QDir::currentPath();
    if (isDanglingLink(path)) {
        ClientDbPrivate::setDatabasePath(QString()); // every call fails; nothing is created
        report.outcome = OpenReport::Unavailable;
        report.reason = QString::fromLocal8Bit(::strerror(ENOENT));
        return report;
    }
    const QString notMade = prepareOwnerOnlyFile(path);
    ClientDbPrivate::setDatabasePath(path);

    QSqlDatabase db = ClientDbPrivate::connection();
    ClientDbPrivate::failFromProcessEnd();
    if (checkHealth(db) == Health::Damaged) {
        db = QSqlDatabase(); // the connection is closed and removed next
        ClientDbPrivate::closeThreadConnection();
        report.setAsidePath = setAside(path);
        if (report.setAsidePath.isEmpty()) {
            ClientDbPrivate::setDatabasePath(QString()); // keep away from the damaged file
            report.outcome = OpenReport::Unavailable;
            report.reason = QString::fromLocal8Bit(::strerror(errno));
            return report;
        }
        prepareOwnerOnlyFile(path);
        ClientDbPrivate::setDatabasePath(path); // every thread moves to the fresh file
        db = ClientDbPrivate::connection();
        report.outcome = OpenReport::Recreated;
    }
    if (!db.isOpen()) {
        report.outcome = OpenReport::Unavailable;
        report.reason = notMade.isEmpty() ? db.lastError().text() : notMade;
        return report;
    }
    for (const char *statement : kSchema) {
        QSqlQuery query(db);
        query.exec(QString::fromLatin1(statement));
    }
    const QString refused = folderRefusesNewFiles(report.folder);
    if (!refused.isEmpty() && report.outcome == OpenReport::Opened) {
        report.outcome = OpenReport::ReadOnly;
        report.reason = refused;
    }
    return report;
}

void close()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    ClientDbPrivate::closeThreadConnection();
    ClientDbPrivate::setDatabasePath(QString());
}

} // namespace ClientDb
