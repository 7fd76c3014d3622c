// Every window the screenshot tool opens, at the main window's default size and on a
// 1920x1080 screen: each visible text shows whole and no child reaches outside its parent.
// One table of windows (the tool's modes), run by area so that each CTest entry stays short.
#include "LayoutCheck.h"
#include "Screenshot.h"

#include "Translate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class tst_layout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyWindowIsInATestedArea();
    void windowShowsItsTextsWhole_data();
    void windowShowsItsTextsWhole();
    void pageShowsItsOwnCaption_data();
    void pageShowsItsOwnCaption();

private:
    QTemporaryDir m_folder;
};

void tst_layout::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(shot::prepareProgram(qEnvironmentVariable("ORVEX_PROGRAM_DIR"), m_folder.path()));
}

void tst_layout::cleanupTestCase()
{
    shot::finishProgram();
}

void tst_layout::everyWindowIsInATestedArea()
{
    const QStringList areas = QStringLiteral(ORVEX_LAYOUT_AREAS).split(QLatin1Char(','));
    for (const auto &m : shot::modes())
        QVERIFY2(areas.contains(m.second.area), qPrintable(m.first + QStringLiteral(" is in an untested area")));
}

void tst_layout::windowShowsItsTextsWhole_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QSize>("screen");
    const QString area = QStringLiteral(ORVEX_LAYOUT_AREA);
    // One screen size only when the environment names it: each size of an area is a test
    // entry of its own, so that no entry runs long on a busy machine.
    const QByteArray only = qgetenv("ORVEX_LAYOUT_SCREEN");
    const bool atDefault = only.isEmpty() || only == "default";
    const bool atFullHd = only.isEmpty() || only == "1920x1080";
    // "i/n": only every n-th window of the area from the i-th on, for an area whose
    // windows each take long (live video).
    const QList<QByteArray> shard = qgetenv("ORVEX_LAYOUT_SHARD").split('/');
    const int shardIndex = shard.size() == 2 ? shard[0].toInt() : 0;
    const int shardCount = shard.size() == 2 ? qMax(1, shard[1].toInt()) : 1;
    int index = 0;
    for (const auto &m : shot::modes()) {
        if (m.second.area != area || index++ % shardCount != shardIndex)
            continue;
        if (atDefault)
            QTest::newRow(qPrintable(m.first + QStringLiteral("@default"))) << m.first << QSize();
        if (atFullHd)
            QTest::newRow(qPrintable(m.first + QStringLiteral("@1920x1080"))) << m.first << QSize(1920, 1080);
    }
}

void tst_layout::windowShowsItsTextsWhole()
{
    QFETCH(QString, mode);
    QFETCH(QSize, screen);
    QStringList faults;
    int windows = 0;
    shot::setScreenSize(screen);
    shot::setCapture([&](QWidget *window, const QString &, const QPixmap &) {
        ++windows;
        faults << LayoutCheck::faults(window);
        return true;
    });
    const bool ran = shot::modes().at(mode).run();
    shot::setScreenSize(QSize());
    QVERIFY2(ran && windows > 0, "the window did not come up");
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("\n  ") + faults.join(QStringLiteral("\n  "))));
}

// Pages built from a sibling's form keep captions of their own; values read as on the
// sibling device's page.
void tst_layout::pageShowsItsOwnCaption_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    const struct {
        const char *mode, *widget, *key;
    } rows[] = {
        {"ipc-humandetect", "chx_enable", "DeviceConfig.HumanEnable"},
        {"ipc-motiondetect", "chx_enable", "DeviceConfig.MotionEnable"},
        {"ipc-privacy", "chx_enable", "DeviceConfig.PrivacyEnable"},
        {"ipc-netstatus", "groupBox_network", "DeviceConfig.NetStatus"},
        {"adddevice", "label_video_port", "Device.HttpPort"},
        // The recorder's stream type names what a stream carries, in the camera's words.
        {"nvrconfig-stream", "cbx_stream_sub", "DeviceConfig.EncodeVideo"},
    };
    int added = 0;
    for (const auto &r : rows) {
        const auto mode = shot::modes().find(QString::fromLatin1(r.mode));
        QVERIFY(mode != shot::modes().end());
        if (mode->second.area == QLatin1String(ORVEX_LAYOUT_AREA)) {
            QTest::newRow(r.mode) << mode->first << QString::fromLatin1(r.widget) << QString::fromLatin1(r.key);
            ++added;
        }
    }
    if (added == 0)
        QTest::newRow("none") << QString() << QString() << QString();
}

void tst_layout::pageShowsItsOwnCaption()
{
    QFETCH(QString, mode);
    QFETCH(QString, widget);
    QFETCH(QString, key);
    if (mode.isEmpty())
        QSKIP("no such page in this area");
    QString shown;
    shot::setCapture([&](QWidget *window, const QString &, const QPixmap &) {
        for (QWidget *w : window->findChildren<QWidget *>(widget)) {
            if (!w->isVisible())
                continue;
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                shown = button->text();
            else if (auto *box = qobject_cast<QGroupBox *>(w))
                shown = box->title();
            else if (auto *label = qobject_cast<QLabel *>(w))
                shown = label->text();
            else if (auto *combo = qobject_cast<QComboBox *>(w))
                shown = combo->currentText();
        }
        return true;
    });
    QVERIFY(shot::modes().at(mode).run());
    QCOMPARE(shown, translate(key));
}

QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
