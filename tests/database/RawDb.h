#pragma once

#include "ClientDb.h"
#include "TempProgramDir.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QtTest>

#include <memory>

// A connection of the test's own to the same "Client.db", to look at the rows as
// stored and to plant faults (triggers) behind ClientDb's back. Each call finishes its
// statement before returning, so it never holds a lock while ClientDb works.
class RawDb
{
public:
    explicit RawDb(const QString &path)
        : m_name(QStringLiteral("rawdb_%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawDb()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

    bool exec(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << "raw statement failed:" << sql << query.lastError().text();
        return ok;
    }

    // Every row of sql, columns joined by "|"; NULL shows as "<null>".
    QStringList rows(const QString &sql)
    {
        QStringList out;
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql)) {
            qWarning() << "raw query failed:" << sql << query.lastError().text();
            return out;
        }
        while (query.next()) {
            QStringList cols;
            for (int i = 0; i < query.record().count(); ++i)
                cols << (query.value(i).isNull() ? QStringLiteral("<null>") : query.value(i).toString());
            out << cols.join(QLatin1Char('|'));
        }
        return out;
    }

    int count(const QString &table) { return rows(QStringLiteral("select count(*) from ") + table).value(0).toInt(); }

private:
    QString m_name;
};

// A fresh program folder with an opened client database, per test function.
struct DbFixture
{
    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<RawDb> raw;

    void setUp()
    {
        dir = std::make_unique<TempProgramDir>();
        ClientDb::open();
        raw = std::make_unique<RawDb>(dir->filePath(QStringLiteral("Client.db")));
    }
    void tearDown()
    {
        raw.reset();
        ClientDb::close();
        dir.reset();
    }
};

inline DeviceInfo makeDevice(const QString &serial, int channels, const QString &ip = QStringLiteral("192.168.1.10"))
{
    DeviceInfo info;
    info.serialNumber = serial;
    info.deviceName = QStringLiteral("dev ") + serial;
    info.userName = QStringLiteral("admin");
    info.passWord = QStringLiteral("pw-") + serial;
    info.ip = ip;
    info.port = 80;
    info.protocolType = QStringLiteral("R6H");
    info.deviceType = channels > 1 ? 2 : 3;
    info.channelCount = channels;
    info.alarmInCount = 1;
    info.alarmOutCount = 2;
    info.softwareVersion = QStringLiteral("V9");
    info.rtspPort = 554;
    info.isOnline = true;
    for (int n = 1; n <= channels; ++n)
        info.channels.append(ChannelInfo{n, QStringLiteral("CH%1").arg(n), QString()});
    return info;
}
