#pragma once

#include <QString>

namespace orvex {

// The desktop's "start when I log in" list (freedesktop.org autostart): one desktop
// entry per program in $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset).
namespace Autostart {

// The folder of the entries.
QString folder();
// The entry file of a program name ("<name>.desktop").
QString entryPath(const QString &name);

// Writes the entry that starts program (an absolute path) in workingDir. The file is
// written whole or not at all. False when it could not be written.
bool enable(const QString &name, const QString &program, const QString &workingDir);
// Removes the entry; true also when there was none.
bool disable(const QString &name);
bool isEnabled(const QString &name);

// program quoted for the Exec key of a desktop entry.
QString quotedExec(const QString &program);

} // namespace Autostart
} // namespace orvex
