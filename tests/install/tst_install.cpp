// The program folder as `cmake --install` lays it out: the executable with every
// shared library of the client and the data files beside it, libraries found in the
// folder itself, and a second install that keeps the user's data.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString install(const QString &prefix)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(ORVEX_CMAKE),
                {QStringLiteral("--install"), QStringLiteral(ORVEX_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    if (!cmake.waitForFinished(120000)) {
        cmake.kill();
        cmake.waitForFinished();
        return QStringLiteral("cmake --install did not finish");
    }
    const QString output = QString::fromLocal8Bit(cmake.readAll());
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return output;
    return QString();
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QString shipped(const QString &relative)
{
    return QStringLiteral(ORVEX_SOURCE_DIR "/resources/") + relative;
}

bool isElf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f" "ELF", 4);
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void folderHoldsEverythingItNeeds();
    void secondInstallKeepsUserData();
    void relativeHomeIsTakenFromTheCallersFolder();
    void screenshotInstallsWhatItNeedsFirst();
    void runWithoutDisplayOffersTheRenderer();
};

void TestInstall::folderHoldsEverythingItNeeds()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString error = install(prefix.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QDir dir(prefix.path());

    QVERIFY(QFileInfo(dir.filePath("OrvexClient")).isExecutable());
    for (const char *library : {"libCalvane.so.1", "libVelumark.so", "liborvex_playsdk.so"})
        QVERIFY2(QFileInfo::exists(dir.filePath(library)), library);
    for (const char *data : {"config/defaults.ini", "language/en-ww.json", "qss/orvexclient.qss", "Resources/icon.png"})
        QCOMPARE(read(dir.filePath(data)), read(shipped(data)));

    // Each program file finds every library it needs, ours from the folder itself (not
    // from the build tree), with the folder moved elsewhere as well.
    const QString moved = prefix.path() + QStringLiteral("-moved");
    QVERIFY(QDir().rename(prefix.path(), moved));
    const QDir movedDir(moved);
    int checked = 0;
    for (const QFileInfo &file : movedDir.entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        if (!isElf(file.filePath()))
            continue;
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {file.filePath()});
        QVERIFY(ldd.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY2(!out.contains(QLatin1String("not found")), qPrintable(file.fileName() + '\n' + out));
        static const QRegularExpression ours(QStringLiteral(R"(^\s*(lib(Calvane|Velumark|orvex_\w+)\S*) => (\S+))"),
                                             QRegularExpression::MultilineOption);
        auto it = ours.globalMatch(out);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QCOMPARE(QFileInfo(m.captured(3)).canonicalPath(), QFileInfo(moved).canonicalFilePath());
        }
        ++checked;
    }
    QVERIFY(checked >= 4);
    QDir(moved).removeRecursively();
}

void TestInstall::secondInstallKeepsUserData()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QString error = install(prefix.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QDir dir(prefix.path());

    // The user's settings, database and media, a shipped default changed by the user,
    // one removed, and a shipped style sheet edited in place.
    QVERIFY(write(dir.filePath("config/defaults.ini"), "[Login]\ndefaultAdminPassword=changed\n"));
    QVERIFY(write(dir.filePath("config/login.ini"), "[LocalUser]\nadmin=x\n"));
    QVERIFY(write(dir.filePath("Client.db"), "database"));
    QVERIFY(write(dir.filePath("record/clip.mp4"), "clip"));
    QVERIFY(write(dir.filePath("qss/orvexclient.qss"), "edited"));
    QVERIFY(QFile::remove(dir.filePath("language/en-ww.json")));

    error = install(prefix.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(read(dir.filePath("config/defaults.ini")), QByteArray("[Login]\ndefaultAdminPassword=changed\n"));
    QCOMPARE(read(dir.filePath("config/login.ini")), QByteArray("[LocalUser]\nadmin=x\n"));
    QCOMPARE(read(dir.filePath("Client.db")), QByteArray("database"));
    QCOMPARE(read(dir.filePath("record/clip.mp4")), QByteArray("clip"));
    // What the program ships is the program's: put back as shipped.
    QCOMPARE(read(dir.filePath("qss/orvexclient.qss")), read(shipped("qss/orvexclient.qss")));
    QCOMPARE(read(dir.filePath("language/en-ww.json")), read(shipped("language/en-ww.json")));

    // A missing shipped default is filled in, the rest of config/ left alone.
    QVERIFY(QFile::remove(dir.filePath("config/defaults.ini")));
    error = install(prefix.path());
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(read(dir.filePath("config/defaults.ini")), read(shipped("config/defaults.ini")));
    QCOMPARE(read(dir.filePath("config/login.ini")), QByteArray("[LocalUser]\nadmin=x\n"));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"

// scripts/run.sh moves to the source tree before it builds; a relative ORVEX_HOME must
// still mean the folder the user started it in. A file of that name there makes the
// script stop at its check of the program folder, before it installs or builds anything.
void TestInstall::relativeHomeIsTakenFromTheCallersFolder()
{
    QTemporaryDir caller;
    QVERIFY(caller.isValid());
    QVERIFY(write(caller.filePath("orvex-home"), "not a folder"));
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVEX_HOME", "orvex-home");
    env.insert("QT_QPA_PLATFORM", "offscreen");   // past the display check
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(caller.path());
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(ORVEX_SOURCE_DIR "/scripts/run.sh")});
    QVERIFY(script.waitForFinished(120000));
    const QString said = QString::fromLocal8Bit(script.readAll());
    QCOMPARE(script.exitCode(), 1);
    QVERIFY2(said.contains("is a file, not a folder"), qPrintable(said));
    QVERIFY2(!said.contains("Checking the packages"), qPrintable(said));
}

// A fresh headless machine: no package of the client's is there. The package tools are
// stand-ins that note what they are asked and refuse the install, which stops the script
// right there; the build folder named is one the renderer refuses, so that a script
// that went on without installing ends at once instead of building.
void TestInstall::screenshotInstallsWhatItNeedsFirst()
{
    QTemporaryDir fake;
    QVERIFY(fake.isValid());
    const QString asked = fake.filePath("asked");
    QVERIFY(write(fake.filePath("bin/dpkg-query"), "#!/bin/sh\nexit 1\n"));
    QVERIFY(write(fake.filePath("bin/apt-get"),
                  "#!/bin/sh\necho \"$*\" >>\"$FAKE_ASKED\"\ncase \"$*\" in *install*) exit 100;; esac\nexit 0\n"));
    for (const char *tool : {"bin/dpkg-query", "bin/apt-get"})
        QVERIFY(QFile::setPermissions(fake.filePath(tool), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(write(fake.filePath("build/CMakeCache.txt"), "ORVEX_BUILD_TESTS:BOOL=OFF\n"));

    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", fake.filePath("bin") + ':' + env.value("PATH"));
    env.insert("FAKE_ASKED", asked);
    env.insert("ORVEX_BUILD_DIR", fake.filePath("build"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(ORVEX_SOURCE_DIR "/tools/screenshot.sh"), fake.filePath("out")});
    QVERIFY(script.waitForFinished(120000));
    const QString said = QString::fromLocal8Bit(script.readAll());
    const QStringList calls = QString::fromLocal8Bit(read(asked)).split('\n', QString::SkipEmptyParts);
    QVERIFY2(calls.size() == 2 && calls.at(1).contains(QRegularExpression("\\binstall\\b.*\\bxvfb\\b")),
             qPrintable(said + calls.join('\n')));
    QVERIFY2(script.exitCode() != 0, qPrintable(said));
    QVERIFY2(!said.contains("Building orvex-screenshot") && !said.contains("build without the tests"), qPrintable(said));
}

// Without any screen run.sh stops before it installs or builds, and points to the way
// that works there.
void TestInstall::runWithoutDisplayOffersTheRenderer()
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(var);
    script.setProcessEnvironment(env);
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"), {QStringLiteral(ORVEX_SOURCE_DIR "/scripts/run.sh")});
    QVERIFY(script.waitForFinished(120000));
    const QString said = QString::fromLocal8Bit(script.readAll());
    QCOMPARE(script.exitCode(), 1);
    QVERIFY2(said.contains("tools/screenshot.sh OUT_DIR renders them to PNG files"), qPrintable(said));
    QVERIFY2(said.contains("it installs the packages it needs"), qPrintable(said));
    QVERIFY2(!said.contains("Checking the packages"), qPrintable(said));
}
