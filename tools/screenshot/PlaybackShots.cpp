// The playback pages with a day of recordings on the time line and video in the panes:
// the device-playback page against a simulated recorder that serves its recordings over
// RTSP, the local-playback page against recordings the engine's recording channel
// writes while the mode runs; and the longest messages a device backup ends with.
#include "Screenshot.h"

#include "BackupWriter.h"
#include "DevicePlayback.h"
#include "Hint.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "RecordSearchWorker.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "VideoWindow.h"

#include "ClientDb.h"
#include "FakeClock.h"
#include "LocalPlayback.h"
#include "StorageCh.h"
#include "StorageManage.h"
#include "TempProgramDir.h"
#include "TimeBar.h"

#include "ChannelFeed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>

using namespace shot;

namespace {

std::shared_ptr<DeviceBase> &playbackRecorder()
{
    static std::shared_ptr<DeviceBase> device;
    return device;
}

std::shared_ptr<DeviceBase> findPlaybackRecorder(const QString &serial)
{
    const std::shared_ptr<DeviceBase> &device = playbackRecorder();
    return device && device->serialNumber() == serial ? device : nullptr;
}

GroupInfo recorderGroup(const QString &serial, const QStringList &names)
{
    DeviceInfo info;
    info.serialNumber = serial;
    info.deviceName = QStringLiteral("Store NVR");
    info.deviceType = 2;
    info.protocolType = QStringLiteral("R6H");
    info.isOnline = true;
    for (int ch = 1; ch <= names.size(); ++ch)
        info.channels.append(ChannelInfo{ch, names.at(ch - 1), QString()});
    GroupInfo group;
    group.groupName = QStringLiteral("Default");
    group.groupID = 1;
    group.devices = {info};
    return group;
}

// A day of recordings in the device's own time: ordinary through the night, motion and
// alarms in the morning, an intelligent event in the afternoon.
QJsonArray dayOfRecords(const QDate &day, int offset, int ch)
{
    auto at = [&](int h, int m) { return QDateTime(day, QTime(h, m)).toSecsSinceEpoch() + offset; };
    return QJsonArray{QJsonArray{1, at(0, 0), at(6, 30)},     QJsonArray{2, at(7, 10 + ch), at(8, 40)},
                      QJsonArray{1, at(9, 0), at(11, 45)},    QJsonArray{4, at(12, 5 * ch), at(12, 40)},
                      QJsonArray{1, at(13, 0), at(16, 0)},    QJsonArray{16, at(16, 20), at(17, 0 + 5 * ch)},
                      QJsonArray{1, at(18, 0), at(22, 30)}};
}

// The page with four channels playing; with `emptyDay`, the operator then selects the
// second pane and asks for a day its channel holds nothing for.
bool devicePlaybackPage(const QString &mode, bool emptyDay)
{
    g_loginMode = LoginModeLocal;
    Mavo_RTSPClient_Init(1);
    DeviceSim::Options options;
    options.profile = QStringLiteral("nvr");
    options.address = QStringLiteral("127.0.0.1");
    options.rtspPort = 0;
    DeviceSim recorder(options);
    if (!recorder.start()) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return false;
    }
    LoginParam login;
    login.ip = recorder.address();
    login.port = recorder.httpPort();
    login.userName = options.user;
    login.passWord = options.password;
    auto device = DeviceR6H::login(login);
    if (!device)
        return false;
    playbackRecorder() = device;
    device->setOnline(true);
    const QDate today = QDate::currentDate();
    for (int ch = 1; ch <= 4; ++ch)
        recorder.setStore(QStringLiteral("frmVideoRecordsQuery"),
                          QJsonObject{{"Records", dayOfRecords(today, device->timeOffset(), ch)}}, ch);
    StreamManager::setDeviceLookup(&findPlaybackRecorder);
    RecordSearchWorker::setDeviceLookup(&findPlaybackRecorder);
    StreamManager::init();
    initTreeModel({recorderGroup(device->serialNumber(), {"Gate", "Lobby", "Car park", "Store room"})});

    bool ok = false;
    {
        DevicePlayback page;
        page.setGeometry(QRect(QPoint(0, 0), mainSize()));
        ok = save(&page, mode, false, [&] {
            for (int ch = 1; ch <= 4; ++ch) {
                const QModelIndex index = findTreeIndex(device->serialNumber(), ch);
                page.setCurrentNode(index);
                page.slot_doubleClicked(index);
                for (int i = 0; i < 50 && !page.paneOfChannel().contains(
                                             device->serialNumber() + QStringLiteral("-%1").arg(ch));
                     ++i)
                    settle(100);
            }
            if (emptyDay) {
                page.grid()->selectWindow(1);
                emit page.grid()->sig_click_window(device->serialNumber(), 2);
                page.slot_clicked_date(today.addDays(-3));
                for (int i = 0; i < 50 && !page.noRecordingsNotice()->isVisible(); ++i)
                    settle(100);
                settle(1000);
                return;
            }
            // The first channel selected: its day on the time line, its marker moving.
            page.grid()->selectWindow(0);
            emit page.grid()->sig_click_window(device->serialNumber(), 1);
            settle(3000);
        });
        page.closeAllPlayback();
    }
    settle(300);
    StreamManager::uninit();
    RecordSearchWorker::setDeviceLookup(nullptr);
    StreamManager::setDeviceLookup(nullptr);
    playbackRecorder().reset();
    return ok;
}

// Records from..to on a channel through the engine's recording channel: a key frame
// every step seconds of the fake clock and a picture every few seconds between, so that
// hours of recording take a moment. A camera silent for longer than the engine's stall
// ends its file at each silence, which would leave a file of one picture per key frame.
bool recordLocally(FakeClock &clock, const ChannelFeed &feed, const QString &root, const QString &serial, int channel,
                   const QDateTime &from, const QDateTime &to, int step)
{
    constexpr int kGapSeconds = 3;
    static_assert(kGapSeconds < StorageCh::kStallSeconds, "pictures closer than a stall");
    // Frames sent before the writer is waited for: fewer than the queue holds.
    constexpr int kFramesPerWait = 16;
    clock.setNow(from);
    StorageCh ch(serial, channel);
    StrategyInfo info;
    info.fileDuration = 86400;
    ch.setStrategyInfo(info);
    ch.setRootPath(root);
    if (!ch.start())
        return false;
    qint64 sent = 0;
    qint64 sinceKey = step;
    const qint64 handledBefore = ch.handledFrames();
    while (clock.now() <= to) {
        const bool key = sinceKey >= step;
        if (key)
            sinceKey = 0;
        if (!RecTest::deliver(serial, channel, feed.video(key)))
            return false;
        ++sent;
        if (sent % kFramesPerWait == 0) {
            for (int i = 0; i < 5000 && ch.handledFrames() - handledBefore < sent; ++i)
                QThread::msleep(1);
        }
        clock.advance(qint64(kGapSeconds) * 1000);
        sinceKey += kGapSeconds;
    }
    for (int i = 0; i < 5000 && ch.handledFrames() - handledBefore < sent; ++i)
        QThread::msleep(1);
    ch.stop();
    return true;
}

// Records in a program folder of its own, whose database it opens and closes.
bool localPlaybackInOwnFolder()
{
    g_loginMode = LoginModeLocal;
    ChannelFeed feed;
    if (!feed.valid()) {
        fprintf(stderr, "ffmpeg made no test clip\n");
        return false;
    }
    const QString shipped = QDir::currentPath();
    TempProgramDir program;
    // The page draws its pictures (tree, buttons) from the program folder, as the client
    // does: the shipped ones, not none.
    QFile::link(shipped + QStringLiteral("/Resources"), program.filePath(QStringLiteral("Resources")));
    ClientDb::open();
    QTemporaryDir disks;
    const QString root = disks.filePath(QStringLiteral("d")) + QLatin1Char('/');
    QDir().mkpath(root);
    RecTest::Sources sources;
    FakeDriveSource drives;
    drives.setFree(root, 100 * kGB);
    const QString serial = QStringLiteral("NVR-LOCAL");
    RecTest::addDevice(serial, QStringLiteral("192.168.1.20"), 2);
    StorageManage *engine = StorageManage::instance();
    StrategyInfo strategy;
    strategy.name = QStringLiteral("Day");
    strategy.DiskPartition = root;
    engine->addStrategy(strategy);
    const QDate today = QDate::currentDate();
    bool recorded = true;
    {
        ScopedFakeClock scoped(QDateTime(today, QTime(0, 0)));
        for (int ch = 1; ch <= 2; ++ch) {
            engine->addChannel(QStringLiteral("Day"), serial, ch);
            const QList<QPair<QTime, QTime>> spans{{QTime(0, 0), QTime(5, 40)},   {QTime(6, 10), QTime(9, 30)},
                                                   {QTime(10, 0), QTime(13, 20)}, {QTime(14, 0), QTime(17, 45)},
                                                   {QTime(18, 30), QTime(21, 50)}};
            for (const auto &span : spans)
                recorded = recorded && recordLocally(scoped.clock(), feed, root, serial, ch, QDateTime(today, span.first),
                                                     QDateTime(today, span.second), 120);
            // An earlier day of the month as well, for the calendar.
            if (today.day() > 3)
                recorded = recorded && recordLocally(scoped.clock(), feed, root, serial, ch,
                                                     QDateTime(today.addDays(-3), QTime(8, 0)),
                                                     QDateTime(today.addDays(-3), QTime(9, 0)), 300);
        }
    }
    if (!recorded)
        return false;
    initTreeModel({recorderGroup(serial, {"Gate", "Lobby", "Car park", "Store room"})});

    bool ok = false;
    {
        LocalPlayback page;
        page.setGeometry(QRect(QPoint(0, 0), mainSize()));
        ok = save(&page, QStringLiteral("localplayback"), false, [&] {
            page.slot_doubleClicked(findTreeIndex(serial, 2));
            page.slot_doubleClicked(findTreeIndex(serial, 1));
            settle(2500);
        });
        page.closeAllPlayback();
    }
    StorageManage::destroyInstance();
    ClientDb::close();
    return ok;
}

bool localPlaybackPage()
{
    const bool ok = localPlaybackInOwnFolder();
    // The modes after this one find the tool's own database open again, whichever way
    // this one ended.
    ClientDb::close();
    ClientDb::open();
    return ok;
}

// A backup's end message as the page shows it.
bool backupMessage(const QString &mode, const BackupWriter::Tally &tally)
{
    auto *hint = new Hint(nullptr, false);
    hint->setText(BackupWriter::endText(
        tally, QDir::toNativeSeparators(QStringLiteral("/home/operator/.local/share/OrvexClient/record/"
                                                       "NVR20240305C3D4/ch1/20240305081500"))));
    return save(hint, mode);
}

const ShotModes playbackModes{QStringLiteral("playback"), {
    {QStringLiteral("deviceplayback"), [] { return devicePlaybackPage(QStringLiteral("deviceplayback"), false); }},
    {QStringLiteral("deviceplayback-noday"),
     [] { return devicePlaybackPage(QStringLiteral("deviceplayback-noday"), true); }},
    {QStringLiteral("localplayback"), [] { return localPlaybackPage(); }},
    {QStringLiteral("backup-incomplete"),
     [] {
         BackupWriter::Tally tally;
         tally.pictures = 179980;
         tally.lost = 8;
         tally.lostOnTheWay = 12;
         tally.secondsNotSent = 10;
         return backupMessage(QStringLiteral("backup-incomplete"), tally);
     }},
    {QStringLiteral("backup-stopped"),
     [] {
         BackupWriter::Tally tally;
         tally.pictures = 31000;
         tally.lost = 8;
         tally.lostOnTheWay = 12;
         tally.stopped = true;
         tally.firstUs = QDateTime(QDate(2024, 3, 5), QTime(8, 0)).toMSecsSinceEpoch() * 1000;
         tally.lastUs = tally.firstUs + 1240LL * 1000000;
         return backupMessage(QStringLiteral("backup-stopped"), tally);
     }},
}};

} // namespace
