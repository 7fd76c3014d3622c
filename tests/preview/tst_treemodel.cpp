// The shared device tree's model: every change code under the model tester, the order
// of siblings, the lookups, the pictures chosen by state, changes sent from other
// threads, and the channel keys.
#include "ChannelKey.h"
#include "TreeFixture.h"
#include "TreeIcons.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QThread>
#include <QtTest>

namespace {

using Tester = QAbstractItemModelTester;

// The model tester, and a proxy that knows of the tree only what the model announced:
// the two pictures agree only when every change was announced.
struct Watched
{
    // In this mode a broken model rule fails the running test, at the moment the model emits the
    // signal concerned.
    Tester tester{g_treeModel, Tester::FailureReportingMode::QtTest};
    QSortFilterProxyModel mirror;

    // A proxy maps a branch when it is first read. Without this walk, a branch read for the first
    // time after a change would come fresh from the source, and a missing announcement would go
    // unnoticed.
    Watched()
    {
        mirror.setSourceModel(g_treeModel);
        TreeFixture::picture(&mirror); // maps every row
    }
};

// A macro rather than a function, so that a failure is reported at the caller's line and returns
// from the test itself.
#define VERIFY_ANNOUNCED(watched) QCOMPARE(TreeFixture::picture(&(watched).mirror), TreeFixture::picture())

TREE_PARSE_Node *node(const QModelIndex &index)
{
    return TreeModel::nodeOf(index);
}

QModelIndex group(const QString &name)
{
    return g_treeModel->findGroupIndex(QModelIndex(), name);
}

// Compares the name of the chosen file, not the drawn icon, and leaves out the folder.
QString pictureOf(const QModelIndex &index)
{
    return QFileInfo(treeIconFile(node(index))).fileName();
}

} // namespace

// Each test starts from the same tree: "Default" holds the camera Gate (IPC-1) and the recorder
// Store (NVR-1, channels 1 to 3), "Lobby" the offline camera Hall (IPC-2). In the expected
// pictures, square brackets enclose a group's devices and braces a recorder's channels.
class TestTreeModel : public QObject
{
    Q_OBJECT

    TreeFixture fx;

private slots:
    void init() { QVERIFY(fx.setUpDevices()); }

    void cleanup() { fx.tearDown(); }

    void buildsUnderTheTester()
    {
        Watched watched;
        QSignalSpy resets(g_treeModel, &QAbstractItemModel::modelReset);
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Lobby[Hall]"));
        // The one top row is the device list, and the groups lie below it. The picture string
        // leaves this row out.
        QCOMPARE(g_treeModel->rowCount(), 1);
        QCOMPARE(g_treeModel->index(0, 0).data().toString(), translate(QStringLiteral("Preview.DeviceList")));
        // Position 1 in the registry's list is "Lobby", the second group; its tree node must carry
        // the same id.
        QCOMPARE(node(group("Lobby"))->groupId, fx.registry->groupList().at(1).groupID);

        // A rebuild while views are attached is announced as a reset.
        initTreeModel({});
        QCOMPARE(resets.count(), 1);
        QCOMPARE(g_treeModel->rowCount(), 1);
        // An empty tree keeps the device list row, with no groups below it. The three lookups that
        // follow lie outside the single row and column.
        QCOMPARE(g_treeModel->rowCount(g_treeModel->index(0, 0)), 0);
        QVERIFY(!g_treeModel->index(1, 0).isValid());
        QVERIFY(!g_treeModel->index(-1, 0).isValid());
        QVERIFY(!g_treeModel->index(0, 1).isValid());
        fx.build();
        // The spy was created after the fixture's own build, so it counts the two rebuilds made
        // here.
        QCOMPARE(resets.count(), 2);
        VERIFY_ANNOUNCED(watched);
    }

    void cameraKindsHaveNoChannelNodes()
    {
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), TreeFixture::camera("IPC-16", "Guard", true, 16)));
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), TreeFixture::recorder("NVR-0", "Empty", 0)));
        fx.build();
        // A recorder with no channels prints without braces, just like a camera. The order is by
        // length first: Hall has four letters, Empty and Guard five, and E comes before G.
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Lobby[Hall,Empty,Guard]"));
    }

    void groupChanges()
    {
        Watched watched;
        // The registry is not told of "Yard": the notification alone adds the row, at the end and
        // without devices.
        notifyTreeChange(TreeModel::GroupAdded, QStringLiteral("Yard"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Lobby[Hall],Yard[]"));
        VERIFY_ANNOUNCED(watched);
        notifyTreeChange(TreeModel::GroupRenamed, QStringLiteral("Yard"), QStringLiteral("Garden"));
        // No group has this name, so the call must change nothing; the next comparison covers both
        // renames.
        notifyTreeChange(TreeModel::GroupRenamed, QStringLiteral("Nowhere"), QStringLiteral("Else"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Lobby[Hall],Garden[]"));

        // Renaming "Default" leaves a new, empty "Default" at the end.
        notifyTreeChange(TreeModel::GroupRenamed, QStringLiteral("Default"), QStringLiteral("Main"));
        QCOMPARE(TreeFixture::picture(),
                 QStringLiteral("Main[Gate,Store{CH1,CH2,CH3}],Lobby[Hall],Garden[],Default[]"));

        // Deleting a group takes its row; the nodes stay readable for whoever held one.
        TREE_PARSE_Node *lobby = node(group("Lobby"));
        notifyTreeChange(TreeModel::GroupDeleted, QStringLiteral("Lobby"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Main[Gate,Store{CH1,CH2,CH3}],Garden[],Default[]"));
        // A cleared parent shows that the node has left the tree, while its children stay attached
        // to it.
        QVERIFY(!lobby->parent);
        QCOMPARE(lobby->children.first()->name, QStringLiteral("Hall"));

        // "Default" stays, empty.
        notifyTreeChange(TreeModel::GroupRenamed, QStringLiteral("Main"), QStringLiteral("Default"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Garden[],Default[]"));
        // The first match is the one affected: it loses Gate and Store but keeps its row. The last
        // group was empty already.
        notifyTreeChange(TreeModel::GroupDeleted, QStringLiteral("Default"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[],Garden[],Default[]"));
        VERIFY_ANNOUNCED(watched);
    }

    void deviceChanges()
    {
        Watched watched;
        // Added: to the registry's group of the device, sorted there.
        QVERIFY(fx.addDevice(QStringLiteral("Default"), TreeFixture::camera("IPC-3", "Dock")));
        notifyTreeChange(TreeModel::DeviceAdded, QStringLiteral("IPC-3"));
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Dock", "Gate", "Store"}));
        // Known already, or unknown to the registry: nothing.
        notifyTreeChange(TreeModel::DeviceAdded, QStringLiteral("IPC-3"));
        notifyTreeChange(TreeModel::DeviceAdded, QStringLiteral("IPC-404"));
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Dock", "Gate", "Store"}));

        // Renamed where it stands, without re-sorting.
        notifyTreeChange(TreeModel::DeviceRenamed, QStringLiteral("IPC-3"), QStringLiteral("Zz dock"));
        // With seven characters the new name would sort last, but the row keeps its place at the
        // front.
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Zz dock", "Gate", "Store"}));
        // Fetched while the device is still in the tree, for the checks after its deletion.
        const auto *dock = static_cast<TREE_PARSE_Device *>(node(g_treeModel->findDeviceIndex("IPC-3")));
        QCOMPARE(dock->deviceInfo.deviceName, QStringLiteral("Zz dock"));

        // Deleted: the row goes, the node a page may hold stays readable.
        notifyTreeChange(TreeModel::DeviceDeleted, QStringLiteral("IPC-3"));
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Gate", "Store"}));
        QVERIFY(!dock->parent);
        QCOMPARE(dock->name, QStringLiteral("Zz dock"));
        // The second deletion finds no such device and must leave the rest as it is.
        notifyTreeChange(TreeModel::DeviceDeleted, QStringLiteral("IPC-3"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Store{CH1,CH2,CH3}],Lobby[Hall]"));
        VERIFY_ANNOUNCED(watched);
    }

    void deviceStateChanges()
    {
        Watched watched;
        // Both spies start after the fixture has built the tree, so they see the changes of this
        // test alone.
        QSignalSpy changed(g_treeModel, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(g_treeModel, &QAbstractItemModel::rowsInserted);

        // Online state and record follow; the channels take the online flag.
        fx.updateDevice("NVR-1", [](DeviceInfo &info) {
            info.isOnline = false;
            info.deviceName = QStringLiteral("Shop");
        });
        notifyTreeChange(TreeModel::DeviceState, QStringLiteral("NVR-1"));
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Gate", "Shop"}));
        // The leading colons are needed because the test slot findTreeIndex() of this class hides
        // the global function of that name.
        QCOMPARE(pictureOf(::findTreeIndex("NVR-1", 2)), QStringLiteral("ipc_offline.png"));
        QCOMPARE(pictureOf(g_treeModel->findDeviceIndex("NVR-1")), QStringLiteral("NVR_offline.png"));
        // One dataChanged signal covers rows under a single parent, so the recorder's row and its
        // channel rows need at least two.
        QVERIFY(changed.count() >= 2);
        QCOMPARE(inserted.count(), 0);

        // A recorder first known without channels gets them, announced as rows 0-3.
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), TreeFixture::recorder("NVR-2", "Vault", 0)));
        notifyTreeChange(TreeModel::DeviceAdded, QStringLiteral("NVR-2"));
        // Adding the recorder inserted a row of its own. Clearing the spy leaves the insertion of
        // the channels to be counted.
        inserted.clear();
        fx.updateDevice("NVR-2", [](DeviceInfo &info) { info = TreeFixture::recorder("NVR-2", "Vault", 4); });
        notifyTreeChange(TreeModel::DeviceState, QStringLiteral("NVR-2"));
        QCOMPARE(inserted.count(), 1);
        // The inserted rows must lie under the recorder itself, not under its group.
        QCOMPARE(inserted.first().at(0).value<QModelIndex>(), g_treeModel->findDeviceIndex("NVR-2"));
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 3);
        QCOMPARE(TreeFixture::picture(),
                 QStringLiteral("Default[Gate,Shop{CH1,CH2,CH3}],Lobby[Hall,Vault{CH1,CH2,CH3,CH4}]"));

        // A registered device the tree lacks joins its group in the group's last order.
        g_treeModel->sortGroup(node(group("Lobby")), 1);
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), TreeFixture::camera("IPC-4", "Atrium")));
        notifyTreeChange(TreeModel::DeviceState, QStringLiteral("IPC-4"));
        QCOMPARE(TreeFixture::devicesOf("Lobby"), QStringList({"Atrium", "Vault", "Hall"}));

        // A device the registry let go leaves the tree.
        QVERIFY(fx.registry->deleteDevice(QStringLiteral("IPC-2")));
        notifyTreeChange(TreeModel::DeviceState, QStringLiteral("IPC-2"));
        QCOMPARE(TreeFixture::devicesOf("Lobby"), QStringList({"Atrium", "Vault"}));
        VERIFY_ANNOUNCED(watched);
    }

    void deviceEdits()
    {
        Watched watched;
        // The flag is set on one channel so that the move below can show whether the channel nodes
        // kept their state.
        setTreeChannelPreviewing("NVR-1", 2, true);
        const auto *store = static_cast<TREE_PARSE_Device *>(node(g_treeModel->findDeviceIndex("NVR-1")));
        // Follows its row through moves, but becomes invalid if the row is removed. It tells a
        // real move from a removal followed by a new insertion.
        QPersistentModelIndex kept(g_treeModel->findDeviceIndex("NVR-1"));

        // Same group: record and name only.
        QVERIFY(fx.registry->editDevice("NVR-1", "Depot", "10.0.0.2", "80", "admin", "pw", "Default"));
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("NVR-1"), fx.registry->groupNameOf("NVR-1"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate,Depot{CH1,CH2,CH3}],Lobby[Hall]"));
        QCOMPARE(store->deviceInfo.ip, QStringLiteral("10.0.0.2"));

        // Another group: the same node moves with its channels and flags, and the
        // group is sorted again.
        QVERIFY(fx.registry->editDevice("NVR-1", "Aisle", "10.0.0.2", "80", "admin", "pw", "Lobby"));
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("NVR-1"), fx.registry->groupNameOf("NVR-1"));
        // Aisle has five letters and Hall four, so the recorder comes second although A precedes
        // H.
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate],Lobby[Hall,Aisle{CH1,CH2,CH3}]"));
        QCOMPARE(node(g_treeModel->findDeviceIndex("NVR-1")), store);
        QCOMPARE(kept.data().toString(), QStringLiteral("Aisle"));
        // Channel 2 still has the preview flag set at the start.
        QCOMPARE(pictureOf(::findTreeIndex("NVR-1", 2)), QStringLiteral("ipc_preview.png"));

        // A group the tree does not know: the registry holds the device in no group,
        // nor does the tree.
        fx.registry->editDevice("NVR-1", "Aisle", "10.0.0.2", "80", "admin", "pw", "Nowhere");
        QVERIFY(fx.registry->groupNameOf("NVR-1").isEmpty());
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("NVR-1"), QStringLiteral("Nowhere"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate],Lobby[Hall]"));

        // Unknown to the registry, or to the tree: nothing.
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("IPC-404"), QStringLiteral("Lobby"));
        // The recorder left the tree in the step before. An edit that names an existing group does
        // not bring it back.
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("NVR-1"), QStringLiteral("Lobby"));
        QCOMPARE(TreeFixture::picture(), QStringLiteral("Default[Gate],Lobby[Hall]"));
        VERIFY_ANNOUNCED(watched);
    }

    void unknownCodesChangeNothing_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("8") << 8;
        QTest::newRow("9") << 9;
        QTest::newRow("negative") << -1;
    }

    void unknownCodesChangeNothing()
    {
        QFETCH(int, code);
        Watched watched;
        QSignalSpy changed(g_treeModel, &QAbstractItemModel::dataChanged);
        QSignalSpy layout(g_treeModel, &QAbstractItemModel::layoutChanged);
        const QString before = TreeFixture::picture();
        // The serial and the group both exist, so nothing but the code itself can make the call a
        // no-op.
        notifyTreeChange(code, QStringLiteral("IPC-1"), QStringLiteral("Lobby"));
        QCOMPARE(TreeFixture::picture(), before);
        // The unchanged picture rules out added, removed or renamed rows; the two spies also rule
        // out a needless repaint or re-sort.
        QCOMPARE(changed.count() + layout.count(), 0);
        VERIFY_ANNOUNCED(watched);
    }

    void sortOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Shorter names come first, and equal lengths compare by code unit: A is 65, B is 66 and a
        // is 97, so AA comes after all three. Descending is the exact reverse.
        const QStringList mixed{"B", "AA", "A", "a"};
        QTest::newRow("ascending") << mixed << 0 << QStringList{"A", "B", "a", "AA"};
        QTest::newRow("descending") << mixed << 1 << QStringList{"AA", "a", "B", "A"};
        QTest::newRow("shorter first") << QStringList{"AB", "Z", "AA"} << 0 << QStringList{"Z", "AA", "AB"};
        QTest::newRow("code units, not locale")
            << QStringList{"b", QStringLiteral("\u00c9"), "a"} << 0 << QStringList{"a", "b", QStringLiteral("\u00c9")};
    }

    void sortOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        QVERIFY(fx.registry->addGroup(QStringLiteral("Sort")));
        // The serials number the names in the order given, so sorting by serial would leave the
        // list as it was and fail.
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(fx.addDevice("Sort", TreeFixture::camera(QStringLiteral("S-%1").arg(i), names.at(i))));
        fx.build();
        Watched watched;
        g_treeModel->sortGroup(node(group("Sort")), order);
        QCOMPARE(TreeFixture::devicesOf("Sort"), expected);
        VERIFY_ANNOUNCED(watched);
    }

    void sortGroupRemembersItsOrder()
    {
        Watched watched;
        // Arch has four letters like Gate and A comes first, so it starts in row 0; the descending
        // sort below moves it to row 2.
        QVERIFY(fx.addDevice(QStringLiteral("Default"), TreeFixture::camera("IPC-3", "Arch")));
        fx.build();
        TREE_PARSE_Node *defaults = node(group("Default"));
        // Taken before the sort: an ordinary index would not be updated by the layout change.
        QPersistentModelIndex arch(g_treeModel->findDeviceIndex("IPC-3"));
        QSignalSpy layout(g_treeModel, &QAbstractItemModel::layoutChanged);

        g_treeModel->sortGroup(defaults, 1);
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Store", "Gate", "Arch"}));
        QCOMPARE(layout.count(), 1);
        // Persistent indexes (a view's selection, current item) follow their rows.
        QCOMPARE(arch.row(), 2);
        QCOMPARE(arch.data().toString(), QStringLiteral("Arch"));

        // The order already applied: nothing happens, even out of order after a rename.
        notifyTreeChange(TreeModel::DeviceRenamed, QStringLiteral("IPC-3"), QStringLiteral("Zzzzzz"));
        g_treeModel->sortGroup(defaults, 1);
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Store", "Gate", "Zzzzzz"}));
        // Still 1: the repeated request did not even announce a layout change.
        QCOMPARE(layout.count(), 1);
        // A different order does sort: lengths 4, 5 and 6 give Gate, Store, Zzzzzz, so the renamed
        // row remains row 2.
        g_treeModel->sortGroup(defaults, 0);
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Gate", "Store", "Zzzzzz"}));
        QCOMPARE(arch.row(), 2);

        // Only groups sort; a node that is not one is left alone.
        g_treeModel->sortGroup(node(g_treeModel->index(0, 0)), 1);
        g_treeModel->sortGroup(nullptr, 1);
        QCOMPARE(layout.count(), 2);
        VERIFY_ANNOUNCED(watched);
    }

    void findTreeIndex_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channel");
        // Holds the names of the node's parent and of the node itself; an empty string means that
        // no index was found.
        QTest::addColumn<QString>("found");
        QTest::newRow("camera, channel 1") << "IPC-1" << 1 << "Default/Gate";
        QTest::newRow("camera, channel 0") << "IPC-1" << 0 << "Default/Gate";
        // A camera has no channel nodes, so the channel number is ignored and the device itself is
        // found.
        QTest::newRow("camera, channel 7") << "IPC-1" << 7 << "Default/Gate";
        QTest::newRow("offline camera") << "IPC-2" << 1 << "Lobby/Hall";
        QTest::newRow("recorder channel 3") << "NVR-1" << 3 << "Store/CH3";
        QTest::newRow("recorder channel 1") << "NVR-1" << 1 << "Store/CH1";
        // Store has channels 1 to 3, so 4 finds nothing; there is no fallback to the recorder, and
        // none for channel 0 either.
        QTest::newRow("recorder, channel it lacks") << "NVR-1" << 4 << "";
        QTest::newRow("recorder, never its device") << "NVR-1" << 0 << "";
        // Serials are matched with exact letter case, for recorders and cameras alike.
        QTest::newRow("other letter case") << "nvr-1" << 3 << "";
        QTest::newRow("camera, other letter case") << "ipc-1" << 1 << "";
        QTest::newRow("unknown serial") << "NVR-9" << 1 << "";
    }

    void findTreeIndex()
    {
        QFETCH(QString, serial);
        QFETCH(int, channel);
        QFETCH(QString, found);
        QCOMPARE(TreeFixture::where(::findTreeIndex(serial, channel)), found);
    }

    void deviceLookups()
    {
        QCOMPARE(TreeFixture::where(g_treeModel->findDeviceIndex("NVR-1")), QStringLiteral("Default/Store"));
        QVERIFY(!g_treeModel->findDeviceIndex("nvr-1").isValid());
        // With a group given, the search stays inside it: IPC-1 exists, but in "Default", so the
        // next lookup fails.
        QCOMPARE(TreeFixture::where(g_treeModel->findDeviceIndex(group("Lobby"), "IPC-2")), QString("Lobby/Hall"));
        QVERIFY(!g_treeModel->findDeviceIndex(group("Lobby"), "IPC-1").isValid());
        QVERIFY(!group("lobby").isValid());
        QCOMPARE(treeDeviceListNode()->type, int(TREE_PARSE_Node::DeviceList));
        QVERIFY(treeHasDevice());
        QVERIFY(treeHasDevice(group("Lobby")));
        notifyTreeChange(TreeModel::GroupAdded, QStringLiteral("Empty"));
        // A group without devices counts as having none, even while other groups have some.
        QVERIFY(!treeHasDevice(group("Empty")));
        initTreeModel({});
        QVERIFY(!treeHasDevice());
        // The device list node exists even when the tree has no groups, so callers still get a
        // pointer.
        QVERIFY(treeDeviceListNode());
    }

    void picturesShipAndShow()
    {
        const QDir shipped(sourceResourcesDir() + QStringLiteral("/Resources/Preview"));
        // QFile::copy() creates no folders, so the target folder has to exist before the loop. The
        // copies use a relative path and land under the current directory.
        QVERIFY(fx.base.dir->writeFile(QStringLiteral("Resources/Preview/.keep"), QByteArray()));
        for (const char *name : {"tree_list", "tree_group", "NVR_online", "NVR_offline", "ipc_online", "ipc_offline",
                                 "ipc_preview", "ipc_record", "ipc_pre_record"}) {
            const QString file = QLatin1String(name) + QStringLiteral(".png");
            // An unreadable or absent picture loads as a null image of size 0 by 0, so this also
            // checks that the file exists. The @2x picture has twice the side length, 40 instead
            // of 20.
            QCOMPARE(QImage(shipped.filePath(file)).size(), QSize(20, 20));
            QCOMPARE(QImage(shipped.filePath(QLatin1String(name) + QStringLiteral("@2x.png"))).size(), QSize(40, 40));
            QVERIFY(QFile::copy(shipped.filePath(file), QStringLiteral("Resources/Preview/") + file));
        }
        // The model hands out the picture of the program folder's file.
        setTreeChannelRecording("IPC-1", 1, true);
        const QIcon icon = g_treeModel->findDeviceIndex("IPC-1").data(Qt::DecorationRole).value<QIcon>();
        // Both images are brought to one pixel format, so that the comparison concerns the pixels
        // and not how they were loaded.
        const auto format = QImage::Format_ARGB32_Premultiplied;
        const QImage expected = QImage(shipped.filePath("ipc_record.png")).convertToFormat(format);
        QCOMPARE(icon.pixmap(QSize(20, 20)).toImage().convertToFormat(format), expected);
    }

    void changesFromOtherThreadsRunOnTheGuiThread()
    {
        QThread *applied = nullptr;
        // A direct connection runs the lambda in the thread that emits the signal, and so records
        // which thread changes the model.
        connect(g_treeModel, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&] { applied = QThread::currentThread(); }, Qt::DirectConnection);
        std::unique_ptr<QThread> worker(QThread::create([] {
            notifyTreeChange(TreeModel::DeviceDeleted, QStringLiteral("IPC-1"));
            setTreeChannelRecording(QStringLiteral("NVR-1"), 2, true);
        }));
        worker->start();
        // Waiting blocks this thread without running its event loop, so the changes sent by the
        // worker can't be applied before the next check.
        QVERIFY(worker->wait(10000));
        // Queued, not yet applied.
        QCOMPARE(TreeFixture::devicesOf("Default"), QStringList({"Gate", "Store"}));
        // Now the event loop runs and delivers the queued deletion; Gate, which is IPC-1,
        // disappears.
        QTRY_COMPARE(TreeFixture::devicesOf("Default"), QStringList({"Store"}));
        QCOMPARE(applied, QThread::currentThread());
        QTRY_COMPARE(pictureOf(::findTreeIndex("NVR-1", 2)), QStringLiteral("ipc_record.png"));
        // The lambda refers to a local variable, while the model is shared and lives on. A later
        // row removal would write to a variable that no longer exists.
        disconnect(g_treeModel, nullptr, this, nullptr);
    }

};

// What needs no tree: the picture of a node in each state, and the channel keys.
class TestTreeParts : public QObject
{
    Q_OBJECT

private slots:
    void pictureByState_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("deviceType");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("previewing");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("picture");
        const int list = TREE_PARSE_Node::DeviceList, grp = TREE_PARSE_Node::Group;
        const int dev = TREE_PARSE_Node::Device, ch = TREE_PARSE_Node::Channel;
        QTest::newRow("device list") << list << 0 << false << false << false << "tree_list.png";
        QTest::newRow("group") << grp << 0 << false << false << false << "tree_group.png";
        // The root is never drawn, so its picture is the empty string, even with the online flag
        // set.
        QTest::newRow("root") << int(TREE_PARSE_Node::Root) << 0 << true << false << false << "";
        // Offline takes precedence: both flags are set and still the offline picture is chosen.
        QTest::newRow("camera offline") << dev << 3 << false << true << true << "ipc_offline.png";
        QTest::newRow("camera online") << dev << 3 << true << false << false << "ipc_online.png";
        QTest::newRow("camera previewing") << dev << 3 << true << true << false << "ipc_preview.png";
        QTest::newRow("camera recording") << dev << 3 << true << false << true << "ipc_record.png";
        QTest::newRow("camera both") << dev << 3 << true << true << true << "ipc_pre_record.png";
        QTest::newRow("camera kind 16") << dev << 16 << true << false << true << "ipc_record.png";
        // A recorder shows its online state alone; the preview and recording flags have no effect
        // on its picture. In these rows the device types 3 and 16 are cameras, and 1, 2 and 4
        // recorders.
        QTest::newRow("recorder online") << dev << 2 << true << true << true << "NVR_online.png";
        QTest::newRow("recorder offline") << dev << 1 << false << false << false << "NVR_offline.png";
        QTest::newRow("kind 4 is a recorder") << dev << 4 << true << false << false << "NVR_online.png";
        // Channels follow the same precedence as cameras, with the device type left at 0 because a
        // channel node is not given one.
        QTest::newRow("channel offline") << ch << 0 << false << true << false << "ipc_offline.png";
        QTest::newRow("channel online") << ch << 0 << true << false << false << "ipc_online.png";
        QTest::newRow("channel previewing") << ch << 0 << true << true << false << "ipc_preview.png";
        QTest::newRow("channel recording") << ch << 0 << true << false << true << "ipc_record.png";
        QTest::newRow("channel both") << ch << 0 << true << true << true << "ipc_pre_record.png";
    }

    void pictureByState()
    {
        QFETCH(int, kind);
        QFETCH(int, deviceType);
        QFETCH(bool, online);
        QFETCH(bool, previewing);
        QFETCH(bool, recording);
        QFETCH(QString, picture);
        std::unique_ptr<TREE_PARSE_Node> made;
        // A device takes its online state from its record, a channel from a field of its own. The
        // other kinds are built from the kind alone, and the flags of their rows are not used.
        if (kind == TREE_PARSE_Node::Device) {
            auto *device = new TREE_PARSE_Device;
            device->deviceInfo.deviceType = deviceType;
            device->deviceInfo.isOnline = online;
            device->previewing = previewing;
            device->recording = recording;
            made.reset(device);
        } else if (kind == TREE_PARSE_Node::Channel) {
            auto *channel = new TREE_PARSE_Channel;
            channel->online = online;
            channel->previewing = previewing;
            channel->recording = recording;
            made.reset(channel);
        } else {
            made = std::make_unique<TREE_PARSE_Node>(kind);
        }
        const QString file = treeIconFile(made.get());
        QCOMPARE(QFileInfo(file).fileName(), picture);
        // The path is relative to the program's current directory. The root's empty result has no
        // folder in front, so it is left out here.
        if (!picture.isEmpty())
            QCOMPARE(file, QStringLiteral("./Resources/Preview/") + picture);
    }

    void channelKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channel");
        QTest::newRow("plain") << "NVR20240305C3D4-3" << true << "NVR20240305C3D4" << 3;
        // The last dash separates the channel, so "ab-cd-ef-12" gives the serial "ab-cd-ef" and
        // channel 12.
        QTest::newRow("serial with dashes") << "ab-cd-ef-12" << true << "ab-cd-ef" << 12;
        QTest::newRow("no dash") << "IPC1" << false << "" << 0;
        QTest::newRow("no channel") << "IPC1-" << false << "" << 0;
        QTest::newRow("no serial") << "-3" << false << "" << 0;
        QTest::newRow("channel not a number") << "IPC1-x" << false << "" << 0;
        // A sign is refused even before a valid number: channelKey() would write 3 without the
        // plus, and the key would not survive the round trip.
        QTest::newRow("signed channel") << "IPC1-+3" << false << "" << 0;
    }

    void channelKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, ok);
        QFETCH(QString, serial);
        QFETCH(int, channel);
        QString gotSerial;
        int gotChannel = 0;
        QCOMPARE(splitChannelKey(key, &gotSerial, &gotChannel), ok);
        // For a refused key the expected values are an empty string and 0, so a half-parsed serial
        // such as "IPC1" must not be left in the output.
        QCOMPARE(gotSerial, serial);
        QCOMPARE(gotChannel, channel);
        // An accepted key must come back unchanged when it is put together again from its two
        // parts.
        if (ok)
            QCOMPARE(channelKey(serial, channel), key);
    }
};

// Written out because QTEST_MAIN runs a single test class. The application object comes first,
// since icons and pixmaps need it.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestTreeParts parts;
    TestTreeModel model;
    // The operator is a plain bitwise or, which does not short-circuit: both classes run even if
    // one fails, and the exit code is nonzero if either reports failures, as 1 and 2 give 3.
    return QTest::qExec(&parts, argc, argv) | QTest::qExec(&model, argc, argv);
}

#include "tst_treemodel.moc"
