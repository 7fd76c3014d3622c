#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace orvex {
namespace Autostart {

QString folder()
{
    QString config = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // XDG base directories must be absolute: a relative value is ignored.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QString entryPath(const QString &name)
{
    return folder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

QString quotedExec(const QString &program)
{
    // Inside double quotes the characters " ` $ and \ take a backslash; a desktop entry
    // value escapes each backslash once more.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace {
// Line breaks would end the value and start a key of the attacker's choosing.
QString singleLine(QString value)
{
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return value;
}
} // namespace

bool enable(const QString &name, const QString &program, const QString &workingDir)
{
    if (!QDir().mkpath(folder()))
        return false;
    QSaveFile file(entryPath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Path=%3\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(singleLine(name), singleLine(quotedExec(program)), singleLine(workingDir));
    file.write(entry.toUtf8());
    return file.commit();
}

bool disable(const QString &name)
{
    const QString path = entryPath(name);
    return !QFile::exists(path) || QFile::remove(path);
}

bool isEnabled(const QString &name)
{
    return QFile::exists(entryPath(name));
}

} // namespace Autostart
} // namespace orvex
