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
#include <QComboBox>
#include <QFont>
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

// Shows the window, lets its pages load, then runs what the mode does to it before the
// picture is taken.
bool save(QWidget *window, const QString &dir, const QString &mode, const std::function<void()> &prepare = {})
{
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    if (prepare) {
        prepare();
        settle(300);
    }
    const QString path = QDir(dir).filePath(mode + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    fprintf(stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), window->width(), window->height());
    window->close();
    settle(50);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [MODE ...]  (modes: deviceconfig, deviceconfig-video, "
                        "nvrconfig, nvrconfig-peripheral, nvr-users, nvr-rights, nvr-datetime, nvr-network, "
                        "nvr-system, nvr-reboot, nvr-reboot-monthly, nvr-users-add)\n");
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

    // One recorder page, entered through its tabs as the pointer would.
    auto saveNvrPage = [&](const QString &mainTab, const QString &sideTab, const char *mode,
                           const std::function<void(NvrConfig *)> &prepare = {}) {
        auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
        dialog->slot_tab_enter(mainTab);
        if (mainTab == QLatin1String("ROUTINE"))
            dialog->slot_routine_tab_enter(sideTab);
        else if (mainTab == QLatin1String("NETWORK"))
            dialog->slot_network_tab_enter(sideTab);
        else if (mainTab == QLatin1String("SYSTEM"))
            dialog->slot_system_tab_enter(sideTab);
        return save(dialog, outDir, QString::fromLatin1(mode), prepare ? [=] { prepare(dialog); } : std::function<void()>());
    };

    const std::map<QString, std::function<bool()>> modes{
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
        {QStringLiteral("nvr-users"), [&] { return saveNvrPage(QStringLiteral("ROUTINE"), QStringLiteral("USER"), "nvr-users"); }},
        {QStringLiteral("nvr-rights"),
         [&] {
             // The rights view of an operator, reached from its modify view.
             return saveNvrPage(QStringLiteral("ROUTINE"), QStringLiteral("USER"), "nvr-rights", [](NvrConfig *dialog) {
                 auto *table = dialog->page(QStringLiteral("USER"))->findChild<QTableWidget *>(QStringLiteral("tw_user"));
                 if (auto *modify = qobject_cast<QPushButton *>(table->cellWidget(2, 2)))
                     modify->click();
                 if (auto *rights = dialog->findChild<QPushButton *>(QStringLiteral("btn_permission")))
                     rights->click();
             });
         }},
        {QStringLiteral("nvr-datetime"),
         [&] { return saveNvrPage(QStringLiteral("ROUTINE"), QStringLiteral("DATETIME"), "nvr-datetime"); }},
        {QStringLiteral("nvr-network"),
         [&] { return saveNvrPage(QStringLiteral("NETWORK"), QStringLiteral("NETWORK"), "nvr-network"); }},
        {QStringLiteral("nvr-system"),
         [&] { return saveNvrPage(QStringLiteral("SYSTEM"), QStringLiteral("SYSTEM"), "nvr-system"); }},
        {QStringLiteral("nvr-reboot"),
         [&] { return saveNvrPage(QStringLiteral("SYSTEM"), QStringLiteral("REBOOT"), "nvr-reboot"); }},
        {QStringLiteral("nvr-reboot-monthly"),
         [&] {
             return saveNvrPage(QStringLiteral("SYSTEM"), QStringLiteral("REBOOT"), "nvr-reboot-monthly",
                                [](NvrConfig *dialog) {
                                    if (auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("cbx_mode")))
                                        mode->setCurrentIndex(4);
                                });
         }},
        {QStringLiteral("nvr-users-add"),
         [&] {
             return saveNvrPage(QStringLiteral("ROUTINE"), QStringLiteral("USER"), "nvr-users-add", [](NvrConfig *dialog) {
                 if (auto *add = dialog->findChild<QPushButton *>(QStringLiteral("btn_add")))
                     add->click();
             });
         }},
        {QStringLiteral("nvrconfig-peripheral"),
         [&] {
             auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
             dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
             dialog->slot_peripheral_tab_enter(QStringLiteral("GROUP"));
             return save(dialog, outDir, QStringLiteral("nvrconfig-peripheral"));
         }},
    };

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
