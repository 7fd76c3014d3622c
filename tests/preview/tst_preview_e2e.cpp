// The preview page end to end: a program folder whose database lists a simulated camera
// and a simulated 8-channel recorder, the real registry logging both in and polling
// them, the shared tree showing both online; four channels opened from the tree show
// moving pictures in four panes, and a new page on the same folder (the next start)
// reopens them in the same panes.
#include "ClientDb.h"
#include "DevicePolling.h"
#include "DeviceRegistry.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "PlaySdk.h"
#include "Preview.h"
#include "RegistryFixture.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "TreeView.h"
#include "VideoWindow.h"

#include <QtTest>

namespace {

qint64 shown(const VideoWindow *pane)
{
    orvex::playsdk::PortCounters c;
    return orvex::playsdk::portCounters(pane->port(), &c) ? c.picturesShown : -1;
}

QImage picture(VideoWindow *pane)
{
    return pane->videoWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int differing(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 4; y < a.height(); y += 8)
        for (int x = 4; x < a.width(); x += 8)
            n += qAbs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y))) > 16 ? 1 : 0;
    return n;
}

bool treeOnline(const QString &serial)
{
    const auto *node = static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(g_treeModel->findDeviceIndex(serial)));
    return node && node->deviceInfo.isOnline;
}

void onStatus(QString serial, int)
{
    QMetaObject::invokeMethod(qApp, [serial] { notifyTreeChange(0, serial); }, Qt::QueuedConnection);
}

} // namespace

class TestPreviewEndToEnd : public QObject
{
    Q_OBJECT

    RegistryFixture fx;
    std::unique_ptr<DeviceSim> m_ipc;
    std::unique_ptr<DeviceSim> m_nvr;

    std::unique_ptr<Preview> makePage()
    {
        auto page = std::make_unique<Preview>();
        page->resize(1280, 800);
        page->show();
        return page;
    }

    // The four panes play and their pictures change.
    void verifyMoving(Preview *page, const QMap<QString, int> &expected)
    {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            VideoWindow *pane = page->grid()->window(it.value());
            QTRY_VERIFY_WITH_TIMEOUT(pane->isPlaying(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= 10, 20000);
            const QImage first = picture(pane);
            const qint64 before = shown(pane);
            QTRY_VERIFY_WITH_TIMEOUT(shown(pane) >= before + 10, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(differing(first, picture(pane)) > 20, 8000);
        }
    }

private slots:
    void initTestCase()
    {
        Mavo_RTSPClient_Init(1);
        fx.setUp(LoginModeLocal);
        DeviceSim::Options ipc;
        ipc.address = QStringLiteral("127.0.0.%1").arg(20 + QRandomGenerator::global()->bounded(100));
        ipc.rtspPort = 0;
        m_ipc = std::make_unique<DeviceSim>(ipc);
        QVERIFY(m_ipc->start());
        DeviceSim::Options nvr = ipc;
        nvr.profile = QStringLiteral("nvr");
        nvr.address = QStringLiteral("127.0.0.%1").arg(130 + QRandomGenerator::global()->bounded(100));
        m_nvr = std::make_unique<DeviceSim>(nvr);
        QVERIFY(m_nvr->start());
        const int group = RegistryFixture::insertGroup(QStringLiteral("Default"));
        QVERIFY(ClientDb::insertDevice(group, RegistryFixture::storedRecord(QStringLiteral("CAMSIM"), m_ipc.get())));
        QVERIFY(ClientDb::insertDevice(group, RegistryFixture::storedRecord(QStringLiteral("NVRSIM"), m_nvr.get())));
        DeviceRegistry::setStatusCallback(&onStatus);
        initTreeModel(DeviceRegistry::instance()->groupInfoList());
        StreamManager::init();
    }

    void cleanupTestCase()
    {
        StreamManager::uninit();
        fx.tearDown();
        stopSearchThread();
        m_ipc.reset();
        m_nvr.reset();
    }

    void openFourAndRestoreThem()
    {
        QMap<QString, int> opened;
        {
            auto page = makePage();
            QTRY_VERIFY_WITH_TIMEOUT(treeOnline("CAMSIM") && treeOnline("NVRSIM"), 30000);
            // The recorder's eight channels are in the tree.
            QTRY_COMPARE_WITH_TIMEOUT(g_treeModel->rowCount(g_treeModel->findDeviceIndex("NVRSIM")), 8, 10000);
            page->tree()->expandAll();
            page->grid()->selectWindow(0);
            emit page->tree()->doubleClicked(findTreeIndex("CAMSIM", 1));
            for (int ch : {1, 3, 4})
                emit page->tree()->doubleClicked(findTreeIndex("NVRSIM", ch));
            QTRY_COMPARE_WITH_TIMEOUT(page->openChannels().size(), 4, 30000);
            opened = page->openChannels();
            QCOMPARE(opened.keys(), (QStringList{"CAMSIM-1", "NVRSIM-1", "NVRSIM-3", "NVRSIM-4"}));
            verifyMoving(page.get(), opened);
            // The tree marks what shows.
            QVERIFY(static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(findTreeIndex("CAMSIM", 1)))->previewing);
            QVERIFY(static_cast<TREE_PARSE_Channel *>(TreeModel::nodeOf(findTreeIndex("NVRSIM", 3)))->previewing);
            for (auto it = opened.cbegin(); it != opened.cend(); ++it)
                QCOMPARE(ClientDb::configValue("Preview", it.key()), QString::number(it.value()));
        }
        // The page went with its channels open: the next start reopens them where they were.
        auto page = makePage();
        QTRY_COMPARE_WITH_TIMEOUT(page->openChannels(), opened, Preview::kRestoreDelayMs + 30000);
        verifyMoving(page.get(), opened);
    }
};

QTEST_MAIN(TestPreviewEndToEnd)
#include "tst_preview_e2e.moc"
