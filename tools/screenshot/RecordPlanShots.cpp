// The record-plan page with a strategy, its channels and a custom weekly plan, and the
// policy dialog of that strategy with the drives it may record to. The channels belong
// to the simulated camera and recorder; the drives are laid out by the mode itself.
#include "Screenshot.h"

#include "AddChannel.h"
#include "DeviceR6H.h"
#include "DeviceRegistry.h"
#include "DeviceSim.h"
#include "DriveSource.h"
#include "RecordPlan.h"
#include "StorageManage.h"
#include "StrategyPolicy.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>

using namespace shot;

namespace {

// Three drives as an operator's machine has them: the system drive (the home folder)
// and two data disks, with the room left on each.
class ShotDrives : public DriveSource
{
public:
    explicit ShotDrives(const QString &base) : m_base(base)
    {
        for (const char *name : {"home/operator", "srv/recordings", "mnt/archive"})
            QDir().mkpath(m_base + QLatin1Char('/') + QLatin1String(name));
    }
    QList<DriveEntry> mountedDrives() const override
    {
        QList<DriveEntry> out;
        const QList<QPair<QString, QString>> mounts{{"/dev/nvme0n1p2", "home"},
                                                    {"/dev/sda1", "srv/recordings"},
                                                    {"/dev/sdb1", "mnt/archive"}};
        for (const auto &m : mounts) {
            DriveEntry e;
            e.device = m.first;
            e.rootPath = m_base + QLatin1Char('/') + m.second;
            e.fileSystem = QStringLiteral("ext4");
            out.append(e);
        }
        return out;
    }
    qint64 bytesAvailable(const QString &path) const override
    {
        const qint64 gb = 1024LL * 1024 * 1024;
        if (path.contains(QLatin1String("recordings")))
            return 1712 * gb + gb / 3;
        if (path.contains(QLatin1String("archive")))
            return 3589 * gb;
        return 86 * gb + gb / 2;
    }
    QString homePath() const override { return m_base + QLatin1String("/home/operator"); }

private:
    QString m_base;
};

// Everything the two modes stand on, set up and taken down around one picture.
struct PlanStage
{
    QTemporaryDir base;
    std::unique_ptr<ShotDrives> drives;
    QStringList serials;

    bool setUp()
    {
        if (!simulated())
            return false;
        drives = std::make_unique<ShotDrives>(base.path());
        DriveSource::setInstance(drives.get());
        DeviceRegistry *registry = DeviceRegistry::instance();
        const QList<QPair<DeviceSim *, QString>> devices{{&cameraSim(), QStringLiteral("Front door")},
                                                         {&recorderSim(), QStringLiteral("Warehouse NVR")}};
        for (const auto &d : devices) {
            LoginParam login;
            login.ip = d.first->address();
            login.port = d.first->httpPort();
            login.userName = QStringLiteral("admin");
            login.passWord = QStringLiteral("admin123");
            login.deviceName = d.second;
            std::shared_ptr<DeviceR6H> device = DeviceR6H::login(login);
            if (!device) {
                fprintf(stderr, "recordplan: no login to %s\n", qPrintable(d.second));
                return false;
            }
            serials << device->serialNumber();
            registry->insertDevice(device->serialNumber(), device);
        }
        StorageManage *engine = StorageManage::instance();
        engine->start();
        // The page opens on the first strategy: the one with the plan to show. The first
        // run's default strategy is made on the engine's own thread once the drives are
        // listed: deleted before it is there, it comes in after and is shown first.
        const auto hasDefault = [engine] {
            for (const StrategyInfo &info : engine->strategyInfos()) {
                if (info.name == QLatin1String("DefaultStrategy"))
                    return true;
            }
            return false;
        };
        for (int i = 0; i < 200 && !hasDefault(); ++i)
            settle(100);
        engine->deleteStrategy(QStringLiteral("DefaultStrategy"));

        StrategyInfo info;
        info.name = QStringLiteral("Warehouse");
        info.fileDuration = 1800;
        info.DiskPartition = drives->mountedDrives().at(1).rootPath + QLatin1Char('/');
        if (!engine->addStrategy(info)) {
            fprintf(stderr, "recordplan: the strategy was not added\n");
            return false;
        }
        // Weekdays from 07:00 to 19:00 with the night shift's hours, Saturday morning.
        StrategyPlan plan;
        for (int d = 1; d <= 5; ++d) {
            plan.days[d][0] = PlanSegment{0, 5 * 3600};
            plan.days[d][1] = PlanSegment{7 * 3600, 19 * 3600};
            plan.days[d][2] = PlanSegment{22 * 3600, 86400};
        }
        plan.days[6][0] = PlanSegment{9 * 3600, 13 * 3600 + 1800};
        plan.days[0][0] = PlanSegment{20 * 3600, 23 * 3600};
        engine->setStrategyPlan(info.name, plan);
        engine->addChannel(info.name, serials.at(0), 1);
        for (int ch = 1; ch <= 4; ++ch)
            engine->addChannel(info.name, serials.at(1), ch);
        StrategyInfo night;
        night.name = QStringLiteral("Night shift");
        engine->addStrategy(night);
        return true;
    }

    ~PlanStage()
    {
        // The next mode finds the database as this one found it.
        if (StorageManage *engine = StorageManage::existingInstance()) {
            for (const StrategyInfo &info : engine->strategyInfos())
                engine->deleteStrategy(info.name);
        }
        StorageManage::destroyInstance();
        DriveSource::setInstance(nullptr);
        if (DeviceRegistry *registry = DeviceRegistry::instance()) {
            for (const QString &serial : qAsConst(serials))
                registry->markDeviceRemoved(serial);
        }
    }
};

bool recordPlanPage()
{
    PlanStage stage;
    if (!stage.setUp())
        return false;
    auto *page = new RecordPlan;
    page->resize(mainSize() - QSize(80, 56));
    page->refreshStrategyTree();
    return save(page, QStringLiteral("recordplan"));
}

bool strategyPolicyDialog()
{
    PlanStage stage;
    if (!stage.setUp())
        return false;
    auto *dialog = new StrategyPolicy;
    for (const StrategyInfo &info : StorageManage::instance()->strategyInfos()) {
        if (info.name == QLatin1String("Warehouse"))
            dialog->setStrategyInfo(info);
    }
    return save(dialog, QStringLiteral("recordplan_policy"));
}

// The channels the operator picks from when adding to a strategy: every channel of the
// simulated recorder, whose names share the device name in front.
bool addChannelDialog()
{
    PlanStage stage;
    if (!stage.setUp())
        return false;
    StrategyInfo night;
    night.name = QStringLiteral("Night shift");
    auto *dialog = new AddChannel(QList<StrategyChannel>(), night);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return save(dialog, QStringLiteral("recordplan_addchannel"));
}

// A strategy switched on whose drive was taken away: it records nothing, and says so.
bool noDrivePage()
{
    PlanStage stage;
    if (!stage.setUp())
        return false;
    StorageManage *engine = StorageManage::instance();
    for (StrategyInfo info : engine->strategyInfos()) {
        if (info.name != QLatin1String("Warehouse"))
            continue;
        info.DiskPartition.clear();
        engine->setStrategyInfo(info);
        engine->setStrategyRunning(info.name, true);
    }
    auto *page = new RecordPlan;
    page->resize(mainSize() - QSize(80, 56));
    page->refreshStrategyTree();
    return save(page, QStringLiteral("recordplan_nodrive"));
}

// A strategy of one channel: one tile, and blank cells beside it.
bool oneChannelPage()
{
    PlanStage stage;
    if (!stage.setUp())
        return false;
    for (int ch = 1; ch <= 4; ++ch)
        StorageManage::instance()->removeChannel(QStringLiteral("Warehouse"), stage.serials.at(1), ch);
    auto *page = new RecordPlan;
    page->resize(mainSize() - QSize(80, 56));
    page->refreshStrategyTree();
    return save(page, QStringLiteral("recordplan_onechannel"));
}

const ShotModes recordPlanModes{QStringLiteral("playback"), {
    {QStringLiteral("recordplan"), recordPlanPage},
    {QStringLiteral("recordplan_policy"), strategyPolicyDialog},
    {QStringLiteral("recordplan_addchannel"), addChannelDialog},
    {QStringLiteral("recordplan_nodrive"), noDrivePage},
    {QStringLiteral("recordplan_onechannel"), oneChannelPage},
}};

} // namespace
