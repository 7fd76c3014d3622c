/*
 * Checks the mapping from a locale to a Windows language identifier, first over a table of locales
 * and then for the system's own locale. In these identifiers the low ten bits are the language and
 * the bits above them the regional variant.
 */
#include "SystemLanguage.h"

#include <QtTest>

class TestSystemLanguage : public QObject
{
    Q_OBJECT
private slots:
    void localeGivesLanguageId_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("langId");
        QTest::newRow("C") << "C" << 0x0409;
        QTest::newRow("en_US") << "en_US" << 0x0409;
        // 0x0809 is language 0x09, English, with variant 2; en_US above has the same language with
        // variant 1.
        QTest::newRow("en_GB") << "en_GB" << 0x0809;
        QTest::newRow("zh_CN") << "zh_CN" << 0x0804;
        QTest::newRow("zh_TW") << "zh_TW" << 0x0404;
        // The three Chinese rows share language 0x04 and differ only in the variant: 2, 1 and here
        // 3.
        QTest::newRow("zh_HK") << "zh_HK" << 0x0C04;
        QTest::newRow("de_DE") << "de_DE" << 0x0407;
        QTest::newRow("de_AT") << "de_AT" << 0x0C07;
        QTest::newRow("es_ES") << "es_ES" << 0x0C0A;
        QTest::newRow("es_MX") << "es_MX" << 0x080A;
        QTest::newRow("fr_CA") << "fr_CA" << 0x0C0C;
        QTest::newRow("it_CH") << "it_CH" << 0x0810;
        QTest::newRow("pt_BR") << "pt_BR" << 0x0416;
        QTest::newRow("pt_PT") << "pt_PT" << 0x0816;
        QTest::newRow("nb_NO") << "nb_NO" << 0x0414;
        QTest::newRow("sv_FI") << "sv_FI" << 0x081D;
        QTest::newRow("ru_RU") << "ru_RU" << 0x0419;
        QTest::newRow("ja_JP") << "ja_JP" << 0x0411;
        QTest::newRow("sl_SI") << "sl_SI" << 0x0424;
        // A country without its own identifier takes the language's default.
        QTest::newRow("de_BE") << "de_BE" << 0x0407;
        // A language without an identifier of ours is neutral.
        QTest::newRow("sw_KE") << "sw_KE" << 0x0000;
    }

    void localeGivesLanguageId()
    {
        QFETCH(QString, locale);
        QFETCH(int, langId);
        QCOMPARE(int(orvex::langIdForLocale(QLocale(locale))), langId);
    }

    void systemLanguageFollowsTheSystemLocale()
    {
        // If the system language were taken from the default locale, it would now come out as
        // French on a system set to another language.
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR"))); // does not change the system locale
        QCOMPARE(orvex::systemLanguageId(), orvex::langIdForLocale(QLocale::system()));
    }
};

QTEST_GUILESS_MAIN(TestSystemLanguage)
#include "tst_systemlanguage.moc"
