/*
 * Reads one setting afresh at each call; the fallback covers a missing key, not an empty value.
 */
#include "FoundDevicePassword.h"

#include "ConfigFiles.h"

#include <QSettings>

QString foundDevicePassword()
{
    const QSettings settings(defaultsIniPath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Device/foundDevicePassword"), QStringLiteral("kqbrTWXMNPDA")).toString();
}
