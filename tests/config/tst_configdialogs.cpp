// The two remote-configuration dialogs: the camera dialog's page tree, lazy pages, shared
// preview and cloud item; the recorder dialog's hover tabs, lazy pages and disk query.
#include "BusyWindowWatch.h"
#include "CloudSupport.h"
#include "ConfigDevices.h"
#include "ConfigPage.h"
#include "DeviceConfig.h"
#include "DeviceSim.h"
#include "FakeDevice.h"
#include "Globals.h"
#include "HintSeam.h"
#include "IpcPages.h"
#include "LanguageConfig.h"
#include "MyTab.h"
#include "NvrConfig.h"
#include "PageFactory.h"
#include "PlaceholderPage.h"
#include "PreviewStandIn.h"
#include "PlayWidget.h"
#include "SharedPreview.h"
#include "TempProgramDir.h"
#include "Translate.h"

#include <QHeaderView>
#include <QJsonArray>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Ids under which the devices are registered. The dialogs are given just an id, so a device has to
// be registered before its dialog is built. init() does this for the camera; tests that need the
// recorder add it themselves.
const QString kCamera = QStringLiteral("IPC0001");
const QString kRecorder = QStringLiteral("NVR0001");

// A page plugged into the factory that counts how often it was created and loaded.
class CountingPage : public ConfigPage
{
public:
    // Counts per page class. They are static because the pages are created inside the dialogs and
    // die with them, while the tests read the counts from outside. The PluggedPages constructor
    // resets them.
    static QHash<QString, int> created;
    static QHash<QString, int> loads;

    CountingPage(QWidget *parent, const QString &deviceId, int deviceType, const QString &pageClass)
        : ConfigPage(parent, deviceId, deviceType)
    {
        // load() counts under the object name, so the name has to be set here and stay unchanged.
        setObjectName(pageClass);
        ++created[pageClass];
    }

protected:
    // Replaces the page's real loading, so a load is counted and nothing is asked of the device.
    void load() override { ++loads[objectName()]; }
};
QHash<QString, int> CountingPage::created;
QHash<QString, int> CountingPage::loads;

// A network status page that answers the cloud question itself.
class CloudAnsweringPage : public QWidget, public CloudSupportQuery
{
public:
    // Takes the object name "NetStatus", as the network status page in the dialog has it.
    CloudAnsweringPage(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("NetStatus")); }
    bool isCloudSupported() override
    {
        // Counted so that cloudItem() can check how often the dialog came to the page for its
        // answer.
        ++asked;
        return true;
    }
    int asked = 0;
};

// Plugs counting pages in under the given class names for the lifetime of the fixture.
class PluggedPages
{
public:
    // Has to exist before the dialog creates the pages in question, since a page already created
    // isn't exchanged. The counters start from zero with each fixture, so two of them alive at
    // once would share their counts.
    explicit PluggedPages(const QStringList &classes) : m_classes(classes)
    {
        CountingPage::created.clear();
        CountingPage::loads.clear();
        for (const QString &c : classes)
            PageFactory::instance().add(c, [c](QWidget *parent, const QString &id, int type) -> QWidget * {
                return new CountingPage(parent, id, type, c);
            });
    }
    // Takes the names out of the factory altogether; it doesn't bring back an entry that stood
    // there before, unlike UnpluggedPages.
    ~PluggedPages()
    {
        for (const QString &c : m_classes)
            PageFactory::instance().remove(c);
    }

private:
    QStringList m_classes;
};

// Takes the given pages out of the factory for the lifetime of the fixture, so their
// items get placeholders; the factory is put back as it was.
class UnpluggedPages
{
public:
    explicit UnpluggedPages(const QStringList &classes)
    {
        // The camera pages are registered before the copy is taken, so the copy holds them and the
        // removals below find them.
        registerIpcPages();
        m_saved = PageFactory::instance();
        for (const QString &c : classes)
            PageFactory::instance().remove(c);
    }
    // Puts back the whole factory, not just the removed classes: entries added after this fixture
    // was made are gone as well.
    ~UnpluggedPages() { PageFactory::instance() = m_saved; }

private:
    PageFactory m_saved;
};

// Makes a waiting timer fire at once and returns when it has stopped. It suits single-shot timers
// only; a repeating one stays active and the wait would fail. The timer keeps the interval 0
// afterwards. A failed QVERIFY leaves this helper, not the calling test, though the test is still
// marked as failed.
void fireNow(QTimer *timer)
{
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    timer->start(0);
    QTRY_VERIFY(!timer->isActive());
}

// Emits the tree's signal directly, so the dialog's slot runs before this returns. No mouse event
// is involved, and the tree's own selection and current item don't move.
void click(QTreeWidget *tree, QTreeWidgetItem *item)
{
    QVERIFY(item);
    emit tree->itemClicked(item, 0);
}

// Sends the enter event synchronously, so the switch to the tab can be checked on the next line,
// without moving the real pointer.
void enter(QWidget *tab)
{
    QVERIFY(tab);
    QEvent event(QEvent::Enter);
    QApplication::sendEvent(tab, &event);
}

// Returns null when the dialog has no stack of that name; the callers use the result unchecked.
QStackedWidget *stack(QWidget *dialog, const char *name)
{
    return dialog->findChild<QStackedWidget *>(QString::fromLatin1(name));
}

// A tab is drawn selected when its look is not that of an unselected one.
bool selected(MyTab *tab)
{
    MyTab plain;
    // One unselected look, made for the right edge, serves as the reference for top and side tabs
    // alike. The comparison therefore needs the unselected style to be the same for both.
    plain.setSelected(false, QStringLiteral("right"));
    return tab->styleSheet() != plain.styleSheet();
}

// Builds the data of a disk answer with disks numbered from 1. disks(0) still has an empty
// "HDInfoList", which is a different case from an answer without the list.
QJsonObject disks(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QJsonObject{{"HDNo", i + 1}, {"DiskType", 0}, {"Capacity", 953869}, {"FreeSpace", 1024}});
    return QJsonObject{{"HDInfoList", list}};
}

// Page classes as the factory knows them, one for each of the eleven side tabs. The tabs and
// NvrConfig::page() use other keys: the class "NvrDeviceInfo" belongs to the tab "DEVICE".
const QStringList kNvrPages{"NvrDeviceInfo", "AccountSetting", "NvrDateTime", "NvrVideoSetting", "NvrDisplay",
                            "NvrNetwork",    "NvrSystem",      "NvrAutoReboot", "NvrStorage",    "NvrDisk", "NvrGroup"};

} // namespace

// initTestCase() runs once; init() and cleanup() run around each test and around each data row, so
// every row starts with a fresh registry, camera and hint seam.
class TestConfigDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_dir = std::make_unique<TempProgramDir>(true);
        // If the table doesn't load, QtTest runs none of the tests, which compare captions with
        // translate().
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    void init()
    {
        m_devices = std::make_unique<ConfigDevices>();
        m_camera = std::make_shared<FakeDevice>(kCamera, 1, 3);
        // The default answer has Result 1, so the cloud item stays out unless a test sets another
        // answer.
        m_camera->answerData(QStringLiteral("frmAliIoTCfg"), QJsonObject(), 1);
        m_devices->add(kCamera, m_camera);
        m_seam = std::make_unique<HintSeam>();
    }

    void cleanup()
    {
        m_seam.reset();
        m_devices.reset();
        setSharedPreviewFactory(nullptr);
    }

    // Groups, items and their marks; the network status page shown at once; nothing
    // selected, groups collapsed, the cloud check armed.
    void cameraTree()
    {
        // The dialogs delete themselves when closed, so the tests hold them in a QPointer, which
        // turns null at that moment.
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        QCOMPARE(dialog->size(), QSize(960, 844));
        QCOMPARE(dialog->windowTitle(), translate(QStringLiteral("Preview.RemoteConfiguration")));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        QVERIFY(tree->header()->isHidden());
        QCOMPARE(tree->columnCount(), 1);
        QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("widget_title"))->maximumWidth(), 200);

        const QList<QPair<const char *, QStringList>> expected{
            {"DeviceConfig.Network", {"DeviceConfig.NetStatus", "DeviceConfig.EthernetSetting", "DeviceConfig.StreamSetting"}},
            {"DeviceConfig.VideoAndAudio",
             {"DeviceConfig.VideoSetting", "DeviceConfig.TimeAndTitle", "DeviceConfig.EncodeSetting",
              "DeviceConfig.AudioSetting", "DeviceConfig.PrivacyZones", "DeviceConfig.VideoStatus"}},
            {"DeviceConfig.Alarm",
             {"DeviceConfig.VoiceAlert", "DeviceConfig.HumanDetect", "DeviceConfig.MotionDetect", "DeviceConfig.LightAlert"}},
            {"DeviceConfig.System",
             {"DeviceConfig.CustomSetting", "DeviceConfig.TimeSetting", "DeviceConfig.AutoReboot",
              "DeviceConfig.RestoreDefault", "DeviceConfig.DeviceInfo"}},
        };
        QCOMPARE(tree->topLevelItemCount(), expected.size());
        for (int g = 0; g < expected.size(); ++g) {
            QTreeWidgetItem *group = tree->topLevelItem(g);
            QCOMPARE(group->text(0), translate(QString::fromLatin1(expected.at(g).first)));
            // The role tells the two kinds of entry apart: 0 for a group, 1 for an item that opens
            // a page.
            QCOMPARE(group->data(0, Qt::UserRole), QVariant(0));
            QVERIFY(!group->isExpanded());
            QCOMPARE(group->childCount(), expected.at(g).second.size());
            for (int i = 0; i < group->childCount(); ++i) {
                QCOMPARE(group->child(i)->text(0), translate(expected.at(g).second.at(i)));
                QCOMPARE(group->child(i)->data(0, Qt::UserRole), QVariant(1));
            }
        }
        // The network status page is shown without its item being selected, so the tree and the
        // stack differ at the start.
        QVERIFY(tree->selectedItems().isEmpty());
        QStackedWidget *pages = stack(dialog, "stackedWidget");
        QCOMPARE(pages->count(), 1);
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("NetStatus"));
        QCOMPARE(pages->currentWidget(), dialog->page(QStringLiteral("NetStatus")));
        auto *cloudTimer = dialog->findChild<QTimer *>(QStringLiteral("timer_cloud"));
        QVERIFY(cloudTimer && cloudTimer->isActive() && cloudTimer->isSingleShot());
        QCOMPARE(cloudTimer->interval(), 1000);
        // Building the tree sends nothing; the cloud query waits for the timer checked above.
        QVERIFY(m_camera->calls().isEmpty());
        delete dialog;
    }

    // A page is created on the first click of its item, once, and loads once; a group
    // changes nothing on the right; a page nothing is plugged in for gets a placeholder.
    void pagesCreatedOnce()
    {
        // Destroyed in reverse order: unplugged first puts back its copy, which already holds the
        // counting page, and then plugged takes that page out. Both have to be in place before the
        // dialog is built.
        PluggedPages plugged({QStringLiteral("AudioSetting")});
        UnpluggedPages unplugged({QStringLiteral("Ethernet")});
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        dialog->show();
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        QStackedWidget *pages = stack(dialog, "stackedWidget");

        click(tree, dialog->itemOfPage(QStringLiteral("AudioSetting")));
        click(tree, dialog->itemOfPage(QStringLiteral("AudioSetting")));
        QCOMPARE(CountingPage::created.value(QStringLiteral("AudioSetting")), 1);
        // Cast to ConfigPage because CountingPage has no Q_OBJECT of its own, which qobject_cast
        // requires.
        auto *audio = qobject_cast<ConfigPage *>(dialog->page(QStringLiteral("AudioSetting")));
        QVERIFY(audio);
        QCOMPARE(audio->parentWidget(), pages);
        QCOMPARE(pages->currentWidget(), audio);
        // The load is started by a timer of the page and not by the click itself, so the test
        // fires it before counting.
        fireNow(audio->findChild<QTimer *>(QStringLiteral("timer_first_load")));
        // A click on a page that has loaded already; after the event loop has run, the count must
        // still be 1.
        click(tree, dialog->itemOfPage(QStringLiteral("AudioSetting")));
        QTest::qWait(10);
        QCOMPARE(CountingPage::loads.value(QStringLiteral("AudioSetting")), 1);

        click(tree, tree->topLevelItem(2)); // a group
        QCOMPARE(pages->currentWidget(), audio);
        // The network status page from the start and the audio page. The placeholder becomes the
        // third below, while going back to NetStatus adds none.
        QCOMPARE(pages->count(), 2);

        click(tree, dialog->itemOfPage(QStringLiteral("Ethernet")));
        auto *placeholder = qobject_cast<PlaceholderPage *>(pages->currentWidget());
        QVERIFY(placeholder);
        QCOMPARE(placeholder->pageClass(), QStringLiteral("Ethernet"));
        click(tree, dialog->itemOfPage(QStringLiteral("NetStatus")));
        QCOMPARE(pages->currentWidget(), dialog->page(QStringLiteral("NetStatus")));
        QCOMPARE(pages->count(), 3);
        dialog->close();
        // The dialog is deleted from the event loop after close(), so the test has to wait for it.
        QTRY_VERIFY(dialog.isNull());
    }

    // Items are found by what they carry, not by their caption: without a language table
    // every caption is its key, and clicks still reach their pages.
    void clicksWithoutTranslations()
    {
        const QJsonObject shipped = g_languageTable;
        // The table is empty only while the constructor runs, as the tree's captions are set
        // there. It is put back before the first check, so a failure can't leave later tests
        // without texts.
        g_languageTable = QJsonObject();
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        g_languageTable = shipped;
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        QCOMPARE(dialog->itemOfPage(QStringLiteral("TimeSetting"))->text(0), QStringLiteral("DeviceConfig.TimeSetting"));
        click(tree, dialog->itemOfPage(QStringLiteral("TimeSetting")));
        QCOMPARE(stack(dialog, "stackedWidget")->currentWidget()->objectName(), QStringLiteral("TimeSetting"));
        delete dialog;
    }

    // The shared preview: made on the first click of any item, main stream, and handed to
    // the video page being opened with its draw type; other pages only reset the type.
    void previewHandover()
    {
        // The dialog makes its preview only on the first click, so installing the factory before
        // that is what counts.
        setSharedPreviewFactory(sharedPreviewOf<PreviewStandIn>());
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        QVERIFY(!dialog->preview());

        click(tree, tree->topLevelItem(1)); // a group still creates it
        QVERIFY(dialog->preview());
        QPointer<PreviewStandIn> preview = qobject_cast<PreviewStandIn *>(dialog->preview()->widget());
        QVERIFY(preview);
        // Until a video page takes it, the preview belongs to the dialog and stays hidden.
        QCOMPARE(preview->parentWidget(), dialog.data());
        QCOMPARE(preview->streamType(), 0);
        QCOMPARE(preview->deviceId(), kCamera);
        QVERIFY(preview->isHidden());

        // Each step names the item clicked, the draw type afterwards and the page that then holds
        // the preview. AudioSetting and VoiceAlert take no preview: it stays with PrivacyZones and
        // EncodeSetting, the pages before them. PrivacyZones comes twice to show that a page
        // created earlier gets the preview back, with type 1 again after VideoSetting's 0.
        const QList<std::tuple<QString, int, QString>> steps{
            {"PrivacyZones", 1, "PrivacyZones"}, {"VideoSetting", 0, "VideoSetting"},
            {"PrivacyZones", 1, "PrivacyZones"}, {"AudioSetting", 0, "PrivacyZones"},
            {"HumanDetect", 2, "HumanDetect"},   {"MotionDetect", 3, "MotionDetect"},
            {"TimeAndTitle", 0, "TimeAndTitle"}, {"EncodeSetting", 0, "EncodeSetting"},
            {"VoiceAlert", 0, "EncodeSetting"},
        };
        for (const auto &[item, drawType, holder] : steps) {
            click(tree, dialog->itemOfPage(item));
            // The item's name goes into the message, since a bare failure inside the loop wouldn't
            // tell which step it was.
            QVERIFY2(preview->drawType() == drawType, qPrintable(item));
            QVERIFY2(preview->parentWidget() == dialog->page(holder), qPrintable(item));
        }
        QCOMPARE(PreviewStandIn::instances(), 1);
        delete dialog;
        // The preview is the child of a page by now and goes down with the dialog.
        QVERIFY(preview.isNull());
    }

    // Without a preview installed by a test, the dialog lends the client's live preview.
    void clientPreviewByDefault()
    {
        setSharedPreviewFactory(nullptr);
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        click(tree, dialog->itemOfPage(QStringLiteral("MotionDetect")));
        QVERIFY(dialog->preview());
        auto *preview = qobject_cast<PlayWidget *>(dialog->preview()->widget());
        QVERIFY(preview);
        QCOMPARE(preview->drawType(), 3);
        QCOMPARE(preview->size(), QSize(360, 270));
        delete dialog;
    }

    // The cloud item follows the probe: one silent "frmAliIoTCfg" query a second after
    // the tree was built, "Result" 0 adds the item as the network group's fourth; any
    // other answer leaves it out. A network status page that answers itself is asked.
    void cloudItem_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("item");
        // The number of queries the camera should see. It is 0 both when no camera is registered
        // and when the page answers in the camera's place.
        QTest::addColumn<int>("probes");
        QTest::newRow("Result 0") << "ok" << true << 1;
        // An answer of "{}" counts like Result 0: a missing value is taken as success.
        QTest::newRow("no Result") << "noResult" << true << 1;
        QTest::newRow("Result 1") << "result" << false << 1;
        QTest::newRow("no answer") << "transport" << false << 1;
        QTest::newRow("not JSON") << "text" << false << 1;
        QTest::newRow("no such camera") << "missing" << false << 0;
        QTest::newRow("the page answers") << "page" << true << 0;
    }

    void cloudItem()
    {
        QFETCH(QString, answer);
        QFETCH(bool, item);
        QFETCH(int, probes);

        const QString form = QStringLiteral("frmAliIoTCfg");
        // "result" has no branch of its own: init() has already given the camera an answer with
        // Result 1.
        if (answer == QLatin1String("ok"))
            m_camera->answerData(form, QJsonObject{{"QRCode", "x"}});
        else if (answer == QLatin1String("noResult"))
            m_camera->answerText(form, "{}");
        else if (answer == QLatin1String("transport"))
            m_camera->answerFailure(form);
        else if (answer == QLatin1String("text"))
            m_camera->answerText(form, "busy");
        else if (answer == QLatin1String("missing"))
            m_devices->remove(kCamera);
        // Must come before the dialog, whose constructor creates the network status page.
        if (answer == QLatin1String("page"))
            PageFactory::instance().add(QStringLiteral("NetStatus"), [](QWidget *parent, const QString &, int) {
                return new CloudAnsweringPage(parent);
            });
        PluggedPages plugged({QStringLiteral("CloudSetting")});
        BusyWindowWatch busy;

        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        // The page exists by now, so the entry isn't needed any more and is kept from later data
        // rows.
        PageFactory::instance().remove(QStringLiteral("NetStatus"));
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        QTreeWidgetItem *network = tree->topLevelItem(0);
        // Checked before the timer is fired, to show that the query comes from the timer and not
        // from the constructor.
        QVERIFY(m_camera->calls().isEmpty());
        fireNow(dialog->findChild<QTimer *>(QStringLiteral("timer_cloud")));

        QCOMPARE(network->childCount(), item ? 4 : 3);
        // Silent means that a failed query gives no hint either, though the wait window is shown
        // once for a query, as checked below.
        QVERIFY(m_seam->texts().isEmpty());
        QCOMPARE(m_camera->callsFor(form).size(), probes);
        QCOMPARE(busy.shows(), probes);
        if (probes) {
            const QJsonObject request = m_camera->callsFor(form).first().request;
            // "Data" is the string "{}" here, not an object, and the request carries "Dev" and
            // "Ch". The recorder's disk query in diskGroupTab() differs in both points.
            QCOMPARE(request, (QJsonObject{{"Type", 0}, {"Dev", 1}, {"Ch", 1}, {"Data", "{}"}}));
        }
        if (item) {
            QTreeWidgetItem *cloud = network->child(3);
            QCOMPARE(cloud->text(0), translate(QStringLiteral("DeviceConfig.CloudSetting")));
            QCOMPARE(cloud->data(0, Qt::UserRole), QVariant(1));
            // The second click must neither create the page again nor send another query.
            click(tree, cloud);
            click(tree, cloud);
            QCOMPARE(CountingPage::created.value(QStringLiteral("CloudSetting")), 1);
            QCOMPARE(stack(dialog, "stackedWidget")->currentWidget(), dialog->page(QStringLiteral("CloudSetting")));
            QCOMPARE(m_camera->callsFor(form).size(), probes); // the answer is kept
            // A dynamic_cast, because CloudAnsweringPage has no Q_OBJECT. The cast gives null for
            // the other answers. With this page the dialog has asked twice by now, over the timer
            // and the two clicks on the cloud item.
            if (auto *page = dynamic_cast<CloudAnsweringPage *>(dialog->page(QStringLiteral("NetStatus"))))
                QCOMPARE(page->asked, 2);
        }
        delete dialog;
    }

    // Closed within the second: the check dies with the dialog and nothing is asked.
    void closedBeforeCloudCheck()
    {
        QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
        QPointer<QTimer> timer = dialog->findChild<QTimer *>(QStringLiteral("timer_cloud"));
        dialog->show();
        dialog->close();
        QTRY_VERIFY(dialog.isNull());
        // The timer is owned by the dialog, so no check can fire later; the short wait then lets
        // pending events run before the calls are looked at.
        QVERIFY(timer.isNull());
        QTest::qWait(50);
        QVERIFY(m_camera->calls().isEmpty());
    }

    // The recorder dialog as built: five top tabs, the routine group with its device page,
    // each group's side tabs, the form's sizes.
    void recorderTabs()
    {
        auto recorder = std::make_shared<FakeDevice>(kRecorder, 8, 2);
        // Set before the dialog is built, since its constructor sends the disk query. Two disks
        // are enough for the GROUP tab expected below.
        recorder->answerData(QStringLiteral("frmGetHDInfo"), disks(2));
        m_devices->add(kRecorder, recorder);
        PluggedPages plugged(kNvrPages);
        QPointer<NvrConfig> dialog = new NvrConfig(nullptr, kRecorder, 2);

        QCOMPARE(dialog->size(), QSize(1152, 775));
        QCOMPARE(dialog->windowTitle(), translate(QStringLiteral("Preview.RemoteConfiguration")));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        const QStringList top{"ROUTINE", "CHANNEL", "NETWORK", "SYSTEM", "PERIPHERAL"};
        const QStringList captions{"NvrConfig.Routine", "NvrConfig.Channel", "NvrConfig.Network", "NvrConfig.System",
                                   "NvrConfig.Peripheral"};
        for (int i = 0; i < top.size(); ++i) {
            MyTab *tab = dialog->mainTab(top.at(i));
            QVERIFY(tab);
            QCOMPARE(tab->property("index").toInt(), i);
            QCOMPARE(tab->text(), translate(captions.at(i)));
            QCOMPARE(tab->parentWidget()->objectName(), QStringLiteral("w_main_tab"));
            QCOMPARE(selected(tab), i == 0);
            QCOMPARE(tab->size().width(), 150);
        }
        // The selected mark depends on the tab's place: a bottom border for a top tab, a right
        // border for a side tab.
        QVERIFY(dialog->mainTab("ROUTINE")->styleSheet().contains("border-bottom:"));
        QCOMPARE(dialog->currentMainTabKey(), QStringLiteral("ROUTINE"));
        QCOMPARE(stack(dialog, "sw_nvr_config")->currentIndex(), 0);
        // Of the eleven plugged pages only the one in view has been created; the others wait until
        // their tab is entered.
        QCOMPARE(CountingPage::created, (QHash<QString, int>{{"NvrDeviceInfo", 1}}));
        QCOMPARE(stack(dialog, "sw_routine_config")->currentWidget(), dialog->page("DEVICE"));
        QVERIFY(dialog->sideTab("DEVICE")->styleSheet().contains("border-right:"));

        const QList<QPair<const char *, QStringList>> sides{
            {"w_routine", {"DEVICE", "USER", "DATETIME"}}, {"w_channel", {"STREAM", "DISPLAY"}},
            {"w_network", {"NETWORK"}},                    {"w_system", {"SYSTEM", "REBOOT"}},
            {"w_peripheral", {"STORAGE", "DISK", "GROUP"}}};
        for (const auto &side : sides)
            for (int i = 0; i < side.second.size(); ++i) {
                MyTab *tab = dialog->sideTab(side.second.at(i));
                QVERIFY(tab);
                QCOMPARE(tab->parentWidget()->objectName(), QString::fromLatin1(side.first));
                QCOMPARE(tab->property("index").toInt(), i);
                // The first side tab of each group is drawn selected from the start, although the
                // pages of the hidden groups don't exist yet.
                QCOMPARE(selected(tab), i == 0);
            }
        delete dialog;
    }

    // Tabs switch when the pointer enters them; pages are created on first entry, once,
    // and load once; a group shown again keeps its last side tab.
    void tabsOnHover()
    {
        auto recorder = std::make_shared<FakeDevice>(kRecorder, 8, 2);
        m_devices->add(kRecorder, recorder);
        PluggedPages plugged(kNvrPages);
        QPointer<NvrConfig> dialog = new NvrConfig(nullptr, kRecorder, 2);
        dialog->show();

        enter(dialog->mainTab("ROUTINE")); // already selected: nothing
        QCOMPARE(stack(dialog, "sw_nvr_config")->currentIndex(), 0);

        // Entering a group for the first time also creates and shows the page of its first side
        // tab, here STREAM.
        enter(dialog->mainTab("CHANNEL"));
        QCOMPARE(stack(dialog, "sw_nvr_config")->currentIndex(), 1);
        QVERIFY(selected(dialog->mainTab("CHANNEL")));
        QVERIFY(!selected(dialog->mainTab("ROUTINE")));
        QCOMPARE(stack(dialog, "sw_channel_config")->currentWidget(), dialog->page("STREAM"));
        enter(dialog->sideTab("DISPLAY"));
        QCOMPARE(stack(dialog, "sw_channel_config")->currentWidget(), dialog->page("DISPLAY"));
        QVERIFY(!selected(dialog->sideTab("STREAM")));

        // Down the routine column from DEVICE to DATETIME over USER: the user page is
        // created on the way and joins the stack first.
        enter(dialog->mainTab("ROUTINE"));
        enter(dialog->sideTab("USER"));
        enter(dialog->sideTab("DATETIME"));
        QStackedWidget *routine = stack(dialog, "sw_routine_config");
        // The stack holds the pages in the order of their creation, with DEVICE at 0 from the
        // constructor.
        QCOMPARE(routine->indexOf(dialog->page("USER")), 1);
        QCOMPARE(routine->indexOf(dialog->page("DATETIME")), 2);
        QCOMPARE(routine->currentWidget(), dialog->page("DATETIME"));
        enter(dialog->sideTab("DEVICE"));
        QCOMPARE(routine->currentWidget(), dialog->page("DEVICE"));

        enter(dialog->mainTab("CHANNEL")); // back: the side tab last entered there
        QCOMPARE(stack(dialog, "sw_channel_config")->currentWidget(), dialog->page("DISPLAY"));
        QVERIFY(selected(dialog->sideTab("DISPLAY")));
        // Goes through the groups and returns to two of them, so a page created again on the way
        // back would show up in the counts below.
        for (const char *key : {"NETWORK", "SYSTEM", "PERIPHERAL", "CHANNEL", "NETWORK"})
            enter(dialog->mainTab(QString::fromLatin1(key)));
        QCOMPARE(stack(dialog, "sw_network_config")->currentWidget(), dialog->page("NETWORK"));

        // NvrAutoReboot, NvrDisk and NvrGroup are missing because their side tabs are never
        // entered. NvrStorage is there because entering PERIPHERAL opens its first side tab.
        const QHash<QString, int> once{{"NvrDeviceInfo", 1}, {"AccountSetting", 1}, {"NvrDateTime", 1},
                                       {"NvrVideoSetting", 1}, {"NvrDisplay", 1}, {"NvrNetwork", 1},
                                       {"NvrSystem", 1}, {"NvrStorage", 1}};
        QCOMPARE(CountingPage::created, once);
        // Every page shown, even for a moment, loads once: the user page too.
        for (const char *key : {"DEVICE", "USER", "DATETIME", "STREAM", "DISPLAY", "NETWORK", "SYSTEM", "STORAGE"}) {
            QTimer *timer = dialog->page(QString::fromLatin1(key))->findChild<QTimer *>(QStringLiteral("timer_first_load"));
            // A timer that isn't active may have fired already while the test ran; starting it
            // again would load that page a second time.
            if (timer->isActive())
                timer->start(0);
        }
        // Comparing the whole hash finds a page that didn't load, one that loaded twice and one
        // that shouldn't have loaded.
        QTRY_COMPARE(CountingPage::loads, once);
        QVERIFY(m_seam->texts().isEmpty());
        dialog->close();
        QTRY_VERIFY(dialog.isNull());
    }

    // The disk query decides the disk-group tab, silently, whatever the recorder answers;
    // it runs while the dialog is built, behind the wait window.
    void diskGroupTab_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("group");
        QTest::newRow("two disks") << "2" << true;
        QTest::newRow("three disks") << "3" << true;
        QTest::newRow("one disk") << "1" << false;
        QTest::newRow("no disks") << "0" << false;
        QTest::newRow("no disk list") << "none" << false;
        // The list alone would be enough for the tab; the Result of 1 is what rules it out.
        QTest::newRow("Result 1, two disks") << "result" << false;
        QTest::newRow("no answer") << "transport" << false;
        QTest::newRow("not JSON") << "text" << false;
        QTest::newRow("no such recorder") << "missing" << false;
    }

    void diskGroupTab()
    {
        QFETCH(QString, answer);
        QFETCH(bool, group);

        const QString form = QStringLiteral("frmGetHDInfo");
        auto recorder = std::make_shared<FakeDevice>(kRecorder, 8, 2);
        bool count = false;
        // An answer that is a number stands for that many disks; the flag separates "0" from the
        // words, for which toInt() gives 0 as well.
        const int n = answer.toInt(&count);
        if (count)
            recorder->answerData(form, disks(n));
        else if (answer == QLatin1String("none"))
            recorder->answerData(form, QJsonObject());
        else if (answer == QLatin1String("result"))
            recorder->answerData(form, disks(2), 1);
        else if (answer == QLatin1String("transport"))
            recorder->answerFailure(form);
        else if (answer == QLatin1String("text"))
            recorder->answerText(form, "<html/>");
        if (answer != QLatin1String("missing"))
            m_devices->add(kRecorder, recorder);
        // Watches from before the constructor, because the query and its wait window are over when
        // the constructor returns.
        BusyWindowWatch busy;

        QPointer<NvrConfig> dialog = new NvrConfig(nullptr, kRecorder, 2);
        // Only the GROUP tab depends on the answer; STORAGE and DISK are there even without a
        // recorder.
        QCOMPARE(dialog->sideTab("GROUP") != nullptr, group);
        QCOMPARE(dialog->sideTab("STORAGE") != nullptr, true);
        QCOMPARE(dialog->sideTab("DISK") != nullptr, true);
        QVERIFY(m_seam->texts().isEmpty());
        const bool sent = answer != QLatin1String("missing");
        QCOMPARE(recorder->callsFor(form).size(), sent ? 1 : 0);
        QCOMPARE(busy.shows(), sent ? 1 : 0);
        if (sent) {
            const FakeDevice::Call call = recorder->callsFor(form).first();
            // Recorded by the fake device at the moment of the call, which shows that the wait
            // window was up during the query and not just before or after it.
            QVERIFY(call.busyWindowShown);
            QCOMPARE(call.request, (QJsonObject{{"Type", 0}, {"Ch", 0}, {"Data", QJsonObject()}}));
        }
        QVERIFY(!BusyWindowWatch::busyWindowVisible());
        if (group) {
            enter(dialog->mainTab("PERIPHERAL"));
            enter(dialog->sideTab("GROUP"));
            QCOMPARE(stack(dialog, "sw_peripheral_config")->currentWidget()->objectName(), QStringLiteral("NvrGroup"));
        }
        delete dialog;
    }

    // Both dialogs against simulated devices: the camera's cloud probe and the recorder's
    // disk query over HTTP.
    void againstSimulator()
    {
        DeviceSim camSim;
        QVERIFY(camSim.start());
        DeviceSim::Options nvrOptions;
        nvrOptions.profile = QStringLiteral("nvr");
        DeviceSim nvrSim(nvrOptions);
        QVERIFY(nvrSim.start());
        // init() has registered a fake camera under this id; the simulated one is added under the
        // same id, so the dialog's query goes to the simulator.
        QVERIFY(m_devices->addSimulated(kCamera, camSim));
        QVERIFY(m_devices->addSimulated(kRecorder, nvrSim));

        for (bool supported : {true, false}) {
            // The fault is set for the second round only, so the first one gets the simulator's
            // own answer.
            if (!supported)
                QVERIFY(camSim.setFault(QStringLiteral("frmAliIoTCfg"), QJsonObject{{"result", 1}, {"count", 1}}));
            QPointer<DeviceConfig> dialog = new DeviceConfig(nullptr, kCamera, 3);
            fireNow(dialog->findChild<QTimer *>(QStringLiteral("timer_cloud")));
            QCOMPARE(dialog->findChild<QTreeWidget *>()->topLevelItem(0)->childCount(), supported ? 4 : 3);
            delete dialog;
        }

        const QJsonObject stored = nvrSim.store(QStringLiteral("frmGetHDInfo"));
        // The first round below uses the stored list as it is, so the list must hold more than one
        // disk for the GROUP tab to be expected.
        QVERIFY(stored.value("HDInfoList").toArray().size() > 1);
        // The larger count has to come first: the second round cuts the stored list down to one
        // disk, and nothing restores it.
        for (int count : {2, 1}) {
            if (count == 1) {
                QJsonObject one = stored;
                one["HDInfoList"] = QJsonArray{stored.value("HDInfoList").toArray().first()};
                QVERIFY(nvrSim.setStore(QStringLiteral("frmGetHDInfo"), one));
            }
            QPointer<NvrConfig> dialog = new NvrConfig(nullptr, kRecorder, 2);
            QCOMPARE(dialog->sideTab("GROUP") != nullptr, count > 1);
            delete dialog;
        }
        QVERIFY(m_seam->texts().isEmpty());
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
    std::unique_ptr<ConfigDevices> m_devices;
    // Shared with the registry, so a test can still read the camera's calls after removing it from
    // m_devices, as the "missing" row of cloudItem() does.
    std::shared_ptr<FakeDevice> m_camera;
    std::unique_ptr<HintSeam> m_seam;
};

QTEST_MAIN(TestConfigDialogs)
#include "tst_configdialogs.moc"
