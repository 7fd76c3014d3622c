/*
 * Reads and seeds the client's INI settings through short-lived QSettings objects, which save
 * their changes when destroyed. The INI paths are relative, so the current folder must be set
 * first. The media folders travel through globals: loadPathIni fills them and createMediaDirs then
 * creates them, so it has to run second. The administrator's password goes scrambled from
 * defaults.ini into login.ini, and localAdminPassword decodes it from there.
 */
#include "ConfigFiles.h"

#include "Globals.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "RegistryStore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const kRunRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char *const kVersionRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Software\\orvexclient_version";

QString loginIniPath() { return QStringLiteral("./config/login.ini"); }
QString pathIniPath() { return QStringLiteral("./config/path.ini"); }
QString versionIniPath() { return QStringLiteral("./config/version.ini"); }
QString defaultsIniPath() { return QStringLiteral("./config/defaults.ini"); }

void loadPathIni()
{
    QSettings ini(pathIniPath(), QSettings::IniFormat);
    struct Entry {
        const char *key;
        const char *sub;
        QString *target;
    };
    const Entry entries[] = {
        {"ManualVideoPath/path", "/video", &g_manualVideoPath},
        {"CapturePath/path", "/picture", &g_capturePath},
        {"VideoBackupPath/path", "/record", &g_videoBackupPath},
    };
    for (const Entry &e : entries)
        *e.target = ini.value(QLatin1String(e.key), QString()).toString();
    for (const Entry &e : entries) {
        if (e.target->isEmpty()) {
            *e.target = programDir() + QLatin1String(e.sub);
            ini.setValue(QLatin1String(e.key), *e.target);
        }
    }
}

void loadVersion()
{
    g_versionText = orvex::RegistryStore::value(QLatin1String(kVersionRegistryKey),
                                                QStringLiteral("DisplayVersion")).toString();
    // Without a registry value g_versionText ends up empty, while version.ini keeps what an
    // earlier run wrote.
    if (!g_versionText.isEmpty()) {
        QSettings ini(versionIniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Version/Version"), g_versionText);
    }
}

void createMediaDirs()
{
    // An empty path is skipped; mkdir fails when the parent folder is missing, and that result is
    // ignored.
    for (const QString *path : {&g_manualVideoPath, &g_capturePath, &g_videoBackupPath}) {
        if (!path->isEmpty() && !QDir(*path).exists())
            QDir().mkdir(*path);
    }
}

QString defaultAdminPassword()
{
    QSettings defaults(defaultsIniPath(), QSettings::IniFormat);
    return defaults.value(QStringLiteral("Login/defaultAdminPassword")).toString();
}

bool ensureDefaultAdmin()
{
    makeOwnerOnlyFile(loginIniPath());
    QSettings ini(loginIniPath(), QSettings::IniFormat);
    // Any key in the group counts, not just admin: a file holding only another user gets no
    // administrator entry.
    ini.beginGroup(QStringLiteral("LocalUser"));
    const bool empty = ini.allKeys().isEmpty();
    ini.endGroup();
    if (!empty)
        return false;

    const QString password = defaultAdminPassword();
    if (password.isEmpty()) {
        // Without the shipped default we would create an administrator with an empty
        // password; leave the account missing instead.
        qDebug() << "-------- default administrator password missing from ./config/defaults.ini --------";
        return false;
    }
    ini.setValue(QStringLiteral("LocalUser/admin"), scramblePassword(password));
    return true;
}

std::optional<QString> localAdminPassword()
{
    QSettings ini(loginIniPath(), QSettings::IniFormat);
    QString password;
    // A failed decode falls through to the shipped default, which is returned but not written back
    // to login.ini.
    if (tryUnscramblePassword(ini.value(QStringLiteral("LocalUser/admin")).toString(), &password))
        return password;
    const QString fallback = defaultAdminPassword();
    if (fallback.isEmpty())
        return std::nullopt;
    return fallback;
}

void makeOwnerOnlyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // There is no O_TRUNC, so existing content survives. The mode given here applies only to a new
    // file, hence the fchmod for one that already exists. A failed open is silently ignored.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
}
