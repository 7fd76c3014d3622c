// The month search of the device-playback page: the device's day mask (bit 0 the 1st)
// as the worker reads it and as the days the calendar marks, at the ends of months of
// 28 to 31 days.
#include "NullDevice.h"
#include "PlaybackChannel.h"
#include "RecordSearchWorker.h"
#include "ScopedZone.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Answers the month query with the mask it is given and keeps the last request.
class MonthDevice : public NullDevice
{
public:
    QJsonValue answer;
    QJsonObject lastRequest;

    CommandResult sendCommand(QString form, QString body) override
    {
        CommandResult result;
        if (form != QLatin1String("frmVideoQueryByMonth"))
            return result;
        lastRequest = QJsonDocument::fromJson(body.toUtf8()).object();
        const QJsonObject reply{{"Result", 0}, {"Data", QJsonObject{{"QueryResult", answer}}}};
        result.status = 0;
        result.reply = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        return result;
    }
    // The day search: the range asked for.
    qint64 queriedBegin = 0, queriedEnd = 0;
    bool queryRecords(int, qint64 begin, qint64 end, int, int, QList<OrvexClient_SearchRecord_Param> &) override
    {
        queriedBegin = begin;
        queriedEnd = end;
        return true;
    }
};

QList<QDate> days(int year, int month, const QList<int> &numbers)
{
    QList<QDate> out;
    for (int d : numbers)
        out.append(QDate(year, month, d));
    return out;
}

} // namespace

class TestMonthDays : public QObject
{
    Q_OBJECT

    std::shared_ptr<MonthDevice> m_device = std::make_shared<MonthDevice>();

private slots:
    void initTestCase()
    {
        RecordSearchWorker::setDeviceLookup([this](const QString &serial) -> std::shared_ptr<DeviceBase> {
            return serial == QLatin1String("NVR-M") ? m_device : nullptr;
        });
    }
    void cleanupTestCase() { RecordSearchWorker::setDeviceLookup(nullptr); }

    void marksAtTheMonthsEnds_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<double>("answer"); // as the device's JSON number
        QTest::addColumn<QList<int>>("marked");
        QTest::newRow("the 1st") << 2024 << 3 << 1.0 << QList<int>{1};
        QTest::newRow("the 31st of January") << 2024 << 1 << double(1u << 30) << QList<int>{31};
        QTest::newRow("no 31st in April") << 2024 << 4 << double((1u << 30) | (1u << 29)) << QList<int>{30};
        QTest::newRow("29th of a leap February") << 2024 << 2 << double((1u << 28) | (1u << 27)) << QList<int>{28, 29};
        QTest::newRow("nothing past the 28th of February")
            << 2023 << 2 << double((1u << 30) | (1u << 29) | (1u << 28) | (1u << 27)) << QList<int>{28};
        QTest::newRow("no leap day in 2100") << 2100 << 2 << double(1u << 28) << QList<int>{};
        QList<int> all;
        for (int d = 1; d <= 31; ++d)
            all.append(d);
        QTest::newRow("every day of December") << 2024 << 12 << double(0x7fffffff) << all;
        QTest::newRow("bit 31 is no day") << 2024 << 5 << double(0x80000001u) << QList<int>{1};
        QTest::newRow("the 1st and the 30th of June") << 2024 << 6 << double((1u << 29) | 1u) << QList<int>{1, 30};
    }

    void marksAtTheMonthsEnds()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(double, answer);
        QFETCH(QList<int>, marked);
        m_device->answer = answer;
        RecordSearchWorker worker;
        QSignalSpy found(&worker, &RecordSearchWorker::sig_deviceplayback_search_by_month);
        // The page asks with whatever day of the month it shows.
        worker.slot_deviceplayback_search_by_month(QDate(year, month, 15), "NVR-M", 3);
        const QJsonObject data = m_device->lastRequest.value("Data").toObject();
        QCOMPARE(data.value("StartYear").toInt(), year);
        QCOMPARE(data.value("StartMonth").toInt(), month);
        QCOMPARE(found.size(), 1);
        const QDate shown = found[0][0].toDate();
        const int mask = found[0][3].toInt();
        QCOMPARE(PlaybackChannel::daysOfMask(shown, mask), days(year, month, marked));
    }

    // The day search asks the device for the whole day, from its first moment to the last
    // second before the next day's, also on a day whose midnight the clock skips (summer
    // time beginning at 00:00 there: the day begins at 01:00) and on one of 25 hours.
    void aDaySearchAsksForTheWholeDay_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<qint64>("begin");   // UTC, seconds since the epoch
        QTest::addColumn<qint64>("end");
        QTest::newRow("an ordinary day in Berlin") << QByteArrayLiteral("Europe/Berlin") << QDate(2024, 3, 4)
                                                   << qint64(1709506800) << qint64(1709593199);
        QTest::newRow("Santiago's 2024-09-08 begins at 01:00") << QByteArrayLiteral("America/Santiago")
                                                               << QDate(2024, 9, 8) << qint64(1725768000)
                                                               << qint64(1725850799);
        QTest::newRow("Santiago's 2024-09-07 ends at the 01:00 after it") << QByteArrayLiteral("America/Santiago")
                                                                          << QDate(2024, 9, 7) << qint64(1725681600)
                                                                          << qint64(1725767999);
        QTest::newRow("Santiago's 2024-04-06 has 25 hours") << QByteArrayLiteral("America/Santiago")
                                                            << QDate(2024, 4, 6) << qint64(1712372400)
                                                            << qint64(1712462399);
    }
    void aDaySearchAsksForTheWholeDay()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDate, day);
        QFETCH(qint64, begin);
        QFETCH(qint64, end);
        const ScopedZone inZone(zone);
        m_device->queriedBegin = m_device->queriedEnd = 0;
        RecordSearchWorker::searchDay("NVR-M", 1, day, 1, 0);
        QCOMPARE(m_device->queriedBegin, begin);
        QCOMPARE(m_device->queriedEnd, end);
    }

    void failedOrNegativeAnswersMarkNothing()
    {
        m_device->answer = -1;
        QCOMPARE(RecordSearchWorker::searchMonth("NVR-M", 1, 2024, 3), qint64(-1));
        m_device->answer = "1";
        QCOMPARE(RecordSearchWorker::searchMonth("NVR-M", 1, 2024, 3), qint64(-1));
        QCOMPARE(RecordSearchWorker::searchMonth("nobody", 1, 2024, 3), qint64(-1));
        RecordSearchWorker worker;
        QSignalSpy found(&worker, &RecordSearchWorker::sig_deviceplayback_search_by_month);
        worker.slot_deviceplayback_search_by_month(QDate(2024, 3, 1), "NVR-M", 1);
        QCOMPARE(found.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMonthDays)
#include "tst_monthdays.moc"
