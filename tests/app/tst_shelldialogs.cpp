// The small windows of the shell: lock screen, password change, tab button, About and
// login help, each driven by its widgets' object names.
#include "About.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "HelpHint.h"
#include "LanguageConfig.h"
#include "LockScreen.h"
#include "ModifyPassword.h"
#include "MyTab.h"
#include "PasswordScramble.h"
#include "ProgramDir.h"
#include "RegistryStore.h"
#include "ShellFixture.h"
#include "Translate.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QScopeGuard>
#include <QtTest>

namespace {

QString storedAdmin()
{
    QString password;
    if (!tryUnscramblePassword(QSettings(loginIniPath(), QSettings::IniFormat).value("LocalUser/admin").toString(),
                               &password))
        return QStringLiteral("<none>");
    return password;
}

// Lets the deferred deletion of a closed dialog happen.
void settle()
{
    // No event loop runs inside a test function, so an object given to deleteLater() would stay
    // alive. Naming the DeferredDelete type delivers just those deletions, for all objects, and
    // leaves timers and animations where they are.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Dialogs are mostly held in a QPointer, which turns null once the dialog is deleted. A test acts
// on the widgets, calls settle(), and then reads a null pointer as "closed" and a live one as
// "still open".
class TestShellDialogs : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFolder> m_folder;

private slots:
    // QtTest runs this before each data row as well as each plain test, so a row never sees the
    // password another row has saved. Afterwards login.ini exists, which failedWriteIsReported
    // relies on when it removes the file.
    void init()
    {
        m_folder = std::make_unique<ShellFolder>();
        ensureDefaultAdmin();
        // No login takes place here, so the session password is set by hand. It has to equal the
        // stored admin password, as the failure rows of passwordChange expect 908172 in both
        // places.
        g_sessionPassword = QStringLiteral("908172");
    }

    // Runs after a failed check too, since QVERIFY and QCOMPARE leave the test function early.
    // Windows still open, such as a lock screen that refused a password, go before the folder
    // does.
    void cleanup()
    {
        deleteTopLevels();
        m_folder.reset();
    }

    // The match is exact: letter case and blanks at either end count, and an empty field unlocks
    // only when the session password is itself empty.
    void lockScreenUnlocks_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("unlocks");
        QTest::newRow("right") << "Pass-1" << "Pass-1" << true;
        QTest::newRow("letter case") << "Pass-1" << "pass-1" << false;
        QTest::newRow("leading blank") << "Pass-1" << " Pass-1" << false;
        QTest::newRow("trailing blank") << "Pass-1" << "Pass-1 " << false;
        QTest::newRow("empty field") << "Pass-1" << "" << false;
        QTest::newRow("empty field, empty password") << "" << "" << true;
    }

    void lockScreenUnlocks()
    {
        QFETCH(QString, session);
        QFETCH(QString, typed);
        QFETCH(bool, unlocks);
        g_sessionPassword = session;
        // The test never deletes the lock itself; its deletion after the confirm click is the sign
        // that it unlocked.
        QPointer<LockScreen> lock = new LockScreen;
        lock->show();
        QVERIFY(!(lock->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(lock->windowTitle(), translate("MainDlg.LockScreen"));
        auto *field = part<QLineEdit>(lock, "edit_password");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QTest::keyClicks(field, typed);
        // Neither Escape nor Return in the field do anything.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(lock, Qt::Key_Escape);
        // In the "right" row the field already holds the matching password at this point, so a
        // lock that is still visible shows that Return does not confirm.
        QVERIFY(lock->isVisible());

        QTest::mouseClick(part<QPushButton>(lock, "btn_confirm"), Qt::LeftButton);
        settle();
        // One comparison serves both outcomes: the pointer must be null exactly in the rows that
        // unlock.
        QCOMPARE(lock.isNull(), unlocks);
        // The field belongs to the lock, so it may be touched only in the rows where the lock
        // survived. The typed text stays for correction, and the shake is found as a child of the
        // field. It is still running because no event loop has moved it on.
        if (!unlocks) {
            QCOMPARE(field->text(), typed);
            auto *shake = field->findChild<QPropertyAnimation *>();
            QVERIFY(shake);
            QCOMPARE(shake->state(), QAbstractAnimation::Running);
        }
    }

    // Every way out but the right password leaves the lock open and alive: a close from
    // the window manager (Alt+F4, the title bar), close(), reject() and Escape.
    void lockScreenRefusesEveryOtherWayOut()
    {
        g_sessionPassword = QStringLiteral("Pass-1");
        QPointer<LockScreen> lock = new LockScreen;
        lock->show();
        // An event starts out accepted, so the check below passes only if the lock's handler
        // ignored it.
        QCloseEvent fromWindowManager;
        QApplication::sendEvent(lock, &fromWindowManager);
        QVERIFY(!fromWindowManager.isAccepted());
        QVERIFY(!lock->close());
        lock->reject();
        QTest::keyClick(lock, Qt::Key_Escape);
        // Had one of the attempts scheduled a deletion, the lock would still look alive until this
        // call carries it out.
        settle();
        QVERIFY(lock);
        QVERIFY(lock->isVisible());

        // The refused attempts must not leave the lock stuck: the same window still opens with the
        // right password.
        QTest::keyClicks(part<QLineEdit>(lock, "edit_password"), "Pass-1");
        QTest::mouseClick(part<QPushButton>(lock, "btn_confirm"), Qt::LeftButton);
        settle();
        QVERIFY(lock.isNull());
    }

    // Reads the key frames of the animation instead of playing it, so the result depends neither
    // on timing nor on the host being shown.
    void wrongPasswordShakesTheFieldAroundItsPlace()
    {
        QWidget host;
        auto *target = new QWidget(&host);
        target->setGeometry(40, 30, 100, 20);
        LockScreen::shakeWidget(target, 5);
        auto *shake = target->findChild<QPropertyAnimation *>();
        QVERIFY(shake);
        QCOMPARE(shake->duration(), 500);
        QCOMPARE(shake->easingCurve().type(), QEasingCurve::InOutSine);
        // Start and end are the same rectangle, so the widget comes to rest where it was.
        QCOMPARE(shake->startValue().toRect(), QRect(40, 30, 100, 20));
        QCOMPARE(shake->endValue().toRect(), QRect(40, 30, 100, 20));
        QList<int> offsets;
        // keyValueAt() yields a value only for a step that has a key. A missing key would read as
        // an empty rectangle with x 0 and give -40 here.
        for (int i = 1; i < 20; ++i)
            offsets << shake->keyValueAt(i / 20.0).toRect().x() - 40;
        // The side changes after every two steps of 1/20: steps 1 and 2 lie at x 35, steps 3 and 4
        // at x 45, and so on up to step 19 at 45. The 5 is the distance passed to shakeWidget().
        QCOMPARE(offsets, (QList<int>{-5, -5, 5, 5, -5, -5, 5, 5, -5, -5, 5, 5, -5, -5, 5, 5, -5, -5, 5}));
    }

    // The checks of a password change, in their order; hint is the failure's key.
    void passwordChange_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("hint");
        // Both faults are present, 123 for the old password and a against b for the new one; the
        // hint must name the old password, so that check comes first.
        QTest::newRow("wrong old, before the mismatch") << "123" << "a" << "b" << "Hint.OldPasswordError";
        // The typed value is the right password with a blank after it, so the old password is
        // compared without trimming.
        QTest::newRow("old differs in case") << "908172 " << "a" << "a" << "Hint.OldPasswordError";
        QTest::newRow("new ones differ") << "908172" << "new-1" << "new-2" << "Hint.NewPasswordNotSame";
        QTest::newRow("changed") << "908172" << "new-1" << "new-1" << "";
        QTest::newRow("same as before") << "908172" << "908172" << "908172" << "";
        // Neither an empty new password nor, in the row above, an unchanged one is refused.
        QTest::newRow("empty new password") << "908172" << "" << "" << "";
    }

    void passwordChange()
    {
        QFETCH(QString, old);
        QFETCH(QString, fresh);
        QFETCH(QString, confirm);
        QFETCH(QString, hint);
        QPointer<ModifyPassword> dialog = new ModifyPassword;
        dialog->show();
        QCOMPARE(part<QLineEdit>(dialog, "edit_username")->text(), QStringLiteral("admin"));
        QVERIFY(!part<QLineEdit>(dialog, "edit_username")->isEnabled());
        for (const char *field : {"edit_old_password", "edit_new_password", "edit_confirm"})
            QCOMPARE(part<QLineEdit>(dialog, field)->echoMode(), QLineEdit::Password);
        part<QLineEdit>(dialog, "edit_old_password")->setText(old);
        part<QLineEdit>(dialog, "edit_new_password")->setText(fresh);
        part<QLineEdit>(dialog, "edit_confirm")->setText(confirm);
        QTest::mouseClick(part<QPushButton>(dialog, "btn_confirm"), Qt::LeftButton);
        settle();

        // An empty hint in the row stands for success. With a hint the dialog stays open, and
        // neither the file nor the session password may have changed.
        if (!hint.isEmpty()) {
            QVERIFY(dialog);
            QCOMPARE(part<QLabel>(dialog, "label_hint")->text(), translate(hint));
            QCOMPARE(storedAdmin(), QStringLiteral("908172"));
            QCOMPARE(g_sessionPassword, QStringLiteral("908172"));
            return;
        }
        QVERIFY(!dialog);
        // File and session have to move together. If only the file changed, the lock screen opened
        // below would still ask for the old password.
        QCOMPARE(storedAdmin(), fresh);
        QCOMPARE(g_sessionPassword, fresh);
        // The lock screen now takes the new password only.
        QPointer<LockScreen> lock = new LockScreen;
        part<QLineEdit>(lock, "edit_password")->setText(fresh);
        QTest::mouseClick(part<QPushButton>(lock, "btn_confirm"), Qt::LeftButton);
        settle();
        QVERIFY(!lock);
    }

    // A refused attempt leaves the dialog usable: x1 against x2 is turned down, then correcting
    // just the confirmation lets the same dialog save.
    void correctedInputIsSaved()
    {
        QPointer<ModifyPassword> dialog = new ModifyPassword;
        part<QLineEdit>(dialog, "edit_old_password")->setText("908172");
        part<QLineEdit>(dialog, "edit_new_password")->setText("x1");
        part<QLineEdit>(dialog, "edit_confirm")->setText("x2");
        QTest::mouseClick(part<QPushButton>(dialog, "btn_confirm"), Qt::LeftButton);
        QVERIFY(!part<QLabel>(dialog, "label_hint")->text().isEmpty());
        part<QLineEdit>(dialog, "edit_confirm")->setText("x1");
        QTest::mouseClick(part<QPushButton>(dialog, "btn_confirm"), Qt::LeftButton);
        settle();
        QVERIFY(!dialog);
        QCOMPARE(storedAdmin(), QStringLiteral("x1"));
    }

    // A remembered login password follows the change, so the next Login (and the next
    // automatic login) finds the new one; one not remembered stays empty.
    void rememberedPasswordFollows_data()
    {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("remembered") << true;
        QTest::newRow("not remembered") << false;
    }

    void rememberedPasswordFollows()
    {
        QFETCH(bool, remembered);
        {
            // The enclosing block ends this object before the dialog is made, and its destructor
            // writes the values to login.ini.
            QSettings ini(loginIniPath(), QSettings::IniFormat);
            ini.setValue("Local/username", "admin");
            ini.setValue("Local/isRememberPwd", remembered);
            ini.setValue("Local/password", remembered ? scramblePassword("908172") : QString());
        }
        auto *dialog = new ModifyPassword;
        part<QLineEdit>(dialog, "edit_old_password")->setText("908172");
        part<QLineEdit>(dialog, "edit_new_password")->setText("next-1");
        part<QLineEdit>(dialog, "edit_confirm")->setText("next-1");
        QTest::mouseClick(part<QPushButton>(dialog, "btn_confirm"), Qt::LeftButton);
        const QString stored = QSettings(loginIniPath(), QSettings::IniFormat).value("Local/password").toString();
        if (remembered) {
            QString password;
            // Scrambling adds random fillers, so the same password gives different stored texts.
            // The entry is therefore unscrambled and not compared as text.
            QVERIFY(tryUnscramblePassword(stored, &password));
            QCOMPARE(password, QStringLiteral("next-1"));
        } else {
            QCOMPARE(stored, QString());
        }
    }

    // All three inputs would pass the checks, which leaves the write as the one step that can
    // fail.
    void failedWriteIsReported()
    {
        // A folder where login.ini should be: nothing can be written there.
        QVERIFY(QFile::remove(loginIniPath()));
        QVERIFY(QDir().mkpath(loginIniPath()));
        QPointer<ModifyPassword> dialog = new ModifyPassword;
        part<QLineEdit>(dialog, "edit_old_password")->setText("908172");
        part<QLineEdit>(dialog, "edit_new_password")->setText("never");
        part<QLineEdit>(dialog, "edit_confirm")->setText("never");
        QTest::mouseClick(part<QPushButton>(dialog, "btn_confirm"), Qt::LeftButton);
        settle();
        QVERIFY(dialog);
        QCOMPARE(part<QLabel>(dialog, "label_hint")->text(), translate("Hint.PasswordSaveFailed"));
        // The session password may change only after the write has succeeded; otherwise the lock
        // screen would demand a password that was never stored.
        QCOMPARE(g_sessionPassword, QStringLiteral("908172"));
    }

    void cancelChangesNothing()
    {
        // The whole file is kept as bytes, so a change to any entry shows, not just one to the
        // admin password.
        const QByteArray before = [] {
            QFile f(loginIniPath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Way 0 leaves by the cancel button, way 1 by Escape. The fields hold input that would be
        // accepted, so only the way out prevents saving.
        for (int way = 0; way < 2; ++way) {
            QPointer<ModifyPassword> dialog = new ModifyPassword;
            dialog->show();
            part<QLineEdit>(dialog, "edit_old_password")->setText("908172");
            part<QLineEdit>(dialog, "edit_new_password")->setText("n");
            part<QLineEdit>(dialog, "edit_confirm")->setText("n");
            if (way == 0)
                QTest::mouseClick(part<QPushButton>(dialog, "btn_cancel"), Qt::LeftButton);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
            settle();
            QVERIFY(!dialog);
        }
        QFile f(loginIniPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QCOMPARE(g_sessionPassword, QStringLiteral("908172"));
    }

    void tabSignalsOnHover()
    {
        QWidget owner;
        auto *tab = new MyTab(&owner);
        QCOMPARE(tab->size(), QSize(150, 50));
        QSignalSpy entered(tab, &MyTab::sig_enter);
        // The event is sent straight to the tab, so the test does not depend on where the real
        // mouse pointer is.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(tab, &enter);
        QCOMPARE(entered.count(), 1);
        QCOMPARE(entered.last().first().toString(), QString()); // never named

        tab->setName("path");
        QApplication::sendEvent(tab, &enter);
        QApplication::sendEvent(tab, &enter); // again: the owner ignores repeats
        // One signal from before the name was set plus two now: the tab reports repeated enters
        // and does not filter them.
        QCOMPARE(entered.count(), 3);
        QCOMPARE(entered.last().first().toString(), QStringLiteral("path"));

        QTest::mouseClick(tab, Qt::LeftButton);
        // The count stays at 3, so a click emits no sig_enter of its own.
        QCOMPARE(entered.count(), 3);
    }

    void tabLooks()
    {
        MyTab tab;
        tab.setText("Basic");
        QCOMPARE(tab.text(), QStringLiteral("Basic"));
        tab.setSelected(false, "right");
        const QString unselected = tab.styleSheet();
        // The side matters only for a selected tab, where it picks the edge that gets the border;
        // unselected, both sides give the same style.
        tab.setSelected(false, "bottom");
        QCOMPARE(tab.styleSheet(), unselected);
        tab.setSelected(true, "right");
        QVERIFY(tab.styleSheet().contains("border-right:"));
        tab.setSelected(true, "bottom");
        QVERIFY(tab.styleSheet().contains("border-bottom:"));
        QVERIFY(tab.styleSheet() != unselected);
    }

    // The registry wins over the file, the file is used when the registry has nothing, and with
    // neither the label ends after the blank.
    void aboutShowsTheVersion_data()
    {
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("registry") << "2.4.1" << "1.0.0" << "2.4.1";
        QTest::newRow("file only") << "" << "1.0.7" << "1.0.7";
        QTest::newRow("neither") << "" << "" << "";
    }

    void aboutShowsTheVersion()
    {
        QFETCH(QString, registry);
        QFETCH(QString, file);
        QFETCH(QString, shown);
        if (!registry.isEmpty())
            orvex::RegistryStore::setValue(QLatin1String(kVersionRegistryKey), "DisplayVersion", registry);
        // The temporary QSettings is destroyed at the end of the statement, which writes the value
        // before About is created.
        if (!file.isEmpty())
            QSettings(versionIniPath(), QSettings::IniFormat).setValue("Version/Version", file);
        auto *about = new About;
        QCOMPARE(about->windowTitle(), translate("MainDlg.About"));
        QCOMPARE(part<QLabel>(about, "label_text")->text(), translate("About.Version") + ' ' + shown);
        QCOMPARE(g_versionText, shown);
        // A version from the registry is also copied into the file: in the first row 1.0.0 becomes
        // 2.4.1. Without one the file keeps its value.
        QCOMPARE(QSettings(versionIniPath(), QSettings::IniFormat).value("Version/Version").toString(),
                 registry.isEmpty() ? file : registry);
        delete about;
    }

    // Read-only; it tells where the administrator's first password comes from (the
    // program folder named) and that it should be changed.
    void loginHelpIsReadOnly()
    {
        // The guard holds its own copy of the table and puts it back however the function ends, so
        // a failed check cannot leave en-ww loaded for the tests that follow.
        const auto restore = qScopeGuard([table = g_languageTable] { g_languageTable = table; });
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
        auto *help = new HelpHint;
        auto *text = part<QPlainTextEdit>(help, "plainTextEdit");
        QVERIFY(text->isReadOnly());
        QCOMPARE(text->focusPolicy(), Qt::NoFocus);
        const QString firstPassword = translate("Login.HelpFirstPassword").arg(programDir());
        QCOMPARE(text->toPlainText(), translate("Login.Help1") + '\n' + firstPassword + '\n' + translate("Login.Help2"));
        // The comparison above takes both sides from the same table and would pass with any
        // wording. These checks look at the wording itself: the defaults file, the folder and the
        // name of the password command.
        QVERIFY(firstPassword.contains("config/defaults.ini") && firstPassword.contains(programDir()));
        QVERIFY(firstPassword.contains(translate("MainDlg.ModifyPassword")));
        QCOMPARE(part<QGroupBox>(help, "groupBox")->title(), translate("Login.HelpTitle"));
        QCOMPARE(help->windowTitle(), translate("Login.HelpHint"));
        delete help;
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates; the guiless variant would not do here.
QTEST_MAIN(TestShellDialogs)
#include "tst_shelldialogs.moc"
