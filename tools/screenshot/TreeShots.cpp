// The device tree as a page shows it: two groups with online and offline cameras and
// recorders, a recorder's channels, and channels being previewed and recorded. It needs
// nothing but the program folder.
#include "Screenshot.h"

#include "DeviceTree.h"
#include "TreeView.h"

#include <QVBoxLayout>

using namespace shot;

namespace {

DeviceInfo device(const QString &serial, const QString &name, int type, bool online, const QStringList &channels = {})
{
    DeviceInfo info;
    info.serialNumber = serial;
    info.deviceName = name;
    info.deviceType = type;
    info.isOnline = online;
    info.protocolType = QStringLiteral("R6H");
    for (int ch = 1; ch <= channels.size(); ++ch)
        info.channels.append(ChannelInfo{ch, channels.at(ch - 1), QString()});
    return info;
}

QWidget *deviceTree()
{
    const QStringList warehouse{"Gate", "Lobby", "Car park", "Store room"};
    const QStringList office{"Reception", "Hall", "Server room"};
    GroupInfo main{QStringLiteral("Default"), 1, {}};
    main.devices << device("IPC20240305A1B2", "Front door", 3, true)
                 << device("IPC20240305A1B3", "Back yard", 3, false)
                 << device("IPC20240305A1B4", "Loading bay", 16, true)
                 << device("NVR20240305C3D4", "Warehouse NVR", 2, true, warehouse);
    GroupInfo branch{QStringLiteral("Branch office"), 2, {}};
    branch.devices << device("NVR20240305C3D5", "Office NVR", 2, false, office)
                   << device("IPC20240305A1B5", "Stairs", 3, true);
    initTreeModel({main, branch});
    setTreeChannelPreviewing("IPC20240305A1B2", 1, true);
    setTreeChannelRecording("IPC20240305A1B4", 1, true);
    setTreeChannelPreviewing("NVR20240305C3D4", 1, true);
    setTreeChannelPreviewing("NVR20240305C3D4", 2, true);
    setTreeChannelRecording("NVR20240305C3D4", 2, true);
    setTreeChannelRecording("NVR20240305C3D4", 4, true);

    // As the preview page holds it: a column at the page's left edge.
    auto *panel = new QWidget;
    panel->resize(280, 430);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *view = new TreeView(panel, 0);
    view->setHeaderHidden(true);
    view->expandAll();
    view->setCurrentIndex(findTreeIndex(QStringLiteral("NVR20240305C3D4"), 2));
    layout->addWidget(view);
    return panel;
}

const ShotModes treeModes{QStringLiteral("manage"), {
    {QStringLiteral("devicetree"), [] { return save(deviceTree(), QStringLiteral("devicetree")); }},
}};

} // namespace
