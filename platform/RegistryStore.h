#pragma once

#include <QString>
#include <QVariant>

namespace orvex {

// The few values the client keeps in a system registry (the start-with-system command
// and the installed version), stored in an INI file beside the other configuration
// files. A value is addressed as in a registry: a key path with backslashes
// ("HKEY_LOCAL_MACHINE\SOFTWARE\...") and a value name. The file keeps the hive as
// its section and the rest of the path with the value name as the entry, e.g.
//   [HKEY_LOCAL_MACHINE]
//   SOFTWARE\Microsoft\Windows\CurrentVersion\Run\OrvexClient=...
namespace RegistryStore {

// "./config/registry.ini", relative to the current folder (the program folder).
QString filePath();

QVariant value(const QString &keyPath, const QString &name, const QVariant &defaultValue = QVariant());
void setValue(const QString &keyPath, const QString &name, const QVariant &value);
void remove(const QString &keyPath, const QString &name);
bool contains(const QString &keyPath, const QString &name);

} // namespace RegistryStore
} // namespace orvex
