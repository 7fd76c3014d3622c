// Views of the shared device tree: several views over the one model stay in step,
// every view repaints on a change, and the device search.
#include "TreeFixture.h"
#include "TreeView.h"

#include <QtTest>

namespace {

// The rows a view shows from top to bottom (expanded parts only).
QStringList shownRows(TreeView &view)
{
    QStringList rows;
    for (QModelIndex index = view.model()->index(0, 0); index.isValid(); index = view.indexBelow(index))
        rows << index.data().toString();
    return rows;
}

// Counts the paints of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The text a row shows: its name elided as the view's delegate elides it, in the width
// the row leaves beside its picture and the delegate's margins.
QString shownText(const TreeView &view, const QModelIndex &index)
{
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    const int width = view.visualRect(index).width() - view.iconSize().width() - 4 * margin;
    return view.fontMetrics().elidedText(index.data().toString(), view.textElideMode(), width);
}

void showAsPage(TreeView &view)
{
    view.setHeaderHidden(true);
    view.expandAll();
    view.resize(260, 400);
    view.show();
}

} // namespace

class TestTreeView : public QObject
{
    Q_OBJECT

    TreeFixture fx;

private slots:
    void init()
    {
        QVERIFY(fx.setUpDevices());
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), TreeFixture::camera("IPC-3", "Back gate", false)));
        fx.build();
    }

    void cleanup() { fx.tearDown(); }

    void viewsStayInStep()
    {
        TreeView preview(nullptr, 0);
        TreeView playback(nullptr, 2);
        QCOMPARE(preview.objectName(), QStringLiteral("TreeView"));
        QCOMPARE(playback.mode(), 2);
        QCOMPARE(preview.model(), playback.model());
        showAsPage(preview);
        showAsPage(playback);
        const QString list = translate(QStringLiteral("Preview.DeviceList"));
        QStringList expected{list, "Default", "Gate", "Store", "CH1", "CH2", "CH3", "Lobby", "Hall", "Back gate"};
        QCOMPARE(shownRows(preview), expected);
        QCOMPARE(shownRows(playback), expected);

        // Each view keeps its own current item.
        preview.setCurrentIndex(g_treeModel->findDeviceIndex("IPC-1"));
        playback.setCurrentIndex(::findTreeIndex("NVR-1", 2));

        // A device added through the shared model shows in both.
        QVERIFY(fx.addDevice(QStringLiteral("Default"), TreeFixture::camera("IPC-4", "Dock")));
        notifyTreeChange(TreeModel::DeviceAdded, QStringLiteral("IPC-4"));
        expected = QStringList{list,   "Default", "Dock",  "Gate", "Store",
                               "CH1",  "CH2",     "CH3",   "Lobby", "Hall", "Back gate"};
        QCOMPARE(shownRows(preview), expected);
        QCOMPARE(shownRows(playback), expected);

        // A sort from one page re-orders every page's tree; current items follow.
        preview.sortGroup(TreeModel::nodeOf(g_treeModel->findGroupIndex(QModelIndex(), "Default")), 1);
        expected = QStringList{list,  "Default", "Store", "CH1",  "CH2",
                               "CH3", "Gate",    "Dock",  "Lobby", "Hall", "Back gate"};
        QCOMPARE(shownRows(preview), expected);
        QCOMPARE(shownRows(playback), expected);
        QCOMPARE(preview.currentIndex().data().toString(), QStringLiteral("Gate"));
        QCOMPARE(TreeFixture::where(playback.currentIndex()), QStringLiteral("Store/CH2"));

        // A move and a removal, in both.
        fx.registry->editDevice("IPC-1", "Gate", "10.0.0.2", "80", "admin", "pw", "Lobby");
        notifyTreeChange(TreeModel::DeviceEdited, QStringLiteral("IPC-1"), QStringLiteral("Lobby"));
        notifyTreeChange(TreeModel::DeviceDeleted, QStringLiteral("NVR-1"));
        expected = QStringList{list, "Default", "Dock", "Lobby", "Gate", "Hall", "Back gate"};
        QCOMPARE(shownRows(preview), expected);
        QCOMPARE(shownRows(playback), expected);
        QCOMPARE(preview.currentIndex().data().toString(), QStringLiteral("Gate"));
    }

    void everyLiveViewRepaints()
    {
        TreeView preview(nullptr, 0);
        auto local = std::make_unique<TreeView>(nullptr, 1);
        showAsPage(preview);
        showAsPage(*local);
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QVERIFY(QTest::qWaitForWindowExposed(local.get()));
        PaintCounter previewPaints(preview.viewport());
        PaintCounter localPaints(local->viewport());
        QTest::qWait(50);
        previewPaints.paints = localPaints.paints = 0;

        // Even a change that changes nothing repaints every view.
        notifyTreeChange(9, QStringLiteral("IPC-1"));
        QTRY_VERIFY(previewPaints.paints > 0);
        QTRY_VERIFY(localPaints.paints > 0);

        // A view that went with its page is no longer repainted, nor touched.
        local.reset();
        previewPaints.paints = 0;
        updateTreeViews();
        QTRY_VERIFY(previewPaints.paints > 0);
    }

    // A recorder's channels named alike but for their end stay apart in a narrow pane:
    // the name loses its middle, and its tool tip holds it whole.
    void longChannelNamesLoseTheirMiddle_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("width");
        QTest::newRow("live view") << 0 << 200;
        QTest::newRow("device playback") << 2 << 260;
        QTest::newRow("local playback") << 1 << 260;
    }

    void longChannelNamesLoseTheirMiddle()
    {
        QFETCH(int, mode);
        QFETCH(int, width);
        DeviceInfo recorder = TreeFixture::recorder("NVR-6", "Warehouse", 6);
        for (ChannelInfo &c : recorder.channels)
            c.chName = QStringLiteral("Warehouse North Loading Dock %1").arg(c.chNo);
        QVERIFY(fx.addDevice(QStringLiteral("Lobby"), recorder));
        fx.build();
        TreeView view(nullptr, mode);
        showAsPage(view);
        view.resize(width, 400);
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSet<QString> shown;
        for (int ch = 1; ch <= 6; ++ch) {
            const QModelIndex index = ::findTreeIndex("NVR-6", ch);
            const QString name = QStringLiteral("Warehouse North Loading Dock %1").arg(ch);
            QCOMPARE(index.data().toString(), name);
            QCOMPARE(index.data(Qt::ToolTipRole).toString(), name);
            const QString text = shownText(view, index);
            QVERIFY2(text != name, "the names fit: the case shows nothing");
            // Both ends kept: the start says whose channels they are, the end which one.
            QVERIFY2(text.startsWith(name.left(3)) && text.endsWith(QString::number(ch)), qPrintable(text));
            shown.insert(text);
        }
        QCOMPARE(shown.size(), 6);
    }

    void searchTree_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("current");
        QTest::newRow("earlier group wins") << "gate" << true << "Default/Gate";
        QTest::newRow("any letter case") << "GaTe" << true << "Default/Gate";
        QTest::newRow("in the later group") << "back" << true << "Lobby/Back gate";
        QTest::newRow("channel names are not searched") << "CH2" << false << "Lobby/Hall";
        QTest::newRow("group names are not searched") << "lobby" << false << "Lobby/Hall";
        QTest::newRow("empty text") << "" << true << "Lobby/Hall";
    }

    void searchTree()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QString, current);
        TreeView view(nullptr, 1);
        view.resize(260, 400);
        view.show();
        view.setCurrentIndex(g_treeModel->findDeviceIndex("IPC-2"));
        // Collapsed: a device found in a closed group is opened up to.
        view.collapseAll();
        QCOMPARE(view.searchTree(text, QModelIndex()), found);
        QCOMPARE(view.searchText(), text);
        QCOMPARE(TreeFixture::where(view.currentIndex()), current);
        if (found && !text.isEmpty())
            QVERIFY(view.isExpanded(view.currentIndex().parent()));
    }

};

QTEST_MAIN(TestTreeView)
#include "tst_treeview.moc"
