// A new user's session, from the login dialog to the main window with the client's own
// services, against a simulated camera and a simulated recorder: two live panes, device playback of a
// recorder channel, back to live view, then the camera's remote configuration with its
// Encoding, Image and Privacy masks pages, each with its live preview; twice over.
//
// Made to run in a Release build with glibc's heap checks and under valgrind as well
// (scripts/media-check.sh): every wait is on a condition, with bounds generous enough
// for a process that runs twenty times slower than usual.
#include "ClientDb.h"
#include "ConfigFiles.h"
#include "DeviceConfig.h"
#include "DevicePlayback.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "Login.h"
#include "MainDlg.h"
#include "MulitWindow.h"
#include "PlaySdk.h"
#include "PlayWidget.h"
#include "Preview.h"
#include "RegistryFixture.h"
#include "ShellFixture.h"
#include "TreeModel.h"
#include "TreeView.h"
#include "VideoWindow.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Bounds for a slow process (valgrind), not expectations.
constexpr int kOnlineMs = 300000;
constexpr int kPicturesMs = 300000;

qint64 shownOnPort(int port)
{
    orvex::playsdk::PortCounters counters;
    return port >= 0 && orvex::playsdk::portCounters(port, &counters) ? counters.picturesShown : -1;
}

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A port that shows new pictures: `more` pictures after the ones shown so far.
bool showsPictures(const std::function<int()> &port, int more, int timeoutMs)
{
    qint64 from = -1;
    return waitFor(
        [&] {
            const qint64 shown = shownOnPort(port());
            if (shown < 0)
                return false;
            if (from < 0)
                from = shown;
            return shown >= from + more;
        },
        timeoutMs);
}

bool treeOnline(const QString &serial)
{
    const auto *node = static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(g_treeModel->findDeviceIndex(serial)));
    return node && node->deviceInfo.isOnline;
}

// Walks the camera dialog through its video pages while it runs modally; an empty text
// when every page came up with moving pictures in its preview.
QString walkCameraDialog()
{
    DeviceConfig *dialog = nullptr;
    if (!waitFor([&] { return (dialog = qobject_cast<DeviceConfig *>(QApplication::activeModalWidget())); },
                 30000))
        return QStringLiteral("no camera dialog");
    QString failure;
    auto *tree = dialog->findChild<QTreeWidget *>();
    auto *stack = dialog->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    for (const char *page : {"EncodeSetting", "VideoSetting", "PrivacyZones"}) {
        QTreeWidgetItem *item = tree ? dialog->itemOfPage(QLatin1String(page)) : nullptr;
        if (!item || !stack) {
            failure = QStringLiteral("no page %1").arg(QLatin1String(page));
            break;
        }
        emit tree->itemClicked(item, 0);
        if (!waitFor([&] { return stack->currentWidget()->objectName() == QLatin1String(page); }, 30000)) {
            failure = QStringLiteral("page %1 not shown").arg(QLatin1String(page));
            break;
        }
        // Every preview the page shows plays.
        const auto previews = stack->currentWidget()->findChildren<PlayWidget *>();
        int visible = 0;
        for (PlayWidget *preview : previews) {
            if (!preview->isVisible())
                continue;
            ++visible;
            if (!showsPictures([preview] { return preview->port(); }, 3, kPicturesMs)) {
                failure = QStringLiteral("no pictures in a preview of %1").arg(QLatin1String(page));
                break;
            }
        }
        if (failure.isEmpty() && visible == 0)
            failure = QStringLiteral("no preview on %1").arg(QLatin1String(page));
        if (failure.isEmpty())
            qInfo("%s: %d preview(s) playing", page, visible);
        if (!failure.isEmpty())
            break;
    }
    dialog->reject();
    return failure;
}

} // namespace

class TestSessionEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFolder> m_folder;
    std::unique_ptr<DeviceSim> m_camera;
    std::unique_ptr<DeviceSim> m_recorder;

private slots:
    void initTestCase()
    {
        m_folder = std::make_unique<ShellFolder>();
        QVERIFY(ensureDefaultAdmin());
        DeviceSim::Options camera;
        camera.rtspPort = 0;
        m_camera = std::make_unique<DeviceSim>(camera);
        QVERIFY(m_camera->start(60000));
        DeviceSim::Options recorder = camera;
        recorder.profile = QStringLiteral("nvr");
        m_recorder = std::make_unique<DeviceSim>(recorder);
        QVERIFY(m_recorder->start(60000));
        // Recordings all of today on the recorder's first channel, whatever its time zone.
        const QDate today = QDate::currentDate();
        const qint64 from = QDateTime(today.addDays(-1), QTime(0, 0)).toSecsSinceEpoch();
        const qint64 to = QDateTime(today.addDays(2), QTime(0, 0)).toSecsSinceEpoch();
        QVERIFY(m_recorder->setStore(QStringLiteral("frmVideoRecordsQuery"),
                                     QJsonObject{{"Records", QJsonArray{QJsonArray{1, from, to}}}}, 1));

        // The devices as the user added them.
        ClientDb::open();
        const int group = RegistryFixture::insertGroup(QStringLiteral("Default"));
        QVERIFY(ClientDb::insertDevice(group, RegistryFixture::storedRecord(QStringLiteral("CAMSIM"), m_camera.get())));
        QVERIFY(ClientDb::insertDevice(group, RegistryFixture::storedRecord(QStringLiteral("NVRSIM"), m_recorder.get())));
        // No LAN search: nothing leaves the loopback interface.
        Preview::setFirstSearchEnabled(false);
    }

    void cleanupTestCase()
    {
        deleteTopLevels();
        m_camera.reset();
        m_recorder.reset();
        ClientDb::close();
        m_folder.reset();
    }

    void liveDevicePlaybackAndCameraConfiguration()
    {
        // Logged in as the administrator the first start made.
        auto *login = new Login;
        login->show();
        part<QComboBox>(login, "comboBox_username")->setCurrentText(QStringLiteral("admin"));
        part<QLineEdit>(login, "edit_password")->setText(defaultAdminPassword());
        QTest::mouseClick(part<QPushButton>(login, "btn_login"), Qt::LeftButton);
        MainDlg *main = topLevel<MainDlg>();
        QVERIFY(main);
        QCOMPARE(g_loginMode.load(), int(LoginModeLocal));
        main->resize(1280, 800);
        auto *live = main->findChild<Preview *>();
        auto *playback = main->findChild<DevicePlayback *>();
        QVERIFY(live && playback);
        QTRY_VERIFY_WITH_TIMEOUT(treeOnline("CAMSIM") && treeOnline("NVRSIM"), kOnlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(g_treeModel->rowCount(g_treeModel->findDeviceIndex("NVRSIM")) > 0, kOnlineMs);

        for (int round = 1; round <= 2; ++round) {
            const QString where = QStringLiteral("round %1").arg(round);
            // Two live panes: the camera and the recorder's first channel.
            if (live->openChannels().size() < 2) {
                live->grid()->selectWindow(0);
                live->slot_doubleClicked(findTreeIndex("CAMSIM", 1));
                live->grid()->selectWindow(1);
                live->slot_doubleClicked(findTreeIndex("NVRSIM", 1));
            }
            QTRY_COMPARE_WITH_TIMEOUT(live->openChannels().size(), 2, kOnlineMs);
            for (int pane : live->openChannels())
                QVERIFY2(showsPictures([&] { return live->grid()->window(pane)->port(); }, 10, kPicturesMs),
                         qPrintable(where));

            qInfo("round %d: two live panes playing", round);

            // Device playback of the recorder's first channel.
            QTest::mouseClick(main->findChild<QPushButton *>("btn_device_playback"), Qt::LeftButton);
            QTRY_VERIFY(playback->isVisible());
            const QModelIndex channel = findTreeIndex("NVRSIM", 1);
            QVERIFY(channel.isValid());
            playback->setCurrentNode(channel);
            playback->slot_doubleClicked(channel);
            QTRY_VERIFY_WITH_TIMEOUT(!playback->paneOfChannel().isEmpty(), kOnlineMs);
            const int played = playback->paneOfChannel().first();
            QVERIFY2(showsPictures([&] { return playback->grid()->window(played)->port(); }, 10, kPicturesMs),
                     qPrintable(where));

            qInfo("round %d: device playback playing", round);

            // Back to live view: the panes play on.
            QTest::mouseClick(main->findChild<QPushButton *>("btn_preview"), Qt::LeftButton);
            QTRY_VERIFY(live->isVisible());
            QCOMPARE(live->openChannels().size(), 2);
            for (int pane : live->openChannels())
                QVERIFY2(showsPictures([&] { return live->grid()->window(pane)->port(); }, 10, kPicturesMs),
                         qPrintable(where));

            // The camera's remote configuration from its pane, modal until closed.
            VideoWindow *cameraPane = live->grid()->window(live->openChannels().value("CAMSIM-1"));
            live->slot_click_window(QStringLiteral("CAMSIM"), 1);
            QString failure = QStringLiteral("the dialog never ran");
            QTimer::singleShot(0, [&failure] { failure = walkCameraDialog(); });
            cameraPane->slot_config();
            QVERIFY2(failure.isEmpty(), qPrintable(where + QStringLiteral(": ") + failure));
            QTRY_VERIFY(!QApplication::activeModalWidget());
        }
        deleteTopLevels();
    }
};

QTEST_MAIN(TestSessionEndToEnd)
#include "tst_session_e2e.moc"
