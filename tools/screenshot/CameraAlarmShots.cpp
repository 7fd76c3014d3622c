// The camera's alarm pages (voice alert, human and motion detection with their areas on
// the preview, light alert), filled from the simulated camera.
#include "Screenshot.h"

#include "DeviceConfig.h"

#include <QTreeWidget>

using namespace shot;

namespace {

// The camera dialog on a page, opened as a click on its tree item opens it.
DeviceConfig *alarmPage(const QString &pageClass)
{
    auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
    tree->expandAll();
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int i = 0; i < tree->topLevelItem(g)->childCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(g)->child(i);
            if (item->data(0, DeviceConfig::kPageClassRole).toString() == pageClass) {
                tree->setCurrentItem(item);
                dialog->onTreeItemClicked(item);
            }
        }
    return dialog;
}

bool shootAlarmPage(const QString &mode, const QString &pageClass)
{
    return simulated() && save(alarmPage(pageClass), mode);
}

const ShotModes cameraAlarmModes{
    {QStringLiteral("ipc-voicealert"),
     [] { return shootAlarmPage(QStringLiteral("ipc-voicealert"), QStringLiteral("VoiceAlert")); }},
    {QStringLiteral("ipc-humandetect"),
     [] { return shootAlarmPage(QStringLiteral("ipc-humandetect"), QStringLiteral("HumanDetect")); }},
    {QStringLiteral("ipc-motiondetect"),
     [] { return shootAlarmPage(QStringLiteral("ipc-motiondetect"), QStringLiteral("MotionDetect")); }},
    {QStringLiteral("ipc-lightalert"),
     [] { return shootAlarmPage(QStringLiteral("ipc-lightalert"), QStringLiteral("LightAlert")); }},
};

} // namespace
