#include "ClientDb.h"
#include "ClientDbConnection.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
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
void prepareOwnerOnlyFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR); // whatever the umask
        ::close(fd);
        return;
    }
    struct stat st{};
    if (errno == EEXIST && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == ::geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(native.constData(), st.st_mode & S_IRWXU);
#else
    QFile file(path);
    if (!file.exists() && file.open(QIODevice::WriteOnly))
        file.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
}

} // namespace

namespace ClientDb {

void open()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("Client.db"));
    prepareOwnerOnlyFile(path);
    ClientDbPrivate::setDatabasePath(path);

    QSqlDatabase db = ClientDbPrivate::connection();
    if (!db.isOpen())
        return;
    for (const char *statement : kSchema) {
        QSqlQuery query(db);
        query.exec(QString::fromLatin1(statement));
    }
}

void close()
{
    std::lock_guard<std::mutex> lock(g_dbMutex);
    ClientDbPrivate::closeThreadConnection();
    ClientDbPrivate::setDatabasePath(QString());
}

} // namespace ClientDb
