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

DeviceConfig *cameraDialogOn(const QString &pageClass)
{
    auto *dialog = new DeviceConfig(nullptr, kCamera, 3);
    openCameraPage(dialog, pageClass);
    return dialog;
}

} // namespace shot
