#pragma once

#include <QString>
#include <QTemporaryDir>

// A throw-away program folder: config/ and language/ under a temporary directory that
// becomes the current directory while the fixture lives (start-up makes the program
// folder the current directory, and every relative path resolves against it).
class TempProgramDir
{
public:
    // withLanguage copies the shipped English language file into language/.
    explicit TempProgramDir(bool withLanguage = false);
    ~TempProgramDir();

    QString path() const;
    QString filePath(const QString &relative) const;
    bool isValid() const { return m_dir.isValid(); }

    // Writes a file below the folder, creating its parent folders.
    bool writeFile(const QString &relative, const QByteArray &content) const;

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
};

// The folder that holds the shipped data files (resources/ of the source tree).
QString sourceResourcesDir();
