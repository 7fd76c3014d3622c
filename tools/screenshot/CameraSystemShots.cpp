// The camera's network status (with its cloud box and QR code), time, stream protocol,
// reboot and restore (in its restore view) and audio pages, filled from the simulated
// camera.
#include "Screenshot.h"

#include "DeviceConfig.h"

#include <QPushButton>
#include <QTreeWidget>

using namespace shot;

namespace {

// The camera dialog on a page, opened as a click on its tree item opens it.
DeviceConfig *cameraPage(const QString &pageClass)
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

bool shootPage(const QString &mode, const QString &pageClass)
{
    return simulated() && save(cameraPage(pageClass), mode);
}

const ShotModes cameraSystemModes{
    {QStringLiteral("ipc-netstatus"), [] { return shootPage(QStringLiteral("ipc-netstatus"), QStringLiteral("NetStatus")); }},
    {QStringLiteral("ipc-time"), [] { return shootPage(QStringLiteral("ipc-time"), QStringLiteral("TimeSetting")); }},
    {QStringLiteral("ipc-stream"), [] { return shootPage(QStringLiteral("ipc-stream"), QStringLiteral("StreamSetting")); }},
    {QStringLiteral("ipc-audio"), [] { return shootPage(QStringLiteral("ipc-audio"), QStringLiteral("AudioSetting")); }},
    {QStringLiteral("ipc-restore"),
     [] {
         if (!simulated())
             return false;
         DeviceConfig *dialog = cameraPage(QStringLiteral("RestoreDefault"));
         return save(dialog, QStringLiteral("ipc-restore"), true, [dialog] {
             dialog->findChild<QPushButton *>(QStringLiteral("btn_restore"))->click();
         });
     }},
};

} // namespace
