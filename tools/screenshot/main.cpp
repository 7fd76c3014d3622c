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
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>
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

bool grabTo(QWidget *window, const QString &dir, const QString &mode)
{
    const QString path = QDir(dir).filePath(mode + QStringLiteral(".png"));
    const bool ok = window->grab().save(path);
    fprintf(stderr, "%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), window->width(), window->height());
    return ok;
}

bool save(QWidget *window, const QString &dir, const QString &mode)
{
    window->show();
    window->raise();
    // Past the first-show loads (500 ms) and the camera's cloud check (1 s).
    settle(1600);
    const bool ok = grabTo(window, dir, mode);
    window->close();
    settle(50);
    return ok;
}

// The recorder dialog on its CHANNEL tab, the side tab entered and loaded.
NvrConfig *channelTab(const QString &recorder, const QString &side)
{
    auto *dialog = new NvrConfig(nullptr, recorder, 2);
    dialog->slot_tab_enter(QStringLiteral("CHANNEL"));
    dialog->slot_channel_tab_enter(side);
    return dialog;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        fprintf(stderr, "usage: orvex-screenshot OUT_DIR [deviceconfig|deviceconfig-video|nvrconfig|nvrconfig-stream|nvrconfig-display|nvrconfig-copy|nvrconfig-peripheral ...]\n");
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
    // Channel names as an installer would give them.
    const QStringList names{"Gate", "Lobby", "Car park", "Store room"};
    for (int ch = 1; ch <= names.size(); ++ch)
        nvrSim.setStore(QStringLiteral("frmDeviceChannelName"),
                        QJsonObject{{"DeviceChannel", QJsonObject{{"DeviceChanName", names.at(ch - 1)}, {"Enable", 1},
                                                                  {"NameStyle", 0}}}},
                        ch);
    ConfigDevices devices;
    if (!devices.addSimulated(kCamera, camSim) || !devices.addSimulated(kRecorder, nvrSim)) {
        fprintf(stderr, "could not log in to the simulated devices\n");
        return 1;
    }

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
        {QStringLiteral("nvrconfig-stream"),
         [&] { return save(channelTab(kRecorder, QStringLiteral("STREAM")), outDir, QStringLiteral("nvrconfig-stream")); }},
        {QStringLiteral("nvrconfig-display"),
         [&] { return save(channelTab(kRecorder, QStringLiteral("DISPLAY")), outDir, QStringLiteral("nvrconfig-display")); }},
        {QStringLiteral("nvrconfig-copy"),
         [&] {
             NvrConfig *dialog = channelTab(kRecorder, QStringLiteral("STREAM"));
             dialog->show();
             settle(1600);
             QWidget *page = dialog->page(QStringLiteral("STREAM"));
             bool ok = false;
             // The copy dialog runs modally: it is filled and grabbed from inside its run.
             QTimer::singleShot(300, page, [&] {
                 for (QDialog *copy : page->findChildren<QDialog *>()) {
                     if (!copy->isVisible())
                         continue;
                     const QList<QCheckBox *> boxes = copy->findChildren<QCheckBox *>();
                     for (int i : {2, 5, 6})
                         if (i < boxes.size())
                             boxes.at(i)->setChecked(true);
                     settle(100);
                     ok = grabTo(copy, outDir, QStringLiteral("nvrconfig-copy"));
                     copy->reject();
                 }
             });
             page->findChild<QPushButton *>(QStringLiteral("btn_copy"))->click();
             dialog->close();
             settle(50);
             return ok;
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
