// The reboot and restore page against the simulated camera: its two views, the "All"
// box, the restore request and question, and what each outcome tells.
#include "IpcPageBench.h"
#include "RestoreDefault.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>

using namespace ipcbench;

namespace {

// Each test creates the page on a simulated camera's dialog, works its boxes and buttons, and
// compares the hints shown, the requests the camera received and the view that follows. The page
// has a start view and a restore view, and Restore and Cancel switch between them. A restore asks
// a question first, so its answer is queued before the click on Save. A reboot is sent without a
// question.
const QString kReboot = QStringLiteral("frmDeviceReboot");
const QString kRestore = QStringLiteral("frmParaSysRestore");
// ticks() returns its values in this order, which differs from the parameter order of
// categories().
const char *const kCategories[] = {"chx_network", "chx_user", "chx_alarm", "chx_image", "chx_other"};

struct RestoreBench {
    Camera cam;
    RestoreDefault *page = nullptr;

    bool start()
    {
        if (!cam.start())
            return false;
        // The page is created before the dialog is shown, because Qt shows existing children along
        // with their parent, while a child added later stays hidden until shown itself.
        page = new RestoreDefault(&cam.dialog, kSerial, 3);
        cam.dialog.show();
        return true;
    }
    QCheckBox *box(const char *name) const { return child<QCheckBox>(page, name); }
    // isVisible() is true only if the parents are shown too, so this needs start() to have shown
    // the dialog. Both views test the same four widgets, and a half-switched page matches neither.
    bool restoreView() const
    {
        return child<QGroupBox>(page, "gbx_restore")->isVisible() && child<QPushButton>(page, "btn_save")->isVisible()
               && child<QPushButton>(page, "btn_cancel")->isVisible()
               && !child<QGroupBox>(page, "gbx_restore_default")->isVisible();
    }
    bool startView() const
    {
        return !child<QGroupBox>(page, "gbx_restore")->isVisible() && !child<QPushButton>(page, "btn_save")->isVisible()
               && !child<QPushButton>(page, "btn_cancel")->isVisible()
               && child<QGroupBox>(page, "gbx_restore_default")->isVisible();
    }
    QList<bool> ticks() const
    {
        QList<bool> out;
        for (const char *name : kCategories)
            out << box(name)->isChecked();
        return out;
    }
};

// Alarm comes before account here, unlike in kCategories. The rows of restoreRequest_data() tie
// the boxes to the keys: chx_user goes out as "Account" and chx_image as "VideoParam". The last
// four keys have no box among the five and are expected as 0.
QJsonObject categories(int network, int alarm, int account, int video, int other)
{
    return QJsonObject{{"Network", network}, {"Alarm", alarm}, {"Account", account}, {"VideoParam", video},
                       {"OtherCfg", other}, {"IPChannel", 0}, {"DisplaySet", 0}, {"ResolveMode", 0},
                       {"RecordCfg", 0}};
}

} // namespace

class TestIpcRestoreDefault : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // The views, the "All" box over the five categories, and a choice kept across views;
    // nothing is read when the page shows.
    void viewsAndBoxes()
    {
        RestoreBench b;
        QVERIFY(b.start());
        // Runs the event loop for a while, so that a load started by a short timer would show up
        // in the request log.
        QTest::qWait(600);
        QVERIFY(b.cam.sim->requestLog().isEmpty());
        QVERIFY(b.startView());
        QCOMPARE(b.page->width(), 730);
        click(b.page, "btn_restore");
        QVERIFY(b.restoreView());

        // One box is ticked beforehand to show that "All" sets the five and does not flip them: a
        // flip would leave chx_user off.
        b.box("chx_user")->setChecked(true);
        b.box("chx_all")->setChecked(true);
        QCOMPARE(b.ticks(), (QList<bool>{true, true, true, true, true}));
        b.box("chx_all")->setChecked(false);
        QCOMPARE(b.ticks(), (QList<bool>{false, false, false, false, false}));
        for (const char *name : kCategories)
            b.box(name)->setChecked(true);
        // The link goes one way: ticking the five by hand does not tick "All".
        QVERIFY(!b.box("chx_all")->isChecked());

        click(b.page, "btn_cancel");
        QVERIFY(b.startView());
        click(b.page, "btn_restore");
        QCOMPARE(b.ticks(), (QList<bool>{true, true, true, true, true}));
    }

    // The restore asks first; declined, nothing is sent and the view stays. Confirmed, the
    // nine categories go under "Data", also when none is ticked.
    void restoreRequest_data()
    {
        QTest::addColumn<QStringList>("ticked");
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("network and image") << QStringList{"chx_network", "chx_image"} << categories(1, 0, 0, 1, 0);
        // The boxes are named in page order, the numbers in the order of categories(): network 0,
        // alarm 1, account 1, video 0, other 1.
        QTest::newRow("users, alarm, other") << QStringList{"chx_user", "chx_alarm", "chx_other"}
                                             << categories(0, 1, 1, 0, 1);
        QTest::newRow("all") << QStringList{"chx_all"} << categories(1, 1, 1, 1, 1);
        QTest::newRow("none") << QStringList() << categories(0, 0, 0, 0, 0);
    }

    void restoreRequest()
    {
        QFETCH(QStringList, ticked);
        QFETCH(QJsonObject, sent);
        RestoreBench b;
        QVERIFY(b.start());
        HintSeam seam;
        click(b.page, "btn_restore");
        for (const QString &name : ticked)
            b.page->findChild<QCheckBox *>(name)->setChecked(true);

        // The answer must be waiting before the click, as the question comes up while the click is
        // handled. 0 declines and 1 confirms.
        seam.queueAnswer(0); // declined
        click(b.page, "btn_save");
        QVERIFY(b.cam.sent(kRestore).isEmpty());
        QVERIFY(b.restoreView());
        QCOMPARE(seam.count(), 1);
        // A question is told from a plain message by its buttons; the success message at the end
        // has none.
        QVERIFY(seam.shown().first().buttonsShown);
        QCOMPARE(seam.texts().first(), text("DeviceConfig.RestoreTip"));

        seam.queueAnswer(1);
        click(b.page, "btn_save");
        // One request after two clicks on Save: the boxes kept their ticks through the declined
        // question, and the refusal sent nothing.
        QCOMPARE(b.cam.sent(kRestore), QList<QJsonObject>{writeRequest(sent)});
        // The seam keeps collecting, so the declined question is still first in the list.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.RestoreTip", "DeviceConfig.RestoreTip",
                                       "DeviceConfig.RestoreSuccess"}));
        QVERIFY(!seam.shown().last().buttonsShown);
        QVERIFY(b.startView());
    }

    // What a restore's outcome tells, and which view follows.
    void restoreOutcomes_data() { faultRows(); }

    void restoreOutcomes()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        RestoreBench b;
        QVERIFY(b.start());
        // The fault is on the restore form alone and is in place before the click that sends the
        // request.
        QVERIFY(b.cam.sim->setFault(kRestore, fault));
        HintSeam seam;
        click(b.page, "btn_restore");
        seam.queueAnswer(1);
        click(b.page, "btn_save");
        // An answer that arrives without a result counts as success, and just this case returns to
        // the start view. After a refusal or an unusable answer the restore view stays, with the
        // choice at hand for another try.
        const bool noResult = fault.contains("dropResult");
        const QString outcome = !usable ? frameText
                                : noResult ? text("DeviceConfig.RestoreSuccess")
                                           : text("DeviceConfig.RestoreFailed");
        QCOMPARE(seam.texts(), (QStringList{text("DeviceConfig.RestoreTip"), outcome}));
        QCOMPARE(b.startView(), noResult);
        QCOMPARE(b.restoreView(), !noResult);
        // Asks for at least one request, not exactly one, so the test does not depend on how often
        // an unanswered request is sent.
        QVERIFY(!b.cam.sent(kRestore).isEmpty());
    }

    // What a reboot's outcome tells: an answer that never came is no confirmation.
    void rebootOutcomes_data()
    {
        faultRows();
        // The fault rows hold no plain success, so it is added here with an empty fault, for which
        // the test sets none.
        QTest::newRow("Result 0") << QJsonObject() << true << QString();
    }

    void rebootOutcomes()
    {
        QFETCH(QJsonObject, fault);
        // The frame's text is not fetched, because a reboot without a usable answer is told in the
        // page's own words.
        QFETCH(bool, usable);
        RestoreBench b;
        QVERIFY(b.start());
        if (!fault.isEmpty())
            QVERIFY(b.cam.sim->setFault(kReboot, fault));
        HintSeam seam;
        click(b.page, "btn_reboot");
        // The "result" key marks a refusal. An answer with its result dropped is usable and not
        // refused, so it is told as a success.
        const bool refused = fault.contains("result");
        const QString expected = !usable ? text("DeviceConfig.RebootUnconfirmed")
                                 : refused ? text("DeviceConfig.RebootFailed")
                                           : text("DeviceConfig.RebootSuccess");
        // A single hint also proves that no question came before the reboot.
        QCOMPARE(seam.texts(), QStringList{expected});
        QVERIFY(!b.cam.sent(kReboot).isEmpty());
        // The reboot goes out in the form of a read request with an empty object, unlike the
        // restore, which is a write.
        QCOMPARE(b.cam.sent(kReboot).first(), readRequest(QJsonObject()));
        QVERIFY(b.startView());
    }

    // Without the camera nothing is sent: the reboot failed, the restore says the frame's
    // word and keeps its view.
    void missingCamera()
    {
        RestoreBench b;
        QVERIFY(b.start());
        // Removed after the page was built, so the page has to look the device up at the time of
        // the click.
        b.cam.devices.remove(kSerial);
        HintSeam seam;
        click(b.page, "btn_reboot");
        click(b.page, "btn_restore");
        // Queued after the reboot click, which asks nothing; the restore question takes it.
        seam.queueAnswer(1);
        click(b.page, "btn_save");
        // The reboot is told as failed and not as unconfirmed, since no request left the client.
        // The restore question still comes before the device is found to be gone.
        QCOMPARE(seam.texts(), trList({"DeviceConfig.RebootFailed", "DeviceConfig.RestoreTip",
                                       "DeviceConfig.DeviceNotExists"}));
        QVERIFY(b.restoreView());
        QVERIFY(b.cam.sent(kReboot).isEmpty());
        QVERIFY(b.cam.sent(kRestore).isEmpty());
    }
};

QTEST_MAIN(TestIpcRestoreDefault)
#include "tst_ipcrestoredefault.moc"
