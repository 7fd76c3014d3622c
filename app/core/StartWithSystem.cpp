/*
 * Switches starting at login on or off through two entries that share one name. Both take the
 * program's path from the working directory and g_exeName, so that directory must be the program
 * folder when switching on.
 */
#include "StartWithSystem.h"

#include "Autostart.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "RegistryStore.h"

#include <QDir>

const char *const kRunValueName = "OrvexClient";

QString startWithSystemCommand()
{
    // The quotes keep a path with spaces together as one program name.
    QString command = QLatin1Char('"') + QDir::currentPath() + QLatin1Char('/') + g_exeName + QLatin1Char('"');
    command.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return command;
}

void setStartWithSystem(bool on)
{
    const QString key = QLatin1String(kRunRegistryKey);
    const QString name = QLatin1String(kRunValueName);
    if (on) {
        orvex::RegistryStore::setValue(key, name, startWithSystemCommand());
        orvex::Autostart::enable(name, QDir::currentPath() + QLatin1Char('/') + g_exeName, QDir::currentPath());
    } else {
        orvex::RegistryStore::remove(key, name);
        orvex::Autostart::disable(name);
    }
}
