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
#include "NvrDisk.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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

// Shows the window and, once its pages have loaded, runs the steps that lead to the view
// to render.
bool save(QWidget *window, const QString &dir, const QString &mode, const std::function<void()> &steps = {})
{
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    if (steps) {
        steps();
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
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [MODE ...]\n");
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
    // The recorder's storage pages, filled from the simulated recorder.
    auto peripheral = [&](const QString &mode, const QString &side, const std::function<void(QWidget *)> &steps) {
        auto *dialog = new NvrConfig(nullptr, kRecorder, 2);
        dialog->slot_tab_enter(QStringLiteral("PERIPHERAL"));
        dialog->slot_peripheral_tab_enter(side);
        QWidget *page = dialog->page(side);
        return save(dialog, outDir, mode, steps ? std::function<void()>([&] { steps(page); }) : std::function<void()>());
    };
    // Clicks the button in a cell of the disk-group list.
    auto clickGroupCell = [](QWidget *page, int row, int column) {
        if (auto *button = qobject_cast<QPushButton *>(
                page->findChild<QTableWidget *>(QStringLiteral("tw_group"))->cellWidget(row, column)))
            button->click();
    };
    modes.insert({
        {QStringLiteral("nvr-storage"), [&] { return peripheral(QStringLiteral("nvr-storage"), QStringLiteral("STORAGE"), {}); }},
        {QStringLiteral("nvr-disk"), [&] { return peripheral(QStringLiteral("nvr-disk"), QStringLiteral("DISK"), {}); }},
        {QStringLiteral("nvr-disk-smart"),
         [&] {
             return peripheral(QStringLiteral("nvr-disk-smart"), QStringLiteral("DISK"),
                               [](QWidget *page) { static_cast<NvrDisk *>(page)->slot_cell_clicked(0, 6); });
         }},
        {QStringLiteral("nvr-group"), [&] { return peripheral(QStringLiteral("nvr-group"), QStringLiteral("GROUP"), {}); }},
        {QStringLiteral("nvr-group-channel"),
         [&] {
             return peripheral(QStringLiteral("nvr-group-channel"), QStringLiteral("GROUP"),
                               [&](QWidget *page) { clickGroupCell(page, 0, 1); });
         }},
        {QStringLiteral("nvr-group-quota"),
         [&] {
             return peripheral(QStringLiteral("nvr-group-quota"), QStringLiteral("GROUP"),
                               [&](QWidget *page) { clickGroupCell(page, 0, 2); });
         }},
    });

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
