/*
 * Checks how translate() looks up a dotted key in the global g_languageTable, and what it returns
 * when there is no text. Each row supplies a table as JSON, a key and the expected result;
 * lookup() installs the table and compares. The fallback depends on where the search stops:
 * without a usable first section the whole key comes back, later on only its last part.
 */
#include "Globals.h"
#include "Translate.h"

#include <QJsonDocument>
#include <QtTest>

class TestTranslate : public QObject
{
    Q_OBJECT
private slots:
    void lookup_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QByteArray hintOnly = R"({"Name":"T","Hint":{"AppExist":"Already running"}})";
        QTest::newRow("known key") << hintOnly << "Hint.AppExist" << "Already running";
        QTest::newRow("missing key gives last part") << hintOnly << "Hint.Other" << "Other";
        QTest::newRow("missing section gives key") << hintOnly << "Login.Login" << "Login.Login";
        QTest::newRow("section alone gives key") << hintOnly << "Hint" << "Hint";
        // The part after the dot is empty, and that empty last part is the fallback.
        QTest::newRow("trailing dot gives empty text") << hintOnly << "Hint." << "";
        QTest::newRow("leading dot gives key") << hintOnly << ".AppExist" << ".AppExist";
        QTest::newRow("empty key") << hintOnly << "" << "";

        QTest::newRow("empty table gives key") << QByteArray("{}") << "Hint.AppExist" << "Hint.AppExist";
        QTest::newRow("section that is a string") << QByteArray(R"({"Hint":"x"})") << "Hint.AppExist" << "Hint.AppExist";
        // An empty section counts as missing, so the whole key is returned and not "AppExist".
        QTest::newRow("empty section object") << QByteArray(R"({"Hint":{}})") << "Hint.AppExist" << "Hint.AppExist";
        QTest::newRow("number value gives last part") << QByteArray(R"({"Hint":{"A":5}})") << "Hint.A" << "A";
        // An empty string is a valid text, so it does not trigger the fallback.
        QTest::newRow("empty string value") << QByteArray(R"({"Hint":{"A":""}})") << "Hint.A" << "";
        QTest::newRow("leading dot with empty-named section")
            << QByteArray(R"({"":{"AppExist":"found"}})") << ".AppExist" << "found";
        QTest::newRow("digits and hyphens in key parts")
            << QByteArray(R"({"DeviceConfig":{"24Hour":"24-hour","a-b":"ab"}})") << "DeviceConfig.24Hour" << "24-hour";

        const QByteArray nested = R"({"A":{"B":{"C":"deep","N":1},"S":"flat"}})";
        QTest::newRow("three parts") << nested << "A.B.C" << "deep";
        QTest::newRow("three parts, missing leaf") << nested << "A.B.X" << "X";
        // "A" exists, so a failure deeper down gives just "C".
        QTest::newRow("three parts, missing middle") << nested << "A.X.C" << "C";
        QTest::newRow("three parts, middle is a string") << nested << "A.S.C" << "C";
        QTest::newRow("three parts, leaf is a number") << nested << "A.B.N" << "N";
        QTest::newRow("two parts naming an object") << nested << "A.B" << "B";
    }

    void lookup()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        g_languageTable = QJsonDocument::fromJson(table).object();
        // Lookup must not alter the table, for instance by inserting a missing key through a
        // non-const operator[].
        const QJsonObject before = g_languageTable;
        QCOMPARE(translate(key), expected);
        QCOMPARE(g_languageTable, before);
    }
};

QTEST_GUILESS_MAIN(TestTranslate)
#include "tst_translate.moc"
