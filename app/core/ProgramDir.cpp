/*
 * Resolves the program folder from a process-wide override, asking Qt anew on each call while that
 * is empty.
 */
#include "ProgramDir.h"

#include <QCoreApplication>

namespace {
QString &overridePath()
{
    static QString path;
    return path;
}
} // namespace

QString programDir()
{
    const QString &p = overridePath();
    return p.isEmpty() ? QCoreApplication::applicationDirPath() : p;
}

void setProgramDir(const QString &path)
{
    overridePath() = path;
}
