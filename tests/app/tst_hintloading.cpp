/*
 * Drives the message dialog and the wait window as real widgets and checks their answers, their
 * window settings and when they are deleted. A Hint deletes itself after its run, so the tests
 * that run one hold it in a QPointer, which turns null instead of dangling; the answer comes
 * either from a HintSeam or from input sent to a real modal run. Loading is a single shared window
 * reached through instance(), and a test that creates it must release it so that the next one
 * starts without it. The dialog texts come from the global language table, which initTestCase()
 * loads once.
 */
#include "Globals.h"
#include "Hint.h"
#include "HintSeam.h"
#include "LanguageConfig.h"
#include "Loading.h"
#include "TempProgramDir.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>

// Lets a QVariant carry the action, which addColumn() and QFETCH need for a type Qt does not know.
// It has to stand at file scope, ahead of its first use.
Q_DECLARE_METATYPE(std::function<void(Hint *)>)

class TestHintLoading : public QObject
{
    Q_OBJECT
private slots:
    // The program folder is needed only during the load; the later tests read the table from
    // memory after the folder object is gone.
    void initTestCase()
    {
        TempProgramDir dir(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    void hintTextsAreTranslated()
    {
        // Texts that differ from the form's English fallbacks, so a missing lookup shows.
        const QJsonObject shipped = g_languageTable;
        g_languageTable = QJsonDocument::fromJson(
                              R"({"Hint":{"Hint":"Hinweis"},"Public":{"Confirm":"Bestätigen","Cancel":"Abbrechen"}})")
                              .object();
        // The constructor looks the texts up, so the dialog must be built while the German table
        // is in place. The shipped table returns before the first check, because a failing
        // QCOMPARE would leave the function and keep the German one for later tests.
        auto *hint = new Hint(nullptr, true);
        g_languageTable = shipped;
        QCOMPARE(hint->windowTitle(), QStringLiteral("Hinweis"));
        QCOMPARE(hint->findChild<QPushButton *>("btn_confirm")->text(), QString::fromUtf8("Bestätigen"));
        QCOMPARE(hint->findChild<QPushButton *>("btn_cancel")->text(), QStringLiteral("Abbrechen"));
        QVERIFY(hint->testAttribute(Qt::WA_DeleteOnClose));
        // In a QDialog an auto-default button that has the focus takes Enter for itself, and here
        // Enter has to confirm.
        QVERIFY(!hint->findChild<QPushButton *>("btn_cancel")->autoDefault());
        // The dialog was never closed, so WA_DeleteOnClose has not acted and the test must delete
        // it.
        delete hint;
    }

    void seamAnswersAndRecords()
    {
        // While the seam exists, exec() needs no user: it returns the next queued answer, or 0
        // when none is left, and the seam records text, title and buttons in the order of the
        // runs.
        HintSeam seam;
        seam.queueAnswer(1);

        QPointer<Hint> question = new Hint(nullptr, true);
        question->setText(QStringLiteral("Delete the device?"));
        QCOMPARE(question->exec(), 1);
        QVERIFY(question.isNull()); // deleted like after a real run

        QPointer<Hint> message = new Hint(nullptr, false);
        message->setText(QStringLiteral("<b>Saved</b>"));
        QCOMPARE(message->exec(), 0); // nothing queued: closed by the user
        QVERIFY(message.isNull());

        QCOMPARE(seam.texts(), (QStringList{"Delete the device?", "<b>Saved</b>"}));
        QCOMPARE(seam.shown().at(0).buttonsShown, true);
        QCOMPARE(seam.shown().at(1).buttonsShown, false);
        QCOMPARE(seam.shown().at(0).title, g_languageTable["Hint"].toObject()["Hint"].toString());
    }

    // Each row pairs an action on the open dialog with the value exec() must return: 1 for a
    // confirmation, 0 for cancelling or closing.
    void realRunAnswers_data()
    {
        using Act = std::function<void(Hint *)>;
        QTest::addColumn<bool>("showButtons");
        QTest::addColumn<Act>("act");
        QTest::addColumn<int>("expected");

        // Both helpers return a function that runs later, once the dialog is open, so key and name
        // are captured by value; the helper's own parameter no longer exists by then.
        const auto key = [](Qt::Key k) { return [k](Hint *h) { QTest::keyClick(h, k); }; };
        const auto click = [](const char *name) {
            return [name](Hint *h) { QTest::mouseClick(h->findChild<QPushButton *>(name), Qt::LeftButton); };
        };
        // The explicit Act() turns the lambda into the exact type of the column, which the row's
        // << operator does not do by itself.
        QTest::newRow("question, Enter confirms") << true << Act(key(Qt::Key_Return)) << 1;
        QTest::newRow("question, keypad Enter confirms") << true << Act(key(Qt::Key_Enter)) << 1;
        QTest::newRow("question, Escape cancels") << true << Act(key(Qt::Key_Escape)) << 0;
        QTest::newRow("question, Confirm") << true << Act(click("btn_confirm")) << 1;
        QTest::newRow("question, Cancel") << true << Act(click("btn_cancel")) << 0;
        QTest::newRow("question, close button") << true << Act([](Hint *h) { h->close(); }) << 0;
        QTest::newRow("message, Enter does nothing, Escape closes")
            << false << Act([](Hint *h) {
                   QTest::keyClick(h, Qt::Key_Return);
                   // Without buttons there is nothing to confirm, so Enter must leave the window
                   // open for the Escape that follows.
                   QVERIFY(h->isVisible());
                   QTest::keyClick(h, Qt::Key_Escape);
               })
            << 0;
        QTest::newRow("message, close button") << false << Act([](Hint *h) { h->close(); }) << 0;
    }

    void realRunAnswers()
    {
        using Act = std::function<void(Hint *)>;
        QFETCH(bool, showButtons);
        QFETCH(Act, act);
        QFETCH(int, expected);

        QPointer<Hint> hint = new Hint(nullptr, showButtons);
        hint->setText(QStringLiteral("Question"));
        bool acted = false;
        // exec() blocks in an event loop of its own, so the action is queued beforehand and runs
        // inside that loop. The captured locals stay valid because exec() returns before they go
        // out of scope.
        QTimer::singleShot(0, [&] {
            auto *shown = qobject_cast<Hint *>(QApplication::activeModalWidget());
            QVERIFY(shown);
            QCOMPARE(shown->findChild<QWidget *>("widget_btn")->isVisible(), showButtons);
            acted = true;
            act(shown);
            if (shown->isVisible())
                shown->reject(); // let a failed step end the run
        });
        QCOMPARE(hint->exec(), expected);
        // Without this check, a run that ended before the timer fired would pass the rows that
        // expect 0.
        QVERIFY(acted);
        QVERIFY(hint.isNull());
    }

    void loadingIsOneWindowUntilReleased()
    {
        TempProgramDir dir;
        // The animation is read from the program folder, so the real file is copied there; without
        // it the movie could not be valid.
        QFile gif(sourceResourcesDir() + "/Resources/loading.gif");
        QVERIFY(gif.open(QIODevice::ReadOnly));
        QVERIFY(dir.writeFile("Resources/loading.gif", gif.readAll()));

        Loading::releaseInstance(); // nothing to release: no effect

        QPointer<Loading> first = Loading::instance();
        QCOMPARE(Loading::instance(), first.data());
        QVERIFY(first->movie()->isValid());
        QCOMPARE(first->movie()->state(), QMovie::Running);
        QVERIFY(first->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        Loading::releaseInstance();
        // Null straight after the call, with no event loop in between, so the release deletes the
        // window directly. A second release must have no effect, and the next instance() must
        // build a new window.
        QVERIFY(first.isNull());
        Loading::releaseInstance();

        QPointer<Loading> second = Loading::instance();
        QVERIFY(second);
        Loading::releaseInstance();
        QVERIFY(second.isNull());
    }

    void showTopmostDetachesAndBlocksInput()
    {
        QWidget page;
        page.show();
        QPointer<Loading> wait = Loading::instance(&page);
        QCOMPARE(wait->parentWidget(), &page);
        wait->showTopmost();
        // Created as a child of page, the window must lose that parent here; otherwise it would be
        // deleted together with the page.
        QVERIFY(wait->parentWidget() == nullptr);
        QVERIFY(wait->isWindow());
        QVERIFY(wait->isVisible());
        QCOMPARE(wait->windowModality(), Qt::ApplicationModal);
        QVERIFY(wait->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(wait->windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(QApplication::activeModalWidget(), wait.data());
        Loading::releaseInstance();
        QVERIFY(wait.isNull());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void closedByWindowSystemIsForgotten()
    {
        QPointer<Loading> wait = Loading::instance();
        wait->showTopmost();
        wait->close(); // deletes itself on close
        // Deletion on close is only posted as an event. No event loop runs here, so it is
        // delivered by hand; otherwise the pointer would still be set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(wait.isNull());
        Loading::releaseInstance(); // must not touch the deleted window
        QPointer<Loading> next = Loading::instance();
        QVERIFY(next);
        Loading::releaseInstance();
    }
};

// Widgets need a QApplication, which this macro creates when the test links Qt Widgets.
QTEST_MAIN(TestHintLoading)
#include "tst_hintloading.moc"
