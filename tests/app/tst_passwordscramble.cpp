#include "PasswordScramble.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstdlib>

class TestPasswordScramble : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("empty") << QString();
        QTest::newRow("default admin") << QStringLiteral("908172");
        QTest::newRow("one char") << QStringLiteral("x");
        QTest::newRow("spaces and symbols") << QStringLiteral(" p@ss w0rd!=+/ ");
        QTest::newRow("non-ASCII") << QString::fromUtf8("Pässwörd-密码-пароль-🔒");
        QTest::newRow("long") << QString(300, QLatin1Char('k'));
    }

    void roundTrip()
    {
        QFETCH(QString, password);
        const QString stored = scramblePassword(password);
        QCOMPARE(unscramblePassword(stored), password);

        // Length as the two Base64 layers with their fillers give it.
        const int n = password.toUtf8().size();
        const int inner = 4 * ((n + 8 + 2) / 3);
        QCOMPARE(stored.size(), 4 * ((inner + 10 + 2) / 3));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(stored).hasMatch());
    }

    void layersAreBase64WithFillers()
    {
        const QString stored = scramblePassword(QStringLiteral("secret"));
        const QString outer = QString::fromUtf8(QByteArray::fromBase64(stored.toUtf8()));
        const QRegularExpression filler(QStringLiteral("^[A-Za-z0-9]{5}(.*)[A-Za-z0-9]{5}$"));
        const QRegularExpressionMatch o = filler.match(outer);
        QVERIFY(o.hasMatch());
        const QString inner = QString::fromUtf8(QByteArray::fromBase64(o.captured(1).toUtf8()));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{4}secret[A-Za-z0-9]{4}$")).match(inner).hasMatch());
    }

    void fillerDrawsAlternateFrontAndBack()
    {
        // The same generator state gives the same stored text, so the order of the draws
        // is part of the format: inner front, inner back, ... then outer front, outer back.
        const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::srand(20240305);
        QString draws;
        for (int i = 0; i < 18; ++i)
            draws += QLatin1Char(alphabet[std::rand() % 62]);
        const auto every2nd = [&](int from, int count) {
            QString out;
            for (int i = 0; i < count; ++i)
                out += draws.at(from + 2 * i);
            return out;
        };
        const QString inner = every2nd(0, 4) + QStringLiteral("pw") + every2nd(1, 4);
        const QString outer = every2nd(8, 5) + QString::fromLatin1(inner.toUtf8().toBase64()) + every2nd(9, 5);

        std::srand(20240305);
        QCOMPARE(scramblePassword(QStringLiteral("pw")), QString::fromLatin1(outer.toUtf8().toBase64()));
    }

    void scramblingIsRandom()
    {
        const QString a = scramblePassword(QStringLiteral("908172"));
        const QString b = scramblePassword(QStringLiteral("908172"));
        QVERIFY(a != b);
        QCOMPARE(unscramblePassword(a), unscramblePassword(b));
    }

    void shortOrForeignStoredValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("17 characters") << QString(17, QLatin1Char('A')) << QString();
        QTest::newRow("plain password stored by hand") << QStringLiteral("908172") << QString();
        // 18 characters that were never scrambled: whatever the steps yield, no failure.
        QTest::newRow("18 characters of junk") << QStringLiteral("!!!!!!!!!!!!!!!!!!") << QString();
        // Each layer keeps its first length-5 (then length-4) characters and then its last
        // ones, a side too short for the count being kept whole. Outer "QQxxxxx" keeps
        // "QQ", which decodes to "A"; the junk in front is skipped by the decoding.
        QTest::newRow("outer layer shorter than its fillers") << QStringLiteral("!!!!!!UVF4eHh4eA==") << QStringLiteral("A");
        // Outer "zzzzz" + Base64("abcdef") + "zzzzz"; the inner "abcdef" keeps "ab".
        QTest::newRow("inner layer shorter than its fillers") << QStringLiteral("enp6enpZV0pqWkdWbXp6enp6") << QStringLiteral("ab");
    }

    void shortOrForeignStoredValues()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QCOMPARE(unscramblePassword(stored), expected);
    }

    void knownStoredValueUnscrambles()
    {
        // A value written by an earlier installation must keep its meaning.
        QCOMPARE(unscramblePassword(QStringLiteral("cjgyOThVR1IwVFRrd09ERTNNa3RvV0cwPTFuTEs4")), QStringLiteral("908172"));
    }
};

QTEST_GUILESS_MAIN(TestPasswordScramble)
#include "tst_passwordscramble.moc"
