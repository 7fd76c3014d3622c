/*
 * Checks which folder the login entry goes in, what is written to it, and how a program path is
 * quoted. The tests share one temporary home, and init() points the environment back at it before
 * each of them. Files stay there between tests, so entryIsWrittenAndRemoved, which expects no
 * entry at first, has to run before lineBreaksCannotAddKeys, which leaves one behind.
 */
#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class TestAutostart : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void init()
    {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // The folder test ends with this variable set, and so may the session that runs the tests;
        // the later ones expect the .config fallback.
        qunsetenv("XDG_CONFIG_HOME");
    }

    void folderFollowsTheEnvironment()
    {
        QCOMPARE(orvex::Autostart::folder(), m_home.path() + "/.config/autostart");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + "/cfg"));
        QCOMPARE(orvex::Autostart::folder(), m_home.path() + "/cfg/autostart");
        qputenv("XDG_CONFIG_HOME", "relative/cfg"); // not absolute: ignored
        QCOMPARE(orvex::Autostart::folder(), m_home.path() + "/.config/autostart");
    }

    void entryIsWrittenAndRemoved()
    {
        QVERIFY(!orvex::Autostart::isEnabled("OrvexClient"));
        QVERIFY(orvex::Autostart::disable("OrvexClient")); // none there: fine
        QVERIFY(orvex::Autostart::enable("OrvexClient", "/opt/Orvex Client/OrvexClient", "/opt/Orvex Client"));
        const QString path = m_home.path() + "/.config/autostart/OrvexClient.desktop";
        QCOMPARE(orvex::Autostart::entryPath("OrvexClient"), path);
        const QStringList lines = read(path).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Exec=\"/opt/Orvex Client/OrvexClient\""));
        QVERIFY(lines.contains("Path=/opt/Orvex Client"));
        QVERIFY(orvex::Autostart::isEnabled("OrvexClient"));
        QVERIFY(orvex::Autostart::disable("OrvexClient"));
        QVERIFY(!QFile::exists(path));
    }

    // The path reaches the desktop's launcher as one argument, whatever it holds.
    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // Expected texts as they stand in the file.
        QTest::newRow("plain") << "/opt/x/OrvexClient" << "\"/opt/x/OrvexClient\"";
        // Quoting puts one backslash before the quote, and the string escaping of desktop files
        // doubles it.
        QTest::newRow("quote") << "/opt/a\"b/c" << "\"/opt/a\\\\\"b/c\"";
        QTest::newRow("dollar and backquote") << "/opt/$HOME/`x`" << "\"/opt/\\\\$HOME/\\\\`x\\\\`\"";
        // One backslash in the path is two after quoting and four after the string escaping.
        QTest::newRow("backslash") << "/opt/a\\b" << "\"/opt/a\\\\\\\\b\"";
    }

    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(orvex::Autostart::quotedExec(program), exec);
    }

    void lineBreaksCannotAddKeys()
    {
        // Written as it is, the break would put Hidden=true on a line of its own, and desktops
        // treat an entry with that key as deleted.
        QVERIFY(orvex::Autostart::enable("OrvexClient", "/opt/x\nHidden=true", "/opt"));
        const QStringList lines = read(orvex::Autostart::entryPath("OrvexClient")).split('\n');
        QVERIFY(!lines.contains("Hidden=true"));
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
