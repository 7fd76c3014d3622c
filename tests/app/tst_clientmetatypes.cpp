#include "ClientMetaTypes.h"

#include <QMetaType>
#include <QtTest>

// Start-up registers the records that cross threads under the names queued
// string-form connections look up; a missing one makes such a signal fail at run time.
class TestClientMetaTypes : public QObject
{
    Q_OBJECT
private slots:
    void namesAreRegistered_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("search result") << QByteArray("OrvexClient_SearchDeviceInfo");
        QTest::newRow("device list") << QByteArray("QList<DeviceInfo>");
        QTest::newRow("device") << QByteArray("DeviceInfo");
        QTest::newRow("record spans") << QByteArray("QList<OrvexClient_SearchRecord_Param>");
    }

    void namesAreRegistered()
    {
        QFETCH(QByteArray, name);
        registerClientMetaTypes();
        const int id = QMetaType::type(name.constData());
        QVERIFY2(id != QMetaType::UnknownType, name.constData());
        // Constructible by id, as a queued connection does.
        void *value = QMetaType::create(id);
        QVERIFY(value);
        QMetaType::destroy(id, value);
    }
};

QTEST_GUILESS_MAIN(TestClientMetaTypes)
#include "tst_clientmetatypes.moc"
