// The main window in both login modes: the services it starts and stops, its pages and
// page buttons, the calls it makes into the pages, the device-status relay, the tool
// menu and its own frame. Services are recorded, not run.
#include "About.h"
#include "ClientDb.h"
#include "ConfigFiles.h"
#include "DeviceManage.h"
#include "DeviceRegistry.h"
#include "DeviceTree.h"
#include "Globals.h"
#include "LockScreen.h"
#include "Login.h"
#include "MainDlg.h"
#include "ModifyPassword.h"
#include "Preview.h"
#include "RegistryStore.h"
#include "ShellFixture.h"
#include "StandInTrace.h"
#include "StartWithSystem.h"
#include "StorageManage.h"
#include "Translate.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QPointer>
#include <QTreeWidget>
#include <QtTest>

#include <thread>

namespace {

// Gives the pages in stack order, which is not the page number used by g_currentPage: in local
// mode DevicePlayback is second in the stack but has page number 3.
QStringList stackOrder(MainDlg *w)
{
    auto *stack = w->findChild<QStackedWidget *>("stackedWidget");
    QStringList names;
    for (int i = 0; i < stack->count(); ++i)
        names << stack->widget(i)->objectName();
    return names;
}

// Asks for the page by name because neither the stack index nor the page number alone would prove
// which widget is shown.
QString currentPageName(MainDlg *w)
{
    return w->findChild<QStackedWidget *>("stackedWidget")->currentWidget()->objectName();
}

QPushButton *button(MainDlg *w, const QString &name)
{
    return w->findChild<QPushButton *>(name);
}

// The page buttons' blocks in page order.
const char *const kPageBlocks[] = {"widget_preview",         "widget_device",          "widget_local_playback",
                                   "widget_device_playback", "widget_record_schedule", "widget_settings"};

// The stand-in calls made since the last look.
QStringList newCalls()
{
    const QStringList calls = standInCalls();
    clearStandInCalls();
    return calls;
}

// Sends the event straight to the widget and returns when it has been handled. The global position
// is worked out from where the widget is at that moment, so after a drag the same local point lies
// elsewhere on the screen. A release reports no button as held, while a press and a move report
// the left one.
void mouse(QWidget *target, QEvent::Type type, const QPoint &local)
{
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Only the name is set; such a group has no devices unless the test adds some.
GroupInfo group(const QString &name)
{
    GroupInfo g;
    g.groupName = name;
    return g;
}

// The client's own device registry behind the recording.
class RealRegistry : public RecordingServices
{
public:
    // The call is recorded before it is passed on. The log thus has the same entries as with plain
    // RecordingServices, and startCalls() and stopCalls() can be used for both.
    void releaseRegistry() override
    {
        RecordingServices::releaseRegistry();
        m_client.releaseRegistry();
    }
    void createRegistry() override
    {
        RecordingServices::createRegistry();
        m_client.createRegistry();
    }
    // Does not go through the base class, which would answer with the test's own list of groups.
    // It notes the call itself and returns the groups of the real registry.
    QList<GroupInfo> registryGroups() override
    {
        note(QStringLiteral("registryGroups"));
        return m_client.registryGroups();
    }
    void setStatusCallback(DeviceStatusCallback callback) override
    {
        RecordingServices::setStatusCallback(callback);
        m_client.setStatusCallback(callback);
    }
    void stopSearch() override
    {
        RecordingServices::stopSearch();
        m_client.stopSearch();
    }

private:
    // Only the services overridden above reach this object; the others are merely recorded.
    ClientServices m_client;
};

} // namespace

class TestMainDlg : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFolder> m_folder;
    // Set up in init() and dropped in cleanup(); a test that brings its own services resets this
    // pointer first.
    std::unique_ptr<RecordingServices> m_services;

    // The login mode has to be set before the constructor, which chooses the pages by it. The
    // window shows itself, so there is no show() here. The calls into pages made during
    // construction are thrown away, but the service calls are kept for the tests that check the
    // start. The caller may delete the window or leave it to cleanup().
    MainDlg *open(int mode)
    {
        g_loginMode = mode;
        g_sessionPassword = QStringLiteral("908172");
        auto *w = new MainDlg;
        clearStandInCalls();
        return w;
    }

private slots:
    // The folder comes first because the steps after it store their settings there. The two groups
    // A and B are the reason why the tests expect startCalls(2).
    void init()
    {
        m_folder = std::make_unique<ShellFolder>();
        ensureDefaultAdmin();
        m_services = std::make_unique<RecordingServices>();
        m_services->groups = {group("A"), group("B")};
        g_exeName = QStringLiteral("OrvexClient");
        g_currentPage = 0;
        clearStandInCalls();
        // The shell's tests run without devices: no LAN search of the preview page.
        Preview::setFirstSearchEnabled(false);
    }

    // The order matters: the windows still call the services while they are destroyed, so the
    // services go after them, and the folder with the files goes last.
    void cleanup()
    {
        StorageManage::destroyInstance();
        deleteTopLevels();
        m_services.reset();
        m_folder.reset();
        g_loginMode = LoginModeLocal;
    }

    // Cloud mode has the first three pages of the local list, so the local-only pages come last in
    // the stack. An empty menu entry stands for a separator, whose action has no text.
    void servicesAndPages_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QStringList>("menu");
        const QStringList all{"Preview", "DevicePlayback", "SysSettings", "DeviceManage", "LocalPlayback", "RecordPlan"};
        QTest::newRow("local") << int(LoginModeLocal) << all
                               << QStringList{"MainDlg.BootAutomatic", "MainDlg.LockScreen", "MainDlg.ChangeUser",
                                              "MainDlg.ModifyPassword", "", "MainDlg.About"};
        QTest::newRow("cloud") << int(LoginModeCloud) << QStringList(all.mid(0, 3))
                               << QStringList{"MainDlg.BootAutomatic", "MainDlg.LockScreen", "MainDlg.ChangeUser", "",
                                              "MainDlg.About"};
    }

    void servicesAndPages()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, pages);
        QFETCH(QStringList, menu);

        MainDlg *w = open(mode);
        // The constructor alone makes these calls; the count is that of the groups A and B.
        QCOMPARE(m_services->calls(), startCalls(2));
        QVERIFY(g_mainWindowAlive);
        // A static function is registered, so reports can still arrive when no window exists.
        QVERIFY(m_services->statusCallback == &MainDlg::onDeviceStatus);
        QCOMPARE(w->objectName(), QStringLiteral("MainDlgClass"));
        QCOMPARE(w->windowTitle(), translate("Public.ClientName"));
        QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(w->isVisible());
        QVERIFY(w->isMaximized());
        QVERIFY(button(w, "btn_max")->isChecked());

        QCOMPARE(stackOrder(w), pages);
        QCOMPARE(currentPageName(w), QStringLiteral("Preview"));
        QCOMPARE(g_currentPage.load(), 0);
        QVERIFY(w->findChild<QWidget *>("widget_preview")->property("selected").toBool());
        QVERIFY(button(w, "btn_preview")->isChecked());
        // In cloud mode the three local-only blocks are hidden rather than absent, so they can be
        // looked up in both modes.
        const bool local = mode == LoginModeLocal;
        for (const char *block : {"widget_device", "widget_local_playback", "widget_record_schedule"})
            QCOMPARE(w->findChild<QWidget *>(block)->isHidden(), !local);
        QCOMPARE(button(w, "btn_preview")->text(), translate("MainDlg.MainView"));
        QCOMPARE(button(w, "btn_device_playback")->text(), translate("MainDlg.DevicePlayback"));
        QCOMPARE(button(w, "btn_settings")->text(), translate("MainDlg.SysSettings"));
        if (local)
            QCOMPARE(button(w, "btn_record_schedule")->text(), translate("MainDlg.RecordSchedule"));

        QStringList texts;
        for (QAction *a : w->findChild<QToolButton *>("btn_user")->menu()->actions())
            texts << a->text();
        // The keys are translated in place; the empty separator entries have to stay empty to
        // match the texts of the actions.
        for (QString &key : menu)
            key = key.isEmpty() ? QString() : translate(key);
        QCOMPARE(texts, menu);

        // The pointer becomes null by itself when the page is destroyed, which shows below that
        // the window takes its pages with it.
        QPointer<QWidget> devicePage = w->findChild<QWidget *>("DeviceManage");
        QCOMPARE(!devicePage.isNull(), local);
        // Drops the start calls, so that the comparison after the deletion sees the teardown
        // alone.
        m_services->clear();
        QPointer<Preview> preview = w->findChild<Preview *>();
        QVERIFY(preview);
        delete w;
        QCOMPARE(m_services->calls(), stopCalls(mode));
        QVERIFY(!g_mainWindowAlive);
        QVERIFY(devicePage.isNull());
        const QStringList gone = newCalls();
        QVERIFY(preview.isNull());
        // Entries with a tilde are looked for in what was logged during the deletion, and none may
        // appear. The message lists the whole log if one does.
        QVERIFY2(gone.filter(QStringLiteral("~")).isEmpty(), qPrintable(gone.join(", ")));
    }

    void pageSwitching()
    {
        MainDlg *w = open(LoginModeLocal);
        struct Step {
            const char *button;
            int page;
            const char *shown;
            QStringList calls;
        };
        // What is closed depends on the page that is opened, not on the one that is left: each
        // playback page closes the other, the preview closes both, and the remaining pages close
        // nothing. The last step shows this, as it comes from the device page and still closes
        // both. The steps run on one window, so each starts from the page before it.
        const Step steps[] = {
            {"btn_preview", 0, "Preview", {}}, // already shown: nothing happens
            {"btn_device_playback", 3, "DevicePlayback", {"LocalPlayback::closeAllPlayback"}},
            {"btn_local_playback", 2, "LocalPlayback", {"DevicePlayback::closeAllPlayback"}},
            {"btn_preview", 0, "Preview", {"LocalPlayback::closeAllPlayback", "DevicePlayback::closeAllPlayback"}},
            {"btn_device", 1, "DeviceManage", {}},
            {"btn_record_schedule", 4, "RecordPlan", {}},
            {"btn_settings", 5, "SysSettings", {}},
            {"btn_settings", 5, "SysSettings", {}},
            {"btn_device", 1, "DeviceManage", {}},
            {"btn_device", 1, "DeviceManage", {}},
            {"btn_preview", 0, "Preview", {"LocalPlayback::closeAllPlayback", "DevicePlayback::closeAllPlayback"}},
        };
        for (const Step &step : steps) {
            QTest::mouseClick(button(w, step.button), Qt::LeftButton);
            const QString where = QString::fromLatin1(step.button);
            // The log is emptied at every step, so a call made too often or on the wrong click is
            // found at the button that made it.
            QVERIFY2(newCalls() == step.calls, qPrintable(where));
            QCOMPARE(g_currentPage.load(), step.page);
            QCOMPARE(currentPageName(w), QString::fromLatin1(step.shown));
            // The blocks stand in page order, so index and page number agree. Exactly one block
            // may be selected and exactly one button checked; for btn_device_playback that is
            // index 3.
            for (int i = 0; i < 6; ++i) {
                QCOMPARE(w->findChild<QWidget *>(kPageBlocks[i])->property("selected").toBool(), i == step.page);
                QCOMPARE(w->findChild<QWidget *>(kPageBlocks[i])->findChild<QPushButton *>()->isChecked(), i == step.page);
            }
        }
        QVERIFY(m_services->calls().filter("stopSearch").isEmpty()); // the page stops its own search
        // Showing the record-plan page refreshed its strategy tree (here: no engine, so
        // only the root).
        QCOMPARE(w->findChild<QTreeWidget *>("treeWidget_strategy")->topLevelItemCount(), 1);
    }

    // A page switch lets events in while the new page paints. A page button clicked
    // then takes over: the page left is left once, only the last page shows and is
    // selected, and only what that page's own switch closes is closed.
    void clickDuringPageSwitch_data()
    {
        // An empty "from" starts on the preview page, which the window shows first.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("same button twice") << "" << "btn_device_playback" << "btn_device_playback" << 3
                                           << "DevicePlayback" << QStringList{"LocalPlayback::closeAllPlayback"};
        // The first click alone would have closed LocalPlayback. As the second takes over, only
        // DevicePlayback, which its own page closes, may be in the log.
        QTest::newRow("playback to playback") << "" << "btn_device_playback" << "btn_local_playback" << 2
                                              << "LocalPlayback" << QStringList{"DevicePlayback::closeAllPlayback"};
        // Opening the preview would have closed both playbacks, but the device page that wins
        // closes nothing, so the log has to be empty.
        QTest::newRow("preview to device") << "btn_local_playback" << "btn_preview" << "btn_device" << 1
                                           << "DeviceManage" << QStringList{};
        QTest::newRow("preview to playback") << "btn_local_playback" << "btn_preview" << "btn_device_playback" << 3
                                             << "DevicePlayback" << QStringList{"LocalPlayback::closeAllPlayback"};
    }
    void clickDuringPageSwitch()
    {
        QFETCH(QString, from);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, page);
        QFETCH(QString, shown);
        QFETCH(QStringList, calls);
        MainDlg *w = open(LoginModeLocal);
        // Brings the window to its starting page and discards the calls this makes.
        if (!from.isEmpty()) {
            button(w, from)->click();
            newCalls();
        }
        // The second click is posted before the first is made. It waits in the event queue and
        // runs as soon as the first switch lets events in; the processEvents() call further down
        // delivers it if that did not happen.
        QMetaObject::invokeMethod(button(w, second), "click", Qt::QueuedConnection);
        button(w, first)->click();
        QCoreApplication::processEvents();
        QCOMPARE(newCalls(), calls);
        QCOMPARE(g_currentPage.load(), page);
        QCOMPARE(currentPageName(w), shown);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(w->findChild<QWidget *>(kPageBlocks[i])->property("selected").toBool(), i == page);
            QCOMPARE(w->findChild<QWidget *>(kPageBlocks[i])->findChild<QPushButton *>()->isChecked(), i == page);
        }
    }

    void cloudModeHasNoLocalPages()
    {
        MainDlg *w = open(LoginModeCloud);
        // In local mode this click would close LocalPlayback. Here that page does not exist, so
        // nothing is logged, while the page number stays 3 as in local mode.
        QTest::mouseClick(button(w, "btn_device_playback"), Qt::LeftButton);
        QCOMPARE(newCalls(), QStringList());
        QCOMPARE(g_currentPage.load(), 3);
        // The local-only buttons are not connected, and their slots find no page.
        w->slot_click_device();
        w->slot_click_record_schedule();
        QCOMPARE(g_currentPage.load(), 3);
        QCOMPARE(currentPageName(w), QStringLiteral("DevicePlayback"));
        // The timer that marks recording channels is created in local mode only.
        QVERIFY(!w->findChild<QObject *>("timer_mark_recording"));
    }

    void recordingChannelsAreMarkedAfterStart()
    {
        // A running strategy records a camera of the shared tree.
        DeviceInfo camera;
        // The serial number and channel 1 are what ties the tree entry, the strategy's channel and
        // the final lookup together.
        camera.serialNumber = QStringLiteral("IPC-7");
        camera.deviceName = QStringLiteral("Door");
        camera.deviceType = 3;
        camera.channels = {ChannelInfo{1, QStringLiteral("CH1"), QString()}};
        GroupInfo a = group("A");
        a.devices << camera;
        ::initTreeModel({a});
        ClientDb::open();
        StorageManage *engine = StorageManage::instance();
        // It records onto a drive: one without a drive records nothing and shows no marks.
        QTemporaryDir drive;
        QVERIFY(drive.isValid());
        StrategyInfo night;
        night.name = QStringLiteral("Night");
        // The drive is given with a slash at its end and is a temporary directory that really
        // exists.
        night.DiskPartition = drive.path() + QLatin1Char('/');
        // The strategy has to exist before a channel can be added to it, and it is running before
        // the window opens, so there is something to mark when the timer fires.
        QVERIFY(engine->addStrategy(night));
        QVERIFY(engine->addChannel(night.name, camera.serialNumber, 1));
        QVERIFY(engine->setStrategyRunning(night.name, true));

        MainDlg *w = open(LoginModeLocal);
        auto *timer = w->findChild<QTimer *>("timer_mark_recording");
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        // Checked before the restart below, because start(0) also replaces the interval.
        QCOMPARE(timer->interval(), 3000);
        timer->start(0); // rather than waiting three seconds
        // The macro keeps the event loop going until the mark appears, and it looks the tree node
        // up anew at each try.
        QTRY_VERIFY(static_cast<TREE_PARSE_Device *>(TreeModel::nodeOf(findTreeIndex("IPC-7", 1)))->recording);
    }

    void deletingADeviceClosesItsLiveVideo()
    {
        MainDlg *w = open(LoginModeLocal);
        // Two devices have live video open. The third argument, 2 or 3, is what the preview must
        // hand on when it closes that video.
        Preview *preview = w->findChild<Preview *>();
        preview->slot_open_success(QStringLiteral("SN-9"), 1, 2);
        preview->slot_open_success(QStringLiteral("SN-10"), 1, 3);
        QSignalSpy closed(preview, &Preview::sig_close_realtime_only);
        // Deleting SN-9 must close number 2 only. SN-10 stays open and is kept under "SN-10-1",
        // made of serial number and channel.
        emit DeviceManage::instance()->sig_close_realtime_by_serialnum(QStringLiteral("SN-9"));
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toInt(), 2);
        QCOMPARE(preview->openChannels(), (QMap<QString, int>{{"SN-10-1", 3}}));
    }

    void statusReportsLandOnTheGuiThread()
    {
        MainDlg *w = open(LoginModeLocal);
        QThread *pageThread = nullptr;
        // The page itself is the context object, so the lambda runs in the page's thread, as a
        // slot of the page would.
        connect(DeviceManage::instance(), &DeviceManage::sig_change_online, DeviceManage::instance(),
                [&pageThread] { pageThread = QThread::currentThread(); });
        // Drops the start calls, so that the comparison sees only what the report causes.
        m_services->clear();

        // The report comes from a thread of its own, which has ended before anything is checked.
        // What is still to be done must therefore have been queued to the GUI thread, where the
        // waiting checks below let it run.
        std::thread reporter([] { MainDlg::onDeviceStatus(QStringLiteral("SN-1"), 1); });
        reporter.join();
        QTRY_COMPARE(m_services->calls(), QStringList{"notifyTreeChange 0 SN-1 -"});
        QCOMPARE(m_services->treeChangeThread, QThread::currentThread());
        QTRY_COMPARE(pageThread, QThread::currentThread());
        clearStandInCalls();

        // Once the teardown has begun a report changes nothing.
        delete w;
        m_services->clear();
        clearStandInCalls();
        // The function is static and can be called without a window. A thread is used again so
        // that the late report takes the same path as the first one.
        std::thread late([] { MainDlg::onDeviceStatus(QStringLiteral("SN-1"), 0); });
        late.join();
        // Gives a wrongly queued notification time to arrive; without the wait the empty logs
        // would prove nothing.
        QTest::qWait(20);
        QCOMPARE(m_services->calls(), QStringList());
        QCOMPARE(newCalls(), QStringList());
    }

    void cloudStatusReportsOnlyRefreshTheTree()
    {
        open(LoginModeCloud);
        m_services->clear();
        // In cloud mode the same report reaches the tree notification but calls into no page, so
        // the second log stays empty.
        std::thread reporter([] { MainDlg::onDeviceStatus(QStringLiteral("cam-2"), 0); });
        reporter.join();
        QTRY_COMPARE(m_services->calls(), QStringList{"notifyTreeChange 0 cam-2 -"});
        QCOMPARE(newCalls(), QStringList());
    }

    // Change of user, twice, while the event loop runs: each round tears the services
    // down, shows the Login dialog before the old window goes (so the program never
    // ends in between) and builds everything afresh at the next login.
    void changeOfUserTwice()
    {
        open(LoginModeLocal);
        QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
        // Holds the calls of the first window, opened above; those of the two rounds are added
        // before the comparison.
        QStringList expected = startCalls(2);
        QStringList problems;
        // Failures are collected rather than checked with QVERIFY. That macro would return from
        // the lambda before qApp->exit(), and exec() below would not end.
        auto check = [&problems](bool ok, const char *what) {
            if (!ok)
                problems << QLatin1String(what);
        };
        // Runs once exec() has started, so that the change of user takes place under a running
        // event loop as in the program itself.
        QTimer::singleShot(0, [&] {
            for (int round = 0; round < 2; ++round) {
                MainDlg *w = topLevel<MainDlg>();
                check(w, "main window");
                if (!w)
                    break;
                // Leaves the first page, so that finding page 0 in the next window shows a fresh
                // start.
                QTest::mouseClick(button(w, "btn_settings"), Qt::LeftButton);
                // Start with the system is switched on in the first round only. The Login dialog
                // must take it off again, and in the second round it must still be off.
                if (round == 0) {
                    w->findChild<QAction *>("action_auto")->trigger(); // start with the system on
                    check(QSettings(loginIniPath(), QSettings::IniFormat).value("Login/isStart").toBool(), "isStart");
                }
                w->findChild<QAction *>("action_change_user")->trigger();
                // Lets pending events run, so that the old window is gone when it is looked for.
                QTest::qWait(10);
                Login *login = topLevel<Login>();
                check(login, "login");
                check(!topLevel<MainDlg>(), "old window gone");
                check(!orvex::RegistryStore::contains(QLatin1String(kRunRegistryKey), QStringLiteral("OrvexClient")),
                      "run value removed");
                check(!QSettings(loginIniPath(), QSettings::IniFormat).value("Login/isStart").toBool(), "isStart off");
                if (!login)
                    break;
                // Nothing has to be typed, because the dialog already offers the user and the
                // password.
                QTest::mouseClick(login->findChild<QPushButton *>("btn_login"), Qt::LeftButton);
                QTest::qWait(10);
                MainDlg *next = topLevel<MainDlg>();
                check(next && next != w, "new window");
                check(g_currentPage == 0, "first page");
                check(next && currentPageName(next) == QLatin1String("Preview"), "preview shown");
            }
            // The code 42 tells this exit from one caused by the last window closing, which would
            // end the loop with 0.
            qApp->exit(42);
        });
        QCOMPARE(qApp->exec(), 42);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(", ")));
        QCOMPARE(lastWindowClosed.count(), 0);
        // Each round drops the preview settings, stops the old window's services and starts those
        // of the new one, in this order and with nothing in between.
        for (int round = 0; round < 2; ++round)
            expected << "dropPreviewSettings" << stopCalls(LoginModeLocal) << startCalls(2);
        QCOMPARE(m_services->calls(), expected);
    }

    // The registry each new main window creates loads the devices afresh: a group added
    // between two logins is in the next window's tree.
    void changeOfUserBuildsAFreshRegistry()
    {
        // The services from init() are taken away first, so that the ones built on the next line
        // stand alone.
        m_services.reset();
        RealRegistry services;
        QCOMPARE(ClientDb::open().outcome, ClientDb::OpenReport::Opened);
        int id = 0;
        QVERIFY(ClientDb::insertGroup("Front", &id));
        open(LoginModeLocal);
        // One group, Front, is in the database when the first window opens.
        QVERIFY(services.calls().contains("initTreeModel 1"));

        QStringList groups{"Front"};
        // Each round adds one group while a window is open, and the next window has to show it:
        // two groups after Back, three after Yard. A registry kept from the former window would
        // still have the old number.
        for (const char *added : {"Back", "Yard"}) {
            QVERIFY(ClientDb::insertGroup(added, &id));
            groups << added;
            // Emptied after the insert, so that the log covers exactly one change of user and one
            // login.
            services.clear();
            topLevel<MainDlg>()->findChild<QAction *>("action_change_user")->trigger();
            QCOMPARE(DeviceRegistry::registeredDevices(), QList<std::shared_ptr<DeviceBase>>());
            Login *login = topLevel<Login>();
            QVERIFY(login);
            QTest::mouseClick(login->findChild<QPushButton *>("btn_login"), Qt::LeftButton);
            QVERIFY(topLevel<MainDlg>());
            QCOMPARE(services.calls(), QStringList{"dropPreviewSettings"} + stopCalls(LoginModeLocal)
                                           + startCalls(groups.size()));
            QStringList names;
            for (const GroupInfo &g : DeviceRegistry::instance()->groupInfoList())
                names << g.groupName;
            QCOMPARE(names, groups);
        }
        // Done here rather than left to cleanup(), because the windows call the services when they
        // are destroyed and this test's services are a local object that is gone by then. The
        // database is closed after the windows.
        deleteTopLevels();
        ClientDb::close();
    }

    void startWithTheSystem_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("local") << int(LoginModeLocal);
        QTest::newRow("cloud") << int(LoginModeCloud);
    }

    void startWithTheSystem()
    {
        QFETCH(int, mode);
        // A program folder with a blank in its path.
        QDir(m_folder->path()).mkpath("Program Files/Orvex");
        // The program's path is expected to be made of the current directory and g_exeName, so the
        // directory is changed before the window opens. The config folder is then created there
        // for the relative INI paths.
        QDir::setCurrent(m_folder->filePath("Program Files/Orvex"));
        QDir().mkpath("config");
        MainDlg *w = open(mode);
        QAction *action = w->findChild<QAction *>("action_auto");
        QVERIFY(action->isCheckable());
        QVERIFY(!action->isChecked());

        action->trigger();
        QVERIFY(action->isChecked());
        QString expected = QLatin1Char('"') + m_folder->filePath("Program Files/Orvex/OrvexClient") + QLatin1Char('"');
        // The registry value is the quoted path with backslashes. The quotes keep the blank in
        // "Program Files" from splitting the command; the desktop file below has the same quotes
        // but keeps its forward slashes.
        expected.replace('/', '\\');
        QCOMPARE(orvex::RegistryStore::value(QLatin1String(kRunRegistryKey), "OrvexClient").toString(), expected);
        QFile entry(m_folder->configHome() + "/autostart/OrvexClient.desktop");
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(entry.readAll());
        entry.close();
        QVERIFY2(content.contains("\nExec=\"" + m_folder->filePath("Program Files/Orvex/OrvexClient") + "\"\n"),
                 qPrintable(content));
        QSettings login(loginIniPath(), QSettings::IniFormat);
        QCOMPARE(login.value("Login/isStart").toBool(), true);
        // Switching the start on also turns on automatic login, but only for the mode of the
        // present login; the other mode stays off.
        QCOMPARE(login.value("Local/isAutoLogin").toBool(), mode == LoginModeLocal);
        QCOMPARE(login.value("Cloud/isAutoLogin").toBool(), mode == LoginModeCloud);

        action->trigger();
        // This QSettings object was opened before the second click, so it has to be synchronised
        // to see what the window has written since.
        login.sync();
        QVERIFY(!orvex::RegistryStore::contains(QLatin1String(kRunRegistryKey), "OrvexClient"));
        QVERIFY(!entry.exists());
        QCOMPARE(login.value("Login/isStart").toBool(), false);
        // Only the start with the system is taken back. The automatic login that came with it
        // stays on.
        QCOMPARE(login.value(mode == LoginModeLocal ? "Local/isAutoLogin" : "Cloud/isAutoLogin").toBool(), true);
    }

    void menuActionsOpenTheirDialogs_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("lock") << "action_lock" << "LockScreen";
        QTest::newRow("password") << "action_modify_pwd" << "ModifyPassword";
        QTest::newRow("about") << "action_about" << "About";
    }

    void menuActionsOpenTheirDialogs()
    {
        QFETCH(QString, action);
        QFETCH(QString, dialog);
        MainDlg *w = open(LoginModeLocal);
        QString shown;
        bool modal = false;
        // The dialog is modal and trigger() returns only when it has closed. The lambda is
        // therefore scheduled beforehand and runs inside the dialog's own event loop. If no dialog
        // opens, the name stays empty and the comparison below fails.
        QTimer::singleShot(0, [&] {
            QWidget *top = QApplication::activeModalWidget();
            if (!top)
                return;
            shown = top->objectName();
            modal = top->parentWidget() == w;
            // The lock screen refuses to close, so it is left by way of the session password that
            // open() has set. The other two dialogs are simply closed.
            if (qobject_cast<LockScreen *>(top)) {
                // The lock has one way out: the password.
                QVERIFY(!top->close());
                top->findChild<QLineEdit *>("edit_password")->setText(g_sessionPassword);
                QTest::mouseClick(top->findChild<QPushButton *>("btn_confirm"), Qt::LeftButton);
            } else {
                top->close();
            }
        });
        w->findChild<QAction *>(action)->trigger();
        QCOMPARE(shown, dialog);
        QVERIFY(modal);
        QVERIFY(w->isVisible());
    }

    void ownFrame()
    {
        MainDlg *w = open(LoginModeLocal);
        m_services->clear();
        // The window has no system frame, so the top bar has to do the work of a title bar.
        QWidget *top = w->findChild<QWidget *>("widget_top");
        const QPoint before = w->pos();
        // Maximised: the top bar moves nothing.
        mouse(top, QEvent::MouseButtonPress, QPoint(600, 20));
        mouse(top, QEvent::MouseMove, QPoint(650, 60));
        mouse(top, QEvent::MouseButtonRelease, QPoint(650, 60));
        QCOMPARE(w->pos(), before);

        QTest::mouseClick(button(w, "btn_max"), Qt::LeftButton);
        QVERIFY(!w->isMaximized());
        QVERIFY(!button(w, "btn_max")->isChecked());
        w->move(100, 100);
        // The position is read back rather than taken as (100, 100), because the window system may
        // place the window differently.
        const QPoint normal = w->pos();
        mouse(top, QEvent::MouseButtonPress, QPoint(600, 20));
        mouse(top, QEvent::MouseMove, QPoint(650, 50));
        // From the press at (600, 20) to the move at (650, 50) the mouse went 50 to the right and
        // 30 down, and the window has to follow by just that much.
        QCOMPARE(w->pos(), normal + QPoint(50, 30));
        mouse(top, QEvent::MouseButtonRelease, QPoint(650, 50));
        // This move still reports the left button as held. The window stays where it is only if
        // the release has ended the drag.
        mouse(top, QEvent::MouseMove, QPoint(700, 90));
        QCOMPARE(w->pos(), normal + QPoint(50, 30));

        QTest::mouseClick(button(w, "btn_max"), Qt::LeftButton);
        QVERIFY(w->isMaximized());
        QVERIFY(button(w, "btn_max")->isChecked());

        QSignalSpy finished(w, &QDialog::finished);
        // In a plain QDialog Escape rejects the dialog and Return may press a default button.
        // Either would close the main window, so neither may emit finished().
        QTest::keyClick(w, Qt::Key_Escape);
        QTest::keyClick(w, Qt::Key_Return);
        QCOMPARE(finished.count(), 0);
        QVERIFY(w->isVisible());
        // The log was emptied at the start: moving, restoring and maximising the window must not
        // touch the services.
        QCOMPARE(m_services->calls(), QStringList());
    }
};

// Creates the QApplication on which the windows, the modal dialogs and the exec() run of the
// change-of-user test depend.
QTEST_MAIN(TestMainDlg)
#include "tst_maindlg.moc"
