// The month search of the device-playback page: the device's day mask (bit 0 the 1st)
// as the worker reads it and as the days the calendar marks, at the ends of months of
// 28 to 31 days.
#include "NullDevice.h"
#include "PlaybackChannel.h"
#include "RecordSearchWorker.h"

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
