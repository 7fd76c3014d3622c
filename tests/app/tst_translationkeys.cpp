/*
 * Scans the program's sources for translate() calls with a literal key and checks that the English
 * table has a text for each. collectSources() gathers the files, a regular expression pulls out
 * the keys, and hasText() looks them up. Missing keys are gathered and reported together, not one
 * per run.
 */
#include "TempProgramDir.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Spots a build tree by its name or, whatever its name, by the CMakeCache.txt in it. Generated
// sources there must not add keys.
bool isBuildFolder(const QFileInfo &dir)
{
    const QString name = dir.fileName();
    return name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1String("build"))
           || name.startsWith(QLatin1String("cmake-build")) || QFile::exists(dir.filePath() + "/CMakeCache.txt");
}

void collectSources(const QString &folder, QStringList *files)
{
    // Sorting by name keeps the scan order steady, so a missing key is reported with the same file
    // each time.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &e : entries) {
        // Following links could scan a file twice or never end if a link points back to a parent
        // folder.
        if (e.isSymLink())
            continue;
        if (e.isDir()) {
            if (!isBuildFolder(e))
                collectSources(e.filePath(), files);
        } else if (QStringList{"cpp", "cc", "cxx", "h", "hpp"}.contains(e.suffix())) {
            files->append(e.filePath());
        }
    }
}

// True only if each part before the last names an object and the last one a string. "Hint" alone
// fails for want of a dot; an empty string passes, as translate() accepts it as a text.
bool hasText(const QJsonObject &table, const QString &key)
{
    const QStringList parts = key.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    QJsonObject node = table;
    for (int i = 0; i < parts.size() - 1; ++i) {
        const QJsonValue v = node.value(parts.at(i));
        if (!v.isObject())
            return false;
        node = v.toObject();
    }
    return node.value(parts.last()).isString();
}

} // namespace

class TestTranslationKeys : public QObject
{
    Q_OBJECT
private slots:
    void everyLiteralKeyHasAnEnglishText()
    {
        QFile en(sourceResourcesDir() + "/language/en-ww.json");
        QVERIFY(en.open(QIODevice::ReadOnly));
        QJsonParseError err;
        const QJsonObject table = QJsonDocument::fromJson(en.readAll(), &err).object();
        QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(err.errorString()));
        QCOMPARE(table.value("Name").toString(), QStringLiteral("English"));

        QStringList files;
        collectSources(QStringLiteral(ORVEX_SOURCE_DIR), &files);
        QVERIFY(!files.isEmpty());

        // Calls of translate with a literal key, also one wrapped in QStringLiteral, QLatin1String or
        // QString; Qt's own QCoreApplication::translate is not ours.
        const QRegularExpression call(QStringLiteral(
            "(?<![\\w:.>])translate\\s*\\(\\s*"
            "(?:(?:QStringLiteral|QLatin1String|QString(?:::fromUtf8|::fromLatin1)?)\\s*\\(\\s*)?"
            "\"([^\"\\\\]*)\""));

        QSet<QString> seen;
        QStringList missing;
        int calls = 0;
        for (const QString &path : files) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString source = QString::fromUtf8(f.readAll());
            auto it = call.globalMatch(source);
            while (it.hasNext()) {
                // Group 1 is the text between the quotes. A call with a variable, such as
                // translate(key), does not match and is not checked.
                const QString key = it.next().captured(1);
                ++calls;
                if (seen.contains(key))
                    continue;
                // Marked before the lookup, so a missing key is listed once, with the first file
                // that uses it.
                seen.insert(key);
                if (!hasText(table, key))
                    missing << QStringLiteral("%1 (%2)").arg(key, QDir(QStringLiteral(ORVEX_SOURCE_DIR)).relativeFilePath(path));
            }
        }
        // Without this check, an expression that matched nothing would leave the missing list
        // empty and the test would pass.
        QVERIFY2(calls > 0, "no translate calls found: the source scan is broken");
        missing.sort();
        QVERIFY2(missing.isEmpty(), qPrintable("keys without an English text in language/en-ww.json:\n  "
                                               + missing.join(QStringLiteral("\n  "))));
    }
};

QTEST_GUILESS_MAIN(TestTranslationKeys)
#include "tst_translationkeys.moc"
