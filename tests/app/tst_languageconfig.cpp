/*
 * Tests how the program lists the languages in its language folder, settles which language code is
 * configured, maps numeric language identifiers and locales to codes, and loads one language file
 * into the global table. The tests write JSON and INI files into a temporary program folder, call
 * the function under test, and read the result back from config/language.ini through helpers that
 * open the file anew or from the globals. The program folder, g_languageTable and g_languageType
 * are shared by the whole process, so cleanup() puts them back after each test and each data row.
 * Where setProgramDir() is used, it comes before the call under test, which works on that folder.
 */
#include "Globals.h"
#include "LanguageConfig.h"
#include "ProgramDir.h"
#include "SystemLanguage.h"
#include "TempProgramDir.h"

#include <QSettings>
#include <QtTest>

using FileMap = QMap<QString, QByteArray>;
using Listing = QList<QPair<QString, QString>>; // (name, translator) by index
// The macro takes a single argument, so a template type with a comma in it can only be passed
// through its alias. QFETCH needs the same alias as the column was declared with.
Q_DECLARE_METATYPE(FileMap)
Q_DECLARE_METATYPE(Listing)

namespace {

// Builds a minimal language file; "English" gives {"Name":"English","Hint":{"AppExist":"x"}}. The
// name is spliced in as it stands, so it must not contain a quote or a backslash, which would
// break the JSON.
QByteArray languageFile(const char *name)
{
    return QByteArray(R"({"Name":")") + name + R"(","Hint":{"AppExist":"x"}})";
}

// The list as every reader sees it: up to the first index without a name.
Listing readListing(const TempProgramDir &dir)
{
    QSettings ini(dir.filePath("config/language.ini"), QSettings::IniFormat);
    // QSettings needs its codec before the first value is read. Without it the plain UTF-8 bytes
    // of a name such as Français would be decoded wrongly.
    ini.setIniCodec("UTF-8");
    Listing out;
    // The loop has no upper bound and ends only at an index whose name is empty or absent. An
    // entry behind a gap is therefore not returned, and a file without Language0 gives an empty
    // list.
    for (int i = 0;; ++i) {
        const QString name = ini.value(QStringLiteral("Language%1/name").arg(i)).toString();
        if (name.isEmpty())
            break;
        out.append({name, ini.value(QStringLiteral("Language%1/translator").arg(i)).toString()});
    }
    return out;
}

// Returns an empty string when the key is absent, so a comparison with a code also proves that the
// code was written.
QString languageType(const TempProgramDir &dir)
{
    QSettings ini(dir.filePath("config/language.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return ini.value(QStringLiteral("Language/LanguageType")).toString();
}

} // namespace

class TestLanguageConfig : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every row, also when a failed check has left the test early, so a
    // loaded table cannot leak into the next row.
    void cleanup()
    {
        setProgramDir(QString());
        g_languageTable = QJsonObject();
        g_languageType.clear();
    }

    void buildsListFromFiles_data()
    {
        QTest::addColumn<FileMap>("files");
        QTest::addColumn<Listing>("expected");

        QTest::newRow("in name order")
            << FileMap{{"zh-cn.json", languageFile("中文")}, {"en-ww.json", languageFile("English")},
                       {"fr-fr.json", languageFile("Français")}}
            << Listing{{"English", "en-ww"}, {"Français", "fr-fr"}, {"中文", "zh-cn"}};
        // The broken file must not use up an index: zh-cn is expected at Language1. Were it stored
        // at Language2, readListing() would stop at the gap and return English alone.
        QTest::newRow("a broken file does not hide later ones")
            << FileMap{{"en-ww.json", languageFile("English")}, {"fr-fr.json", "{ not json"},
                       {"zh-cn.json", languageFile("中文")}}
            << Listing{{"English", "en-ww"}, {"中文", "zh-cn"}};
        QTest::newRow("a file without a name is listed by its code")
            << FileMap{{"de-de.json", R"({"Hint":{}})"}, {"en-ww.json", languageFile("English")}}
            << Listing{{"de-de", "de-de"}, {"English", "en-ww"}};
        // FileMap sorts its keys by character code, so B.json is written before a.json, and a
        // case-sensitive sort would list Bee first as well. The expected order is the reverse.
        QTest::newRow("order ignores case")
            << FileMap{{"B.json", languageFile("Bee")}, {"a.json", languageFile("Ay")}}
            << Listing{{"Ay", "a"}, {"Bee", "B"}};
        QTest::newRow("code is the name up to the first dot")
            << FileMap{{"en-ww.v2.json", languageFile("English")}} << Listing{{"English", "en-ww"}};
        // The second key contains a slash, so the file lands in language/qm, one level below the
        // folder that is listed.
        QTest::newRow("sub-folders are not languages")
            << FileMap{{"en-ww.json", languageFile("English")}, {"qm/qt-de.qm", "binary"}}
            << Listing{{"English", "en-ww"}};
        QTest::newRow("only broken files") << FileMap{{"x.json", "]"}} << Listing{};
    }

    void buildsListFromFiles()
    {
        QFETCH(FileMap, files);
        QFETCH(Listing, expected);
        TempProgramDir dir;
        setProgramDir(dir.path());
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(dir.writeFile("language/" + it.key(), it.value()));

        // The expected message has to be registered before the call that logs it, and the test
        // fails if it never comes. Only these two broken contents are looked for; a row with
        // another one needs its text added here.
        if (files.values().contains("{ not json") || files.values().contains("]"))
            QTest::ignoreMessage(QtDebugMsg, "-------- main.cpp:setLanguageIni() -- language file analysis error --------");
        setLanguageIni();
        QCOMPARE(readListing(dir), expected);

        // The names are stored as UTF-8 text, as every reader of the file expects.
        if (expected.isEmpty())
            return;
        // The raw bytes are read because QSettings would decode an escaped name just as well as a
        // plain one, so readListing() cannot tell them apart. Français has to stand between "="
        // and the line end with its ç as the two bytes C3 A7.
        QFile raw(dir.filePath("config/language.ini"));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray bytes = raw.readAll();
        for (const auto &entry : expected)
            QVERIFY2(bytes.contains("=" + entry.first.toUtf8() + "\n"), bytes.constData());
    }

    void listIsNotRebuiltOnceWritten()
    {
        TempProgramDir dir;
        setProgramDir(dir.path());
        QVERIFY(dir.writeFile("language/en-ww.json", languageFile("English")));
        setLanguageIni();
        // de-de sorts before en-ww, so a rebuild by the second call would put Deutsch at index 0
        // and show up in the comparison.
        QVERIFY(dir.writeFile("language/de-de.json", languageFile("Deutsch")));
        setLanguageIni();
        QCOMPARE(readListing(dir), (Listing{{"English", "en-ww"}}));
    }

    void noLanguageFolderWritesNothing()
    {
        TempProgramDir dir;
        setProgramDir(dir.path());
        // Removing the folder makes certain that it is absent, whatever the temporary program
        // folder was set up with.
        QDir(dir.filePath("language")).removeRecursively();
        setLanguageIni();
        QCOMPARE(readListing(dir), Listing{});
    }

    void settlesLanguageType_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QString>("expected");

        const QByteArray two = "[Language0]\nname=English\ntranslator=en-ww\n"
                               "[Language1]\nname=Chinese\ntranslator=zh-cn\n";
        QTest::newRow("listed code is kept") << "zh-cn" << two << "zh-cn";
        QTest::newRow("unlisted code is reset") << "fr-fr" << two << "en-ww";
        QTest::newRow("comparison is case-sensitive") << "ZH-CN" << two << "en-ww";
        QTest::newRow("empty list resets") << "zh-cn" << QByteArray() << "en-ww";
        // Index 1 is absent, so the search ends after Language0. The configured zh-cn at index 2
        // is not found and the code falls back to en-ww.
        QTest::newRow("a gap ends the list")
            << "zh-cn" << QByteArray("[Language0]\nname=English\ntranslator=en-ww\n"
                                     "[Language2]\nname=Chinese\ntranslator=zh-cn\n")
            << "en-ww";
        // Empty: derived from the system language (the tests run in the C locale: English).
        QTest::newRow("empty code from the system") << "" << two
                                                    << languageCodeForLangId(orvex::systemLanguageId());
    }

    void settlesLanguageType()
    {
        QFETCH(QString, configured);
        QFETCH(QByteArray, list);
        QFETCH(QString, expected);
        TempProgramDir dir;
        setProgramDir(dir.path());
        QByteArray ini = list;
        // For the row with an empty code the [Language] section is left out altogether, so the key
        // is absent rather than present and empty.
        if (!configured.isEmpty())
            ini.prepend("[Language]\nLanguageType=" + configured.toUtf8() + "\n");
        QVERIFY(dir.writeFile("config/language.ini", ini));

        // For "unlisted code is reset" the file holds LanguageType=fr-fr and a list of en-ww and
        // zh-cn. No entry matches, and en-ww is read back from the file.
        initSystemLanguage();
        QCOMPARE(languageType(dir), expected);
    }

    // An identifier holds the primary language in its low ten bits and the sub-language above
    // them: 0x0C07 is sub-language 3 of primary language 0x07 and maps to de-de.
    void languageIdToCode_data()
    {
        QTest::addColumn<int>("langId");
        QTest::addColumn<QString>("code");

        // Every identifier of the language table, compared whole.
        const QList<QPair<const char *, QList<int>>> table{
            {"zh-cn", {0x0804}}, {"zh-tw", {0x0404}}, {"zh-hk", {0x0C04}}, {"cs-cz", {0x0405}},
            {"da-dk", {0x0406}}, {"de-de", {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
            {"el-gr", {0x0408}}, {"fi-fi", {0x040B}}, {"fr-fr", {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C}},
            {"he-il", {0x040D}}, {"hu-hu", {0x040E}}, {"it-it", {0x0410}}, {"ja-jp", {0x0411}},
            {"ko-kr", {0x0412, 0x0812}}, {"nl-nl", {0x0413, 0x0813}}, {"no-no", {0x0414, 0x0814}},
            {"pl-pl", {0x0415}}, {"pt-pt", {0x0416, 0x0816}}, {"ru-ru", {0x0419}},
            {"sv-se", {0x041D, 0x081D}}, {"tr-tr", {0x041F}}, {"sl-sl", {0x0424}},
        };
        // The row title is the identifier in hex, so a failure names the value. The Spanish rows
        // run from 0x040A to 0x500A; 0x000A (sub-language 0) and 0x540A (sub-language 21) lie just
        // outside and are expected to give the default.
        for (const auto &entry : table)
            for (int id : entry.second)
                QTest::addRow("0x%04X", id) << id << QString::fromLatin1(entry.first);
        // Spanish: primary language 0x0A with every sub-language from 1 to 20.
        for (int sub = 1; sub <= 20; ++sub)
            QTest::addRow("0x%04X", (sub << 10) | 0x0A) << ((sub << 10) | 0x0A) << "es-es";

        // Neighbours of listed identifiers, and English, give the default.
        for (int id : {0x0000, 0x000A, 0x540A, 0x0409, 0x0809, 0x0C09, 0x1004, 0x1404, 0x0810,
                       0x180C, 0x1807, 0x0418, 0x0C13, 0x0403, 0x0824})
            QTest::addRow("0x%04X", id) << id << "en-ww";
    }

    void languageIdToCode()
    {
        QFETCH(int, langId);
        QFETCH(QString, code);
        QCOMPARE(languageCodeForLangId(quint16(langId)), code);
    }

    // Each locale goes through two steps, locale to identifier and identifier to code. Swiss
    // Italian has the identifier 0x0810, which the table does not list beside 0x0410, hence en-ww.
    void localeToCode_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        QTest::newRow("en_US") << "en_US" << "en-ww";
        QTest::newRow("de_AT") << "de_AT" << "de-de";
        QTest::newRow("es_MX") << "es_MX" << "es-es";
        QTest::newRow("pt_BR") << "pt_BR" << "pt-pt";
        QTest::newRow("zh_TW") << "zh_TW" << "zh-tw";
        QTest::newRow("nn_NO") << "nn_NO" << "no-no";
        QTest::newRow("it_CH") << "it_CH" << "en-ww";
    }

    void localeToCode()
    {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        QCOMPARE(languageCodeForLangId(orvex::langIdForLocale(QLocale(locale))), code);
    }

    void loadsTable()
    {
        TempProgramDir dir;
        QVERIFY(dir.writeFile("language/de-de.json", R"({"Name":"Deutsch","Hint":{"AppExist":"Läuft schon"}})"));
        QVERIFY(dir.writeFile("language/bad.json", "{"));
        QVERIFY(dir.writeFile("language/list.json", "[1,2]"));

        // The order of the loads matters: a good file first, so that the failing loads have a
        // table they could damage, and the JSON array last, because it replaces the table with an
        // empty one.
        QVERIFY(loadLanguageTable(QStringLiteral("de-de"), "parse error"));
        QCOMPARE(g_languageType, QStringLiteral("de-de"));
        QCOMPARE(g_languageTable.value("Hint").toObject().value("AppExist").toString(), QString::fromUtf8("Läuft schon"));

        // A missing file and a broken one leave the loaded table alone.
        QVERIFY(!loadLanguageTable(QStringLiteral("xx-xx"), "parse error"));
        // The text is the second argument of the next call, which the loader logs when the file
        // does not parse.
        QTest::ignoreMessage(QtDebugMsg, "parse error");
        QVERIFY(!loadLanguageTable(QStringLiteral("bad"), "parse error"));
        QCOMPARE(g_languageType, QStringLiteral("de-de"));
        QVERIFY(!g_languageTable.isEmpty());

        // Valid JSON that is not an object gives an empty table.
        QVERIFY(loadLanguageTable(QStringLiteral("list"), "parse error"));
        QVERIFY(g_languageTable.isEmpty());
        QCOMPARE(g_languageType, QStringLiteral("list"));
    }

    void configuredCodeDefaultsToEnglish()
    {
        TempProgramDir dir;
        // Read before the test has written any language.ini, so this is the fallback for an absent
        // setting.
        QCOMPARE(configuredLanguageCode(), QStringLiteral("en-ww"));
        QVERIFY(dir.writeFile("config/language.ini", "[Language]\nLanguageType=zh-cn\n"));
        QCOMPARE(configuredLanguageCode(), QStringLiteral("zh-cn"));
    }
};

// No widgets are used, so a QCoreApplication without a display is enough. The .moc include below
// is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLanguageConfig)
#include "tst_languageconfig.moc"
