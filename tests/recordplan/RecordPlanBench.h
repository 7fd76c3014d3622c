#pragma once

#include "HintSeam.h"
#include "RecordingTestSupport.h"
#include "StorageManage.h"
#include "TreeFixture.h"
#include "TreeModel.h"

#include <QApplication>
#include <QDialog>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// What the record-plan tests stand on: a program folder with a fresh database, a device
// registry with the devices a test files and the shared tree built from it, two
// temporary drives behind the engine's drive seam, live streams that open but carry
// nothing, a started recording engine, and modal messages answered by the seam.
struct RecordPlanBench
{
    TreeFixture tree;
    std::unique_ptr<QTemporaryDir> disks;
    std::unique_ptr<FakeDriveSource> drives;
    std::unique_ptr<HintSeam> hints;
    QString rootD, rootE;

    // The groups "Default" (recorder "Store", NVR-1, five channels; camera "Gate",
    // IPC-1) and "Lobby" (camera "Hall", IPC-2, offline), the tree, the drives, and the
    // engine with the stored strategies (a first start adds "DefaultStrategy").
    bool setUp(bool withDefaultStrategy = true)
    {
        tree.setUp();
        if (!(tree.registry->addGroup(QStringLiteral("Default")) && tree.registry->addGroup(QStringLiteral("Lobby"))
              && tree.addDevice(QStringLiteral("Default"), TreeFixture::recorder("NVR-1", "Store", 5))
              && tree.addDevice(QStringLiteral("Default"), TreeFixture::camera("IPC-1", "Gate"))
              && tree.addDevice(QStringLiteral("Lobby"), TreeFixture::camera("IPC-2", "Hall", false))))
            return false;
        tree.build();
        disks = std::make_unique<QTemporaryDir>();
        rootD = disks->filePath(QStringLiteral("d")) + QLatin1Char('/');
        rootE = disks->filePath(QStringLiteral("e")) + QLatin1Char('/');
        drives = std::make_unique<FakeDriveSource>();
        drives->home = disks->filePath(QStringLiteral("home"));
        addDrive(QStringLiteral("/dev/sda1"), disks->filePath(QStringLiteral("home")));
        addDrive(QStringLiteral("/dev/sdb1"), disks->filePath(QStringLiteral("d")));
        addDrive(QStringLiteral("/dev/sdc1"), disks->filePath(QStringLiteral("e")));
        drives->setFree(rootD, 120 * kGB);
        drives->setFree(rootE, 80 * kGB);
        drives->setFree(drives->home + QLatin1Char('/'), 30 * kGB);
        RecordingSources::setLiveStreams(&RecTest::openLive, &RecTest::closeLive);
        hints = std::make_unique<HintSeam>();
        StorageManage *engine = StorageManage::instance();
        engine->start();
        // The first run's default strategy is made on the engine's own thread, once the
        // drives are listed.
        const auto hasDefault = [engine] {
            for (const StrategyInfo &info : engine->strategyInfos()) {
                if (info.name == QLatin1String("DefaultStrategy"))
                    return true;
            }
            return false;
        };
        if (!QTest::qWaitFor(hasDefault, 20000))
            return false;
        if (!withDefaultStrategy)
            engine->deleteStrategy(QStringLiteral("DefaultStrategy"));
        return true;
    }

    void tearDown()
    {
        StorageManage::destroyInstance();
        RecordingSources::setLiveStreams(nullptr, nullptr);
        {
            std::lock_guard<std::mutex> lock(RecTest::mutex());
            qDeleteAll(RecTest::live().open);
            RecTest::live() = RecTest::LiveState();
        }
        hints.reset();
        drives.reset();
        disks.reset();
        tree.tearDown();
    }

    void addDrive(const QString &device, const QString &mount)
    {
        QDir().mkpath(mount);
        DriveEntry e;
        e.rootPath = mount;
        e.device = device;
        e.fileSystem = QStringLiteral("ext4");
        drives->drives.append(e);
    }

    static StorageManage *engine() { return StorageManage::existingInstance(); }

    // A strategy added through the engine, with its plan and channels, recording on
    // drive D (one without a drive records nothing).
    bool addStrategy(const QString &name, const StrategyPlan &plan, const QList<StrategyChannel> &channels = {},
                     bool running = false) const
    {
        StrategyInfo info;
        info.name = name;
        info.DiskPartition = rootD;
        if (!engine()->addStrategy(info) || !engine()->setStrategyPlan(name, plan))
            return false;
        for (const StrategyChannel &c : channels) {
            if (!engine()->addChannel(name, c.serialNum, c.ch))
                return false;
        }
        return !running || engine()->setStrategyRunning(name, true);
    }

    static StrategyInfo stored(const QString &name)
    {
        for (const StrategyInfo &info : engine()->strategyInfos()) {
            if (info.name == name)
                return info;
        }
        return StrategyInfo();
    }

    // Makes the database refuse one kind of write to a table from now on, as a full or
    // damaged disk would.
    static void refuseWrites(const QString &table, const QString &operation = QStringLiteral("UPDATE"))
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
            db.setDatabaseName(QStringLiteral("Client.db"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                               .arg(table, operation)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    }

    // The recording mark of a channel's node in the shared tree.
    static bool marked(const QString &serial, int ch)
    {
        TREE_PARSE_Node *node = TreeModel::nodeOf(findTreeIndex(serial, ch));
        if (!node)
            return false;
        if (node->type == TREE_PARSE_Node::Device)
            return static_cast<TREE_PARSE_Device *>(node)->recording;
        return static_cast<TREE_PARSE_Channel *>(node)->recording;
    }
};

// The text a table cell shows: the item's text elided as the table's delegate elides it,
// in the width its column leaves after the delegate's margins.
inline QString shownText(const QTableWidget *table, const QTableWidgetItem *item)
{
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const int width = table->columnWidth(item->column()) - 2 * margin - 1;
    return table->fontMetrics().elidedText(item->text(), table->textElideMode(), width);
}

// Runs action on the next modal dialog of type T once it is up (the caller then starts
// the code that opens it with exec()); fails the test when none shows within 5 s.
template <typename T>
void whenModal(std::function<void(T *)> action)
{
    auto *timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, action] {
        T *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && ++*tries < 500)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            action(dialog);
        else
            QWARN("no modal dialog showed");
    });
    timer->start(10);
}
