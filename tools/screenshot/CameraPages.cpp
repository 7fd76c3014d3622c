/*
 * Builds the simulated camera's dialog and selects a page by class name, looking twice because its
 * tree item may come late; if none turns up, a message goes to stderr and the dialog stays where
 * it was.
 */
#include "CameraPages.h"

#include "DeviceConfig.h"
#include "Screenshot.h"

#include <QTreeWidget>

#include <cstdio>

namespace shot {

void openCameraPage(DeviceConfig *dialog, const QString &pageClass)
{
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
    tree->expandAll();
    QTreeWidgetItem *item = dialog->itemOfPage(pageClass);
    if (!item) {
        dialog->show();
        // 1300 ms leaves some margin over the second the cloud item takes.
        settle(1300);
        item = dialog->itemOfPage(pageClass);
    }
    if (!item) {
        fprintf(stderr, "no tree item for %s\n", qPrintable(pageClass));
        return;
    }
    tree->setCurrentItem(item);
    dialog->onTreeItemClicked(item);
}

DeviceConfig *cameraDialogOn(const QString &pageClass)
{
    auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
    openCameraPage(dialog, pageClass);
    return dialog;
}

} // namespace shot
