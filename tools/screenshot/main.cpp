// Renders windows of the client to PNG files, one mode per window, against simulated
// devices it starts for the purpose:
//   orvex-screenshot OUT_DIR [MODE ...]     (no mode: all of them)
// Run it under a display (tools/screenshot.sh starts Xvfb); the simulator comes from
// $ORVEX_TOOLS_DIR, the language and style files from the program folder.
#include "ConfigDevices.h"
#include "DeviceConfig.h"
#include "DeviceSim.h"
#include "LanguageConfig.h"
#include "NvrConfig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <functional>
#include <map>

namespace {

const QString kCamera = QStringLiteral("IPC20240305A1B2");
const QString kRecorder = QStringLiteral("NVR20240305C3D4");

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget *window, const QString &dir, const QString &mode,
          const std::function<void(QWidget *)> &beforeGrab = nullptr)
{
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    if (beforeGrab) {
        beforeGrab(window);
        settle(300);
    }
    const QString path = QDir(dir).filePath(mode + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    fprintf(stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), window->width(), window->height());
    window->close();
    settle(50);
    return ok;
}

// Opens a page of the camera dialog by its class name, as a click on its tree item does.
// The cloud item joins the tree a second after the dialog was built.
void openPage(DeviceConfig *dialog, const QString &pageClass)
{
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
    tree->expandAll();
    auto find = [tree, &pageClass]() -> QTreeWidgetItem * {
        for (int g = 0; g < tree->topLevelItemCount(); ++g)
            for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i)
                if (tree->topLevelItem(g)->child(i)->data(0, DeviceConfig::kPageClassRole).toString() == pageClass)
                    return tree->topLevelItem(g)->child(i);
        return nullptr;
    };
    QTreeWidgetItem *item = find();
    if (!item) {
        dialog->show();
        settle(1300);
        item = find();
    }
    if (!item) {
        fprintf(stderr, "no tree item for %s\n", qPrintable(pageClass));
        return;
    }
    tree->setCurrentItem(item);
    dialog->onTreeItemClicked(item);
}

// A camera schedule with every day's time at 03:30 in the given mode.
QJsonObject rebootPlan(const DeviceSim &sim, int mode)
{
    QJsonObject plan = sim.store(QStringLiteral("frmAutoReboot"));
    plan.insert(QStringLiteral("AutoRebootMode"), mode);
    return plan;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [MODE ...]\n"
                        "modes: deviceconfig, deviceconfig-video, nvrconfig, nvrconfig-peripheral, ipc-ethernet,\n"
                        "       ipc-cloud, ipc-users, ipc-rights, ipc-autoreboot-week, ipc-autoreboot-month,\n"
                        "       ipc-deviceinfo\n");
        return 2;
    }
    const QString outDir = QDir(args.takeFirst()).absolutePath();
    QDir().mkpath(outDir);

    QDir::setCurrent(QString::fromUtf8(qgetenv("ORVEX_PROGRAM_DIR").isEmpty() ? ORVEX_PROGRAM_DIR
                                                                               : qgetenv("ORVEX_PROGRAM_DIR")));
    loadLanguageTable(QStringLiteral("en-ww"), "-- language file analysis error --");
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QApplication::setFont(font);
    QFile qss(QStringLiteral("./qss/orvexclient.qss"));
    if (qss.open(QIODevice::ReadOnly))
        app.setStyleSheet(QString::fromUtf8(qss.readAll()));

    DeviceSim camSim;
    DeviceSim::Options nvrOptions;
    nvrOptions.profile = QStringLiteral("nvr");
    DeviceSim nvrSim(nvrOptions);
    if (!camSim.start() || !nvrSim.start()) {
        fprintf(stderr, "the device simulator did not start (ORVEX_TOOLS_DIR?)\n");
        return 1;
    }
    ConfigDevices devices;
    if (!devices.addSimulated(kCamera, camSim) || !devices.addSimulated(kRecorder, nvrSim)) {
        fprintf(stderr, "could not log in to the simulated devices\n");
        return 1;
    }

    std::map<QString, std::function<bool()>> modes{
        {QStringLiteral("deviceconfig"),
         [&] {
             auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
             return save(dialog, outDir, QStringLiteral("deviceconfig"));
         }},
        {QStringLiteral("deviceconfig-video"),
         [&] {
             auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
             auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
             tree->expandAll();
             QTreeWidgetItem *item = tree->topLevelItem(1)->child(4);
             tree->setCurrentItem(item);
             dialog->onTreeItemClicked(item);
             return save(dialog, outDir, QStringLiteral("deviceconfig-video"));
         }},
        {QStringLiteral("nvrconfig"),
         [&] {
             auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
             return save(dialog, outDir, QStringLiteral("nvrconfig"));
         }},
        {QStringLiteral("nvrconfig-peripheral"),
         [&] {
             auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
             dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
             dialog->slot_peripheral_tab_enter(QStringLiteral("GROUP"));
             return save(dialog, outDir, QStringLiteral("nvrconfig-peripheral"));
         }},
    };

    // The camera pages, each filled from the simulated camera.
    const QList<QPair<QString, QString>> cameraPages{{QStringLiteral("ipc-ethernet"), QStringLiteral("Ethernet")},
                                                     {QStringLiteral("ipc-cloud"), QStringLiteral("CloudSetting")},
                                                     {QStringLiteral("ipc-users"), QStringLiteral("CustomSetting")},
                                                     {QStringLiteral("ipc-deviceinfo"), QStringLiteral("DeviceInformation")}};
    for (const auto &page : cameraPages) {
        modes.emplace(page.first, [&, page] {
            auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
            openPage(dialog, page.second);
            return save(dialog, outDir, page.first);
        });
    }
    modes.emplace(QStringLiteral("ipc-rights"), [&] {
        auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
        openPage(dialog, QStringLiteral("CustomSetting"));
        return save(dialog, outDir, QStringLiteral("ipc-rights"), [](QWidget *window) {
            auto *table = window->findChild<QTableWidget *>(QStringLiteral("tw_user"));
            for (int row = 0; table && row < table->rowCount(); ++row)
                if (table->item(row, 0)->text() == QLatin1String("operator"))
                    if (auto *rights = qobject_cast<QPushButton *>(table->cellWidget(row, 4)))
                        rights->click();
        });
    });
    for (const auto &plan : {qMakePair(QStringLiteral("ipc-autoreboot-week"), 2),
                             qMakePair(QStringLiteral("ipc-autoreboot-month"), 4)}) {
        modes.emplace(plan.first, [&, plan] {
            camSim.setStore(QStringLiteral("frmAutoReboot"), rebootPlan(camSim, plan.second));
            auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
            openPage(dialog, QStringLiteral("AutoReboot"));
            return save(dialog, outDir, plan.first);
        });
    }

    if (args.isEmpty())
        for (const auto &m : modes)
            args << m.first;
    int failures = 0;
    for (const QString &mode : qAsConst(args)) {
        const auto it = modes.find(mode);
        if (it == modes.end()) {
            fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
            ++failures;
        } else if (!it->second()) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
