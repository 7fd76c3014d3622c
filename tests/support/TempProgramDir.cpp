/*
 * Sets up a temporary folder, makes it the current directory and restores the previous one at the
 * end. The current directory belongs to the whole process, so other threads see the switch too,
 * and nested fixtures must end in reverse order.
 */
#include "TempProgramDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef ORVEX_SOURCE_DIR
#error "ORVEX_SOURCE_DIR must be defined by the build"
#endif

QString sourceResourcesDir()
{
    return QStringLiteral(ORVEX_SOURCE_DIR "/resources");
}

TempProgramDir::TempProgramDir(bool withLanguage)
    : m_previousDir(QDir::currentPath())
{
    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("language"));
    if (withLanguage) {
        QFile::copy(sourceResourcesDir() + QStringLiteral("/language/en-ww.json"),
                    root.filePath(QStringLiteral("language/en-ww.json")));
    }
    QDir::setCurrent(m_dir.path());
}

TempProgramDir::~TempProgramDir()
{
    // Members are destroyed after this body, so the process has already left the folder when
    // QTemporaryDir removes it.
    QDir::setCurrent(m_previousDir);
}

QString TempProgramDir::path() const
{
    return m_dir.path();
}

QString TempProgramDir::filePath(const QString &relative) const
{
    return QDir(m_dir.path()).filePath(relative);
}

bool TempProgramDir::writeFile(const QString &relative, const QByteArray &content) const
{
    const QString full = filePath(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // An error's -1 and a short count both differ from the size, so either gives false.
    return f.write(content) == content.size();
}
