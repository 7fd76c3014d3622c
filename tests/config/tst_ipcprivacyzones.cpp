// The privacy masks page against the simulated camera, drawing on a real preview
// offscreen: what the load shows, what drags make of "Shelters", Clear, the switch, the
// write of only what changed, and the failures.
#include "IpcPageBench.h"
#include "PlayWidget.h"
#include "PrivacyZones.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>

using namespace ipcbench;

namespace {

// Each test builds a simulated camera with its own dialog, lets the privacy page load from it,
// then clicks buttons and sends mouse events to the preview. Results are checked in three places:
// the masks the preview holds, the requests the camera received, and the hints shown to the user.
// The bench's open() has to come first, because it creates the page and hands it the preview. A
// camera state or fault meant for the load is set before open(), one meant for the save after it.
const QString kForm = QStringLiteral("frmVideoShelterPara");

QJsonObject rect(int x, int y, int w, int h)
{
    return {{"HideAreaTopLeftX", x}, {"HideAreaTopLeftY", y}, {"HideAreaWidth", w}, {"HideAreaHeight", h}};
}

// The event is built on the stack and sent with sendEvent, which handles it before returning, so a
// test can check the widget on the next line without running the event loop.
void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// In Qt a move event carries no button of its own, just the set still held, while a release names
// the button but no longer lists it as held. The four events follow that, so the preview sees what
// a real drag would give it. The halfway move makes the rectangle grow in two steps.
void drag(QWidget *w, QPoint from, QPoint to)
{
    send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The camera is a member and the page is created on its dialog, so camera, dialog and page belong
// to one test. Both pointers stay null until open() has run, and the accessors below need the
// page.
struct PrivacyBench {
    Camera cam;
    PrivacyZones *page = nullptr;
    PlayWidget *preview = nullptr;

    // The page with the dialog's preview handed over before its first show.
    PrivacyZones *open()
    {
        // The page is built for the same serial and channel as the preview on the next lines. The
        // preview starts without a parent and gets the page as its parent through takePreview(),
        // as loadAndSaveUnchanged() checks.
        page = new PrivacyZones(&cam.dialog, kSerial, 3);
        preview = new PlayWidget(nullptr, kSerial, 3, 0);
        preview->setDrawType(PlayWidget::DrawPrivacy);
        page->takePreview(preview);
        cam.dialog.resize(700, 600);
        cam.dialog.show();
        page->show();
        // If the first-load timer is still pending, it is restarted with no delay to save the
        // wait. A page without such a timer, or with one that has already fired, is left alone.
        if (auto *timer = page->findChild<QTimer *>(QStringLiteral("timer_first_load")); timer && timer->isActive())
            timer->start(0);
        // The load needs the event loop, which qWaitFor keeps running for up to 20 seconds. A
        // timeout just prints a warning; the test goes on and its own checks decide.
        if (!QTest::qWaitFor([this] { return page->isLoaded(); }, 20000))
            qWarning("the page did not load");
        return page;
    }
    QCheckBox *enable() const { return child<QCheckBox>(page, "chx_enable"); }
    QPushButton *button(const char *name) const { return child<QPushButton>(page, name); }
    // Taken from the latest write, so after a second save it gives the second list. Without a
    // "Shelters" array the result is an empty array, which the size and content checks then catch.
    QJsonArray sentShelters() const { return cam.written(kForm).value("Shelters").toArray(); }
};

} // namespace

class TestIpcPrivacyZones : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    // Runs once before the tests. The directory object is kept in the member, so it lives as long
    // as the test object and the expected texts can be looked up throughout.
    void initTestCase() { m_dir = englishTexts(); }

    // The load shows the non-empty masks; a save unchanged sends the object read, and
    // nothing of it reaches the log.
    void loadAndSaveUnchanged()
    {
        PrivacyBench b;
        QVERIFY(b.cam.start());
        // Copied before the page opens, so that the later write is compared with what the camera
        // held at the start.
        const QJsonObject read = b.cam.sim->store(kForm);
        HintSeam seam;
        b.open();
        QCOMPARE(b.cam.sent(kForm), QList<QJsonObject>{readRequest()});
        QVERIFY(b.enable()->isChecked());
        QCOMPARE(b.preview->privacyRects(), (QList<QRect>{QRect(60, 50, 180, 130), QRect(440, 330, 200, 160)}));
        QCOMPARE(b.preview->parentWidget(), b.page);
        QCOMPARE(b.preview->pos(), QPoint(0, 50));
        QVERIFY(child<QWidget>(b.page, "widget_video")->isHidden());
        QCOMPARE(b.button("btn_draw")->text(), text("DeviceConfig.Draw"));
        QCOMPARE(b.page->size(), QSize(663, 584));

        // A message handler is a plain function pointer, so the lambda cannot capture and needs a
        // static list. Being static, the list outlives the call and is emptied first.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
        click(b.page, "btn_save");
        // The old handler goes back before the next check, since a failing QCOMPARE returns at
        // once and would leave the capturing one installed.
        qInstallMessageHandler(previous);
        QCOMPARE(b.cam.sent(kForm, 1), QList<QJsonObject>{writeRequest(read)});
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
        // A key name or an opening brace in a logged line would mean that part of the request's
        // JSON was printed.
        for (const QString &line : qAsConst(logged))
            QVERIFY2(!line.contains("HideArea") && !line.contains('{'), qPrintable(line));
        QCOMPARE(b.cam.sent(kForm, 0).size(), 2); // read back after the save
    }

    // More than four masks from the camera are all shown and all sent back.
    void moreThanFourKept()
    {
        PrivacyBench b;
        QVERIFY(b.cam.start());
        QJsonObject read = b.cam.sim->store(kForm);
        // Six entries, of which the second is empty: five masks are to be shown.
        const QJsonArray five{rect(0, 0, 10, 10), rect(0, 0, 0, 0), rect(20, 20, 10, 10), rect(40, 40, 10, 10),
                              rect(60, 60, 10, 10), rect(80, 80, 10, 10)};
        read["Shelters"] = five;
        QVERIFY(b.cam.sim->setStore(kForm, read));
        HintSeam seam;
        b.open();
        QCOMPARE(b.preview->privacyRects().size(), 5);
        click(b.page, "btn_draw");
        // Drawing is on, yet the count stays at five: the limit of four stops new masks but does
        // not trim those the camera already had.
        drag(b.preview, QPoint(100, 100), QPoint(200, 200));
        QCOMPARE(b.preview->privacyRects().size(), 5);
        click(b.page, "btn_save");
        QJsonArray expected = five;
        // The empty entry is dropped and the other five keep their order. No padding follows, as
        // the list is already longer than four.
        expected.removeAt(1);
        QCOMPARE(b.sentShelters(), expected);
    }

    // Drags: up-left, a click, out of the widget, a fifth; padded to four on save.
    void drags()
    {
        PrivacyBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        click(b.page, "btn_draw");
        QCOMPARE(b.button("btn_draw")->text(), text("DeviceConfig.Stop"));
        QVERIFY(b.button("btn_draw")->property("isDraw").toBool());
        QVERIFY(b.preview->isDrawing());
        // Clear leaves drawing on: the next drag makes a mask without another click on Draw.
        click(b.page, "btn_clear");
        QVERIFY(b.preview->privacyRects().isEmpty());

        drag(b.preview, QPoint(180, 135), QPoint(90, 54)); // up and left
        // Press and release on one spot with no move between span no area, so the count stays at
        // one.
        send(b.preview, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
        send(b.preview, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::LeftButton, Qt::NoButton); // a click
        QCOMPARE(b.preview->privacyRects().size(), 1);
        click(b.page, "btn_save");
        const QJsonArray one = b.sentShelters();
        QCOMPARE(one.size(), 4);
        // The numbers fit a 360 by 270 preview scaled to a 704 by 576 frame. Left is 90 * 704 /
        // 360 = 176 and top 54 * 576 / 270 = 115.2, cut to 115. The width is 90 * 704 / 360 = 176
        // and the height 81 * 576 / 270 = 172.8, cut to 172. The drag ran backwards, so its end
        // point became the top left corner.
        QCOMPARE(one.at(0).toObject(), rect(176, 115, 176, 172));
        for (int i = 1; i < 4; ++i)
            QCOMPARE(one.at(i).toObject(), rect(0, 0, 0, 0));
        // The reload after the save shows what the camera holds.
        QCOMPARE(b.preview->privacyRects(), (QList<QRect>{QRect(176, 115, 176, 172)}));

        // Drawing has survived the save and the reload, so Draw is not clicked again. The new mask
        // is added behind the first and is found at index 1 below.
        drag(b.preview, QPoint(300, 200), QPoint(500, 400)); // out of the widget: cut to the frame
        drag(b.preview, QPoint(10, 10), QPoint(40, 40));
        drag(b.preview, QPoint(50, 200), QPoint(100, 250));
        drag(b.preview, QPoint(200, 10), QPoint(250, 60)); // a fifth: not drawn
        QCOMPARE(b.preview->privacyRects().size(), 4);
        click(b.page, "btn_save");
        const QJsonArray four = b.sentShelters();
        QCOMPARE(four.size(), 4);
        const QJsonObject cut = four.at(1).toObject();
        // The start is inside the widget and is scaled as before: 300 * 704 / 360 = 586.67, cut to
        // 586.
        QCOMPARE(cut.value("HideAreaTopLeftX").toInt(), 586);
        const int right = cut.value("HideAreaTopLeftX").toInt() + cut.value("HideAreaWidth").toInt();
        const int bottom = cut.value("HideAreaTopLeftY").toInt() + cut.value("HideAreaHeight").toInt();
        // The right edge may fall one short of 704, and the bottom one short of 576, because
        // position and size are each rounded.
        QVERIFY2(right >= 703 && right <= 704, qPrintable(QString::number(right)));
        QVERIFY2(bottom >= 575 && bottom <= 576, qPrintable(QString::number(bottom)));
        // Four drawn masks fill the list, so none of the entries may be an empty filler.
        for (const QJsonValue &v : four)
            QVERIFY(v.toObject().value("HideAreaWidth").toInt() > 0);
        QCOMPARE(b.cam.sim->store(kForm).value("Shelters").toArray(), four);

        click(b.page, "btn_clear");
        click(b.page, "btn_save");
        // An emptied page still writes four entries, all zero, rather than an empty array.
        QCOMPARE(b.sentShelters(), (QJsonArray{rect(0, 0, 0, 0), rect(0, 0, 0, 0), rect(0, 0, 0, 0), rect(0, 0, 0, 0)}));
    }

    // Drawing left on when the page is left is off when it comes back.
    void drawingOffOnReturn()
    {
        PrivacyBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        click(b.page, "btn_draw");
        QVERIFY(b.preview->isDrawing());
        // Handing over the same preview again stands for coming back to the page. This call has to
        // reset the preview's drawing mode, the button's property and its text together, or the
        // next click on Draw would switch the wrong way.
        b.page->takePreview(b.preview);
        QVERIFY(!b.preview->isDrawing());
        QVERIFY(!b.button("btn_draw")->property("isDraw").toBool());
        QCOMPARE(b.button("btn_draw")->text(), text("DeviceConfig.Draw"));
        click(b.page, "btn_draw");
        QVERIFY(b.preview->isDrawing());
        click(b.page, "btn_draw");
        QVERIFY(!b.preview->isDrawing());
    }

    // The switch: unticked disables drawing; "EnableHide" 2 goes back as read unless changed.
    void enableSwitch()
    {
        PrivacyBench b;
        QVERIFY(b.cam.start());
        QJsonObject read = b.cam.sim->store(kForm);
        // 2 is neither of the values the box itself writes, 1 and 0, so it shows whether an
        // untouched box leaves the value alone.
        read["EnableHide"] = 2;
        QVERIFY(b.cam.sim->setStore(kForm, read));
        HintSeam seam;
        b.open();
        QVERIFY(!b.enable()->isChecked());
        QVERIFY(!b.button("btn_draw")->isEnabled());
        QVERIFY(!b.button("btn_clear")->isEnabled());
        click(b.page, "btn_save");
        QCOMPARE(b.cam.written(kForm), read);
        b.enable()->setChecked(true);
        QVERIFY(b.button("btn_draw")->isEnabled());
        click(b.page, "btn_save");
        QJsonObject expected = read;
        // Ticking the box is a change, so 1 replaces the 2; the other keys stay as read.
        expected["EnableHide"] = 1;
        QCOMPARE(b.cam.written(kForm), expected);
        click(b.page, "btn_draw");
        // Unticking while drawing is on must also end the drawing, since the disabled button could
        // no longer do it. The two loaded masks stay.
        b.enable()->setChecked(false);
        QVERIFY(!b.preview->isDrawing());
        QVERIFY(!b.button("btn_draw")->isEnabled());
        QCOMPARE(b.preview->privacyRects().size(), 2);
        click(b.page, "btn_save");
        // Now 0 and not the earlier 2: the box was changed after the value had become 1.
        expected["EnableHide"] = 0;
        QCOMPARE(b.cam.written(kForm), expected);
    }

    // A failed load: told; the box and masks as they were; nothing can be written.
    void loadFailures_data() { faultRows(); }

    // "usable" tells who speaks: with a usable answer that refuses, the page shows its own text,
    // otherwise the frame's text appears.
    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        PrivacyBench b;
        QVERIFY(b.cam.start());
        QVERIFY(b.cam.sim->setFault(kForm, fault));
        HintSeam seam;
        b.open();
        QVERIFY(b.cam.sim->clearFaults());
        // An answer without a result counts as a successful load: no hint, and saving stays
        // possible.
        if (fault.contains("dropResult")) {
            QVERIFY(seam.texts().isEmpty());
            QVERIFY(b.button("btn_save")->isEnabled());
            return;
        }
        QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.GetPrivacyZonesFailed") : frameText});
        QVERIFY(b.enable()->isChecked());
        QVERIFY(b.preview->privacyRects().isEmpty());
        // With save disabled, the page's unloaded state cannot overwrite the masks the camera
        // holds.
        QVERIFY(!b.button("btn_save")->isEnabled());
    }

    // A failed save: told, the drawn masks kept, no reload.
    void saveFailures_data() { faultRows(); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        PrivacyBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        click(b.page, "btn_draw");
        drag(b.preview, QPoint(10, 10), QPoint(60, 60));
        // Set after open(), so the load succeeds and the fault meets the save.
        QVERIFY(b.cam.sim->setFault(kForm, fault));
        click(b.page, "btn_save");
        QVERIFY(b.cam.sim->clearFaults());
        // Two loaded masks and the drawn one make three, in the row that counts as saved as well
        // as in those that fail.
        QCOMPARE(b.preview->privacyRects().size(), 3);
        if (fault.contains("dropResult")) {
            QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));
            return;
        }
        QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.SetPrivacyZonesFailed") : frameText});
        // The one read is that of the load; a successful save would have added a second.
        QCOMPARE(b.cam.sent(kForm, 0).size(), 1);
    }
};

QTEST_MAIN(TestIpcPrivacyZones)
#include "tst_ipcprivacyzones.moc"
