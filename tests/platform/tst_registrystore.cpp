#include "RegistryStore.h"
#include "TempProgramDir.h"

#include <QSettings>
#include <QtTest>

namespace Reg = orvex::RegistryStore;

class TestRegistryStore : public QObject
{
    Q_OBJECT
private slots:
    void valuesAreKeptPerKeyPathAndName()
    {
        TempProgramDir dir;
        const QString run = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
        const QString ver = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Software\\orvexclient_version");

        QVERIFY(!Reg::contains(run, QStringLiteral("OrvexClient")));
        // A missing value gives the caller's default.
        QCOMPARE(Reg::value(run, QStringLiteral("OrvexClient"), QStringLiteral("none")).toString(), QStringLiteral("none"));

        // Quotes, backslashes and a space have to come back unchanged, though the INI format gives
        // some of them a meaning of its own.
        const QString command = QStringLiteral("\"C:\\Program Files\\Orvex\\OrvexClient.exe\"");
        Reg::setValue(run, QStringLiteral("OrvexClient"), command);
        Reg::setValue(ver, QStringLiteral("DisplayVersion"), QStringLiteral("2.3.1"));
        QCOMPARE(Reg::value(run, QStringLiteral("OrvexClient")).toString(), command);
        QCOMPARE(Reg::value(ver, QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.3.1"));
        // A value name under one key is not visible under another.
        QVERIFY(!Reg::contains(ver, QStringLiteral("OrvexClient")));

        // Stored beside the configuration files, one section per hive.
        QVERIFY(QFile::exists(dir.filePath("config/registry.ini")));
        QSettings raw(dir.filePath("config/registry.ini"), QSettings::IniFormat);
        // Both keys begin with HKEY_LOCAL_MACHINE, so two stored values still make a single
        // top-level group.
        QCOMPARE(raw.childGroups(), QStringList{QStringLiteral("HKEY_LOCAL_MACHINE")});

        Reg::remove(run, QStringLiteral("OrvexClient"));
        QVERIFY(!Reg::contains(run, QStringLiteral("OrvexClient")));
        // Removing one value must leave the value under the other key in place.
        QCOMPARE(Reg::value(ver, QStringLiteral("DisplayVersion")).toString(), QStringLiteral("2.3.1"));
    }
};

QTEST_GUILESS_MAIN(TestRegistryStore)
#include "tst_registrystore.moc"
