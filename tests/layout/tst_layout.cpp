// Every window the screenshot tool opens, at the main window's default size and on a
// 1920x1080 screen: each visible text shows whole and no child reaches outside its parent.
// One table of windows (the tool's modes), run by area so that each CTest entry stays short.
#include "LayoutCheck.h"
#include "Screenshot.h"

#include "Translate.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLayout>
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
    void batchDialogFieldsLineUp();
    void recorderSideMenuSitsAlikeOnEveryTab();
    void recorderSaveEndsWhereThePageRuleEnds_data();
    void recorderSaveEndsWhereThePageRuleEnds();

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

namespace {

// Runs a mode and hands its first window to look().
bool inWindow(const QString &mode, const std::function<void(QWidget *)> &look)
{
    bool looked = false;
    shot::setCapture([&](QWidget *window, const QString &, const QPixmap &) {
        if (!looked)
            look(window);
        looked = true;
        return true;
    });
    return shot::modes().at(mode).run() && looked;
}

// The first visible widget of that name and type in the window, or none.
template <class W>
W *shown(QWidget *window, const QString &name)
{
    for (W *w : window->findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QRect inWindowCoordinates(const QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

bool areaIs(const char *area)
{
    return QLatin1String(ORVEX_LAYOUT_AREA) == QLatin1String(area);
}

} // namespace

// The upload and the download row of the batch dialog: fields and buttons one below the
// other, whatever the widths of the two captions.
void tst_layout::batchDialogFieldsLineUp()
{
    if (!areaIs("manage"))
        QSKIP("the batch dialog is in the manage area");
    QStringList columns;
    QVERIFY(inWindow(QStringLiteral("batchoperation"), [&](QWidget *window) {
        for (const auto &pair : {std::make_pair("edit_upload_file", "edit_download_file"),
                                 std::make_pair("btn_upload_browse", "btn_download_browse"),
                                 std::make_pair("btn_upload", "btn_download")}) {
            const QWidget *upper = shown<QWidget>(window, QLatin1String(pair.first));
            const QWidget *lower = shown<QWidget>(window, QLatin1String(pair.second));
            if (!upper || !lower)
                columns << QStringLiteral("%1 or %2 not shown").arg(pair.first, pair.second);
            else if (inWindowCoordinates(upper).x() != inWindowCoordinates(lower).x())
                columns << QStringLiteral("%1 at x %2, %3 at x %4")
                               .arg(pair.first)
                               .arg(inWindowCoordinates(upper).x())
                               .arg(pair.second)
                               .arg(inWindowCoordinates(lower).x());
        }
    }));
    QVERIFY2(columns.isEmpty(), qPrintable(columns.join(QStringLiteral("; "))));
}

// The recorder dialog's side menu starts at the same x under every main tab.
void tst_layout::recorderSideMenuSitsAlikeOnEveryTab()
{
    if (!areaIs("recorder"))
        QSKIP("run once, in the recorder area");
    const QStringList containers{"w_routine", "w_channel", "w_network", "w_system", "w_peripheral"};
    QMap<QString, int> xOfMode;
    for (const QString &mode : {"nvr-datetime", "nvrconfig-display", "nvr-network", "nvr-system", "nvr-storage"}) {
        QVERIFY2(inWindow(mode, [&](QWidget *window) {
                     for (const QString &name : containers) {
                         const QWidget *menu = shown<QWidget>(window, name);
                         if (!menu || !menu->layout() || menu->layout()->count() == 0)
                             continue;
                         const QWidget *first = menu->layout()->itemAt(0)->widget();
                         if (first && first->isVisible())
                             xOfMode.insert(mode, inWindowCoordinates(first).x());
                     }
                 }),
                 qPrintable(mode));
        QVERIFY2(xOfMode.contains(mode), qPrintable(mode + QStringLiteral(": no side menu shown")));
    }
    const int x = xOfMode.first();
    for (auto it = xOfMode.cbegin(); it != xOfMode.cend(); ++it)
        QVERIFY2(it.value() == x, qPrintable(QStringLiteral("%1: side menu at x %2, %3 at x %4")
                                                 .arg(it.key())
                                                 .arg(it.value())
                                                 .arg(xOfMode.firstKey())
                                                 .arg(x)));
}

// Save sits at the right end of the rule that closes a recorder page's form, on every page.
// `field`: where the form is narrower than the page, a field whose right edge the rule and
// Save end at, not the dialog's far right.
void tst_layout::recorderSaveEndsWhereThePageRuleEnds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("field");
    if (!areaIs("recorder")) {
        QTest::newRow("none") << QString() << QString();
        return;
    }
    for (const char *mode : {"nvr-datetime", "nvr-reboot", "nvr-network", "nvr-storage", "nvr-disk", "nvrconfig-stream",
                             "nvrconfig-display"})
        QTest::newRow(mode) << QString::fromLatin1(mode) << QString();
    QTest::newRow("nvrconfig (device)") << QStringLiteral("nvrconfig") << QStringLiteral("edit_name");
}

void tst_layout::recorderSaveEndsWhereThePageRuleEnds()
{
    QFETCH(QString, mode);
    QFETCH(QString, field);
    if (mode.isEmpty())
        QSKIP("run once, in the recorder area");
    QRect save;
    QRect rule;
    QRect fieldRect;
    QVERIFY(inWindow(mode, [&](QWidget *window) {
        const QWidget *button = shown<QAbstractButton>(window, QStringLiteral("btn_save"));
        if (!button)
            return;
        save = inWindowCoordinates(button);
        if (const QWidget *edit = field.isEmpty() ? nullptr : shown<QWidget>(window, field))
            fieldRect = inWindowCoordinates(edit);
        // The rule is the horizontal line of the page that holds Save.
        for (const QFrame *frame : button->parentWidget()->parentWidget()->findChildren<QFrame *>()) {
            if (frame->isVisible() && frame->frameShape() == QFrame::HLine)
                rule = inWindowCoordinates(frame);
        }
    }));
    QVERIFY2(save.isValid(), "Save not shown");
    QVERIFY2(rule.isValid(), "no rule above Save");
    QVERIFY2(save.top() > rule.bottom(), "Save is not below the rule");
    QCOMPARE(save.right(), rule.right());
    if (!field.isEmpty()) {
        QVERIFY2(fieldRect.isValid(), qPrintable(field + QStringLiteral(" not shown")));
        QCOMPARE(save.right(), fieldRect.right());
    }
}

QTEST_MAIN(tst_layout)
#include "tst_layout.moc"
