#pragma once

#include <QString>

// The program folder: where the executable and its data folders (config, language, qss,
// Resources) live. Normally QCoreApplication::applicationDirPath(); tests point it at a
// temporary folder so that start-up and the configuration functions never touch the
// real one.
QString programDir();
// An empty path restores the application folder.
void setProgramDir(const QString &path);
