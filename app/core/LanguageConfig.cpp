/*
 * Builds the list of languages in language.ini, settles which one is chosen, and loads that
 * language's JSON table into the globals g_languageTable and g_languageType. setLanguageIni has to
 * run before initSystemLanguage, which checks the chosen code against the list and falls back to
 * en-ww when the list is empty. Those two locate their files through programDir(), while
 * configuredLanguageCode and loadLanguageTable use paths relative to the working directory, so
 * both pairs see the same files only while that directory is the program folder.
 */
#include "LanguageConfig.h"

#include "Globals.h"
#include "ProgramDir.h"
#include "SystemLanguage.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

const QString kDefaultCode = QStringLiteral("en-ww");

QString languageIniPath()
{
    return programDir() + QStringLiteral("/config/language.ini");
}

QString nameKey(int i)
{
    return QStringLiteral("Language%1/name").arg(i);
}

QString translatorKey(int i)
{
    return QStringLiteral("Language%1/translator").arg(i);
}

// Reads a whole language file as JSON. False when it does not open or does not parse.
bool readLanguageFile(const QString &path, QJsonDocument *doc, bool *parseError)
{
    *parseError = false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Decoding and encoding again turns malformed UTF-8 into replacement characters, so one bad
    // byte inside a text does not make the parser reject the whole file.
    QJsonParseError err;
    *doc = QJsonDocument::fromJson(QString::fromUtf8(f.readAll()).toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        *parseError = true;
        return false;
    }
    return true;
}

} // namespace

void setLanguageIni()
{
    QSettings ini(languageIniPath(), QSettings::IniFormat);
    // The codec is set before the first read or write, so that language names in other scripts are
    // read and stored as UTF-8.
    ini.setIniCodec("UTF-8");

    // A name at index 0 marks the list as built, so language files added later are not picked up
    // until that entry is gone.
    if (!ini.value(nameKey(0)).toString().isEmpty())
        return;

    const QDir dir(programDir() + QStringLiteral("/language"));
    if (!dir.exists())
        return;

    // Readers stop at the first index without a name, so only files that yield a
    // language take an index, and they take consecutive ones: one broken file must
    // not hide every language after it (the list is never rebuilt once written).
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                  QDir::Name | QDir::IgnoreCase);
    int index = 0;
    for (const QFileInfo &file : files) {
        // baseName() stops at the first dot, so zh-cn.json gives zh-cn, the same code from which
        // loadLanguageTable later forms the file name.
        const QString code = file.baseName();
        QJsonDocument doc;
        bool parseError = false;
        if (!readLanguageFile(file.filePath(), &doc, &parseError)) {
            if (parseError)
                qDebug() << "-------- main.cpp:setLanguageIni() -- language file analysis error --------";
            continue;
        }
        // Valid JSON that is not an object gives an empty object here, so such a file is still
        // listed, under its code.
        QString name = doc.object().value(QStringLiteral("Name")).toString();
        if (name.isEmpty())
            name = code; // an empty name would end the list for every reader
        ini.setValue(nameKey(index), name);
        ini.setValue(translatorKey(index), code);
        ++index;
    }
}

void initSystemLanguage()
{
    QSettings ini(languageIniPath(), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");

    QString code = ini.value(QStringLiteral("Language/LanguageType")).toString();
    // The derived code may belong to a language that was not delivered; the search below catches
    // that as it does a stale setting.
    if (code.isEmpty())
        code = languageCodeForLangId(orvex::systemLanguageId());

    bool listed = false;
    for (int i = 0;; ++i) {
        if (ini.value(nameKey(i)).toString().isEmpty())
            break;
        // An entry with a name but no translator counts as en-ww. The comparison is
        // case-sensitive, so the setting must match the file name's spelling exactly.
        if (ini.value(translatorKey(i), kDefaultCode).toString() == code) {
            listed = true;
            break;
        }
    }
    // Written on every call, even when nothing changed. The fallback en-ww is not itself looked up
    // in the list.
    ini.setValue(QStringLiteral("Language/LanguageType"), listed ? code : kDefaultCode);
}

QString languageCodeForLangId(quint16 id)
{
    // Whole identifiers are matched, not just the primary language: 0x0807 gives de-de, while a
    // regional variant without a case falls through to the default.
    switch (id) {
    case 0x0804: return QStringLiteral("zh-cn");
    case 0x0404: return QStringLiteral("zh-tw");
    case 0x0C04: return QStringLiteral("zh-hk");
    case 0x0405: return QStringLiteral("cs-cz");
    case 0x0406: return QStringLiteral("da-dk");
    case 0x0407: case 0x0807: case 0x0C07: case 0x1007: case 0x1407: return QStringLiteral("de-de");
    case 0x0408: return QStringLiteral("el-gr");
    case 0x040B: return QStringLiteral("fi-fi");
    case 0x040C: case 0x080C: case 0x0C0C: case 0x100C: case 0x140C: return QStringLiteral("fr-fr");
    case 0x040D: return QStringLiteral("he-il");
    case 0x040E: return QStringLiteral("hu-hu");
    case 0x0410: return QStringLiteral("it-it");
    case 0x0411: return QStringLiteral("ja-jp");
    case 0x0412: case 0x0812: return QStringLiteral("ko-kr");
    case 0x0413: case 0x0813: return QStringLiteral("nl-nl");
    case 0x0414: case 0x0814: return QStringLiteral("no-no");
    case 0x0415: return QStringLiteral("pl-pl");
    case 0x0416: case 0x0816: return QStringLiteral("pt-pt");
    case 0x0419: return QStringLiteral("ru-ru");
    case 0x041D: case 0x081D: return QStringLiteral("sv-se");
    case 0x041F: return QStringLiteral("tr-tr");
    case 0x0424: return QStringLiteral("sl-sl");
    default: break;
    }
    // Spanish: primary language 0x0A with sub-languages 1 to 20.
    const int primary = id & 0x3FF;
    // The low 10 bits hold the primary language and the upper 6 the sub-language: 0x0C0A splits
    // into 0x0A and 3 and gives es-es, while 0x0409 has primary 0x09 and ends at en-ww.
    const int sub = id >> 10;
    if (primary == 0x0A && sub >= 1 && sub <= 20)
        return QStringLiteral("es-es");
    return kDefaultCode;
}

QString configuredLanguageCode()
{
    QSettings ini(QStringLiteral("./config/language.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return ini.value(QStringLiteral("Language/LanguageType"), kDefaultCode).toString();
}

bool loadLanguageTable(const QString &code, const char *parseErrorLine)
{
    QFile f(QStringLiteral("./language/") + code + QStringLiteral(".json"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(f.readAll()).toUtf8(), &err);
    if (err.error != QJsonParseError::NoError) {
        qDebug() << parseErrorLine;
        return false;
    }
    // Both globals change together and only after a successful parse, so a failed load keeps the
    // previous language whole. A file holding a JSON array would leave the table empty, and
    // translate() then returns the keys.
    g_languageTable = doc.object();
    g_languageType = code;
    return true;
}
