#include "RegistryStore.h"

#include <QSettings>

namespace orvex {
namespace RegistryStore {

namespace {

// QSettings treats both slash kinds as group separators; the key path's backslashes
// become its groups, which is what keeps one hive per section in the file.
QString settingsKey(const QString &keyPath, const QString &name)
{
    QString path = keyPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path + QLatin1Char('/') + name;
}

} // namespace

QString filePath()
{
    return QStringLiteral("./config/registry.ini");
}

QVariant value(const QString &keyPath, const QString &name, const QVariant &defaultValue)
{
    QSettings s(filePath(), QSettings::IniFormat);
    return s.value(settingsKey(keyPath, name), defaultValue);
}

void setValue(const QString &keyPath, const QString &name, const QVariant &v)
{
    QSettings s(filePath(), QSettings::IniFormat);
    s.setValue(settingsKey(keyPath, name), v);
}

void remove(const QString &keyPath, const QString &name)
{
    QSettings s(filePath(), QSettings::IniFormat);
    s.remove(settingsKey(keyPath, name));
}

bool contains(const QString &keyPath, const QString &name)
{
    QSettings s(filePath(), QSettings::IniFormat);
    return s.contains(settingsKey(keyPath, name));
}

} // namespace RegistryStore
} // namespace orvex
