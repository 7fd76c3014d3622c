// The Login dialog, driven by its widgets' object names in a program folder of its own.
#include "FakeIotBackend.h"
#include "Globals.h"
#include "Login.h"
#include "MainDlg.h"
#include "PasswordScramble.h"
#include "RegistryStore.h"
#include "ScriptedHttpServer.h"
#include "ShellFixture.h"
#include "StartWithSystem.h"
#include "ConfigFiles.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrlQuery>
#include <QtTest>

using IniValues = QMap<QString, QString>;
// The alias hides the comma of the map type from the macro and lets whole sets of INI values
// travel as a test column.
Q_DECLARE_METATYPE(IniValues)

namespace {

// Sets only the given "Group/key" entries and keeps whatever else the file holds, so it can be
// laid over an existing file. The values are on disk once the local QSettings object is destroyed
// at the end of the function.
void writeIni(const QString &path, const IniValues &values)
{
    QSettings ini(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        ini.setValue(it.key(), it.value());
}

// Opens the file anew for each read and so sees what the dialog has written meanwhile. An absent
// key gives an invalid QVariant, which reads as false or as an empty string; such a comparison
// does not tell absent from empty.
QVariant loginValue(const QString &key)
{
    return QSettings(loginIniPath(), QSettings::IniFormat).value(key);
}

} // namespace

// The tests build a real Login dialog over a prepared login INI file, work its widgets by object
// name, and check the globals, the INI file and whether a MainDlg has appeared. RecordingServices
// stands in for the services a main window would start.
class TestLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<RecordingServices> m_services;

private slots:
    // The login mode, session password and language are globals that a former test's login may
    // have changed. They are reset here because a successful login is judged by them.
    void init()
    {
        m_services = std::make_unique<RecordingServices>();
        g_loginMode = LoginModeLocal;
        g_sessionPassword.clear();
        g_languageType.clear();
    }

    void cleanup()
    {
        // The windows go first: a main window calls the services while it is torn down, so they
        // have to outlive it.
        deleteTopLevels();
        m_services.reset();
    }

    // A local login as the dialog is filled in; hint is the failure's key, empty on success.
    void localLogin_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<IniValues>("ini");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("hint");

        // The INI file holds the scrambled form, while the password column holds what is typed
        // into the dialog.
        const IniValues admin{{"LocalUser/admin", scramblePassword("s3cret")}};
        QTest::newRow("right password") << true << admin << "admin" << "s3cret" << "";
        QTest::newRow("wrong password") << true << admin << "admin" << "908172" << "Hint.PasswordError";
        QTest::newRow("capital A") << true << admin << "Admin" << "s3cret" << "Hint.UserNotExist";
        // Both the name and the password are wrong here. The hint for the name shows that the name
        // is checked first and that the blank is not trimmed away.
        QTest::newRow("trailing blank, before the password") << true << admin << "admin " << "wrong"
                                                            << "Hint.UserNotExist";
        QTest::newRow("no entry: default password") << true << IniValues{} << "admin" << "908172" << "";
        // An absent entry must not count as an empty stored password, or anyone could log in with
        // an empty field.
        QTest::newRow("no entry: empty password refused") << true << IniValues{} << "admin" << ""
                                                          << "Hint.PasswordError";
        // This text cannot be unscrambled. The entry is then treated as if it were absent: the
        // default password works and an empty one does not.
        const IniValues damaged{{"LocalUser/admin", "not-a-stored-password"}};
        QTest::newRow("damaged entry: default password") << true << damaged << "admin" << "908172" << "";
        QTest::newRow("damaged entry: empty password refused") << true << damaged << "admin" << ""
                                                               << "Hint.PasswordError";
        QTest::newRow("no defaults, no entry") << false << IniValues{} << "admin" << "" << "Hint.DefaultsMissing";
        QTest::newRow("no defaults, entry kept") << false << admin << "admin" << "s3cret" << "";
        // An empty password in scrambled form is a valid entry, unlike an absent or damaged one,
        // so here the empty field is the right password.
        const IniValues emptyChosen{{"LocalUser/admin", scramblePassword("")}};
        QTest::newRow("empty password chosen by the operator") << true << emptyChosen << "admin" << "" << "";
    }

    void localLogin()
    {
        QFETCH(bool, defaults);
        QFETCH(IniValues, ini);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, hint);

        // The folder and the INI file have to be ready before the dialog is built, because the
        // constructor already reads the stored settings.
        ShellFolder folder(defaults);
        writeIni(loginIniPath(), ini);
        auto *login = new Login;
        login->show();
        // The click is handled before mouseClick() returns, so the spy must be listening
        // beforehand.
        QSignalSpy finished(login, &QDialog::finished);
        part<QComboBox>(login, "comboBox_username")->setCurrentText(user);
        part<QLineEdit>(login, "edit_password")->setText(password);
        QTest::mouseClick(part<QPushButton>(login, "btn_login"), Qt::LeftButton);

        // On a refused login the dialog stays open with its hint, no main window exists and no
        // session password is kept. The checks after the return are for the successful rows only.
        if (!hint.isEmpty()) {
            QCOMPARE(part<QLabel>(login, "label_hint")->text(), translate(hint));
            QCOMPARE(finished.count(), 0);
            QVERIFY(login->isVisible());
            QVERIFY(!topLevel<MainDlg>());
            QVERIFY(g_sessionPassword.isEmpty());
            return;
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(g_loginMode.load(), int(LoginModeLocal));
        // The session password is kept as typed, not in scrambled form.
        QCOMPARE(g_sessionPassword, password);
        QVERIFY(topLevel<MainDlg>());
        // The type and the name of the last login are stored so that the next dialog can offer
        // them again.
        QCOMPARE(loginValue("Login/type").toString(), QStringLiteral("Local"));
        QCOMPARE(loginValue("Local/username").toString(), QStringLiteral("admin"));
    }

    void firstRunOffersTheDefaultPassword()
    {
        ShellFolder folder;
        ensureDefaultAdmin();
        auto *login = new Login;
        login->show();
        // Index 0 is the local login and index 1 the cloud login.
        QCOMPARE(part<QComboBox>(login, "comboBox_login_type")->currentIndex(), 0);
        QCOMPARE(part<QComboBox>(login, "comboBox_username")->currentText(), QStringLiteral("admin"));
        auto *password = part<QLineEdit>(login, "edit_password");
        QCOMPARE(password->text(), QStringLiteral("908172"));
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(part<QCheckBox>(login, "checkBox_remember_password")->isChecked());
        QVERIFY(!part<QCheckBox>(login, "checkBox_auto_login")->isChecked());
        // isHidden() tells whether the button itself was hidden. isVisible() would also depend on
        // the dialog around it being shown.
        QVERIFY(part<QPushButton>(login, "btn_help")->isHidden());
        QCOMPARE(loginValue("Local/isAutoLogin").toBool(), false);
        QVERIFY(part<QLabel>(login, "label_hint")->text().isEmpty());

        // Escape is ignored; Return logs in.
        QSignalSpy finished(login, &QDialog::finished);
        // A plain QDialog rejects itself on Escape and would emit finished(); the count of 0 shows
        // that this one does not.
        QTest::keyClick(login, Qt::Key_Escape);
        QCOMPARE(finished.count(), 0);
        QTest::keyClick(login, Qt::Key_Return);
        QCOMPARE(finished.count(), 1);
        QString remembered;
        // The remembered password is stored scrambled. The return value proves that the entry is
        // intact, so an empty result could not pass for a success.
        QVERIFY(tryUnscramblePassword(loginValue("Local/password").toString(), &remembered));
        QCOMPARE(remembered, QStringLiteral("908172"));
        QCOMPARE(loginValue("Local/isRememberPwd").toBool(), true);
    }

    void passwordNotRememberedIsNotOffered()
    {
        ShellFolder folder;
        ensureDefaultAdmin();
        auto *first = new Login;
        // Set before the login, since the choice is stored when the login succeeds.
        part<QCheckBox>(first, "checkBox_remember_password")->setChecked(false);
        first->show();
        QTest::mouseClick(part<QPushButton>(first, "btn_login"), Qt::LeftButton);
        QCOMPARE(loginValue("Local/password").toString(), QString());
        // The first login opened a main window. It is removed so that the second dialog starts as
        // after a restart, with only the INI file carried over.
        deleteTopLevels();

        auto *second = new Login;
        QCOMPARE(part<QLineEdit>(second, "edit_password")->text(), QString());
        QVERIFY(!part<QCheckBox>(second, "checkBox_remember_password")->isChecked());
        delete second;
    }

    void automaticLoginImpliesRememberedPassword()
    {
        ShellFolder folder;
        auto *login = new Login;
        auto *remember = part<QCheckBox>(login, "checkBox_remember_password");
        auto *automatic = part<QCheckBox>(login, "checkBox_auto_login");
        // Cleared first, so that the tick checked below can only come from the automatic login
        // box.
        remember->setChecked(false);
        automatic->setChecked(true);
        QVERIFY(remember->isChecked());
        QVERIFY(!remember->isEnabled());
        automatic->setChecked(false);
        // Switching automatic login off unlocks the other box but does not take its tick back.
        QVERIFY(remember->isChecked());
        QVERIFY(remember->isEnabled());

        // Logged in with it: the next start logs in by itself.
        automatic->setChecked(true);
        login->show();
        QTest::mouseClick(part<QPushButton>(login, "btn_login"), Qt::LeftButton);
        QCOMPARE(loginValue("Local/isAutoLogin").toBool(), true);
        QCOMPARE(loginValue("Local/isRememberPwd").toBool(), true);
    }

    void showingTheDialogSwitchesStartWithTheSystemOff()
    {
        ShellFolder folder;
        // The executable name is both the name of the registry value and the base name of the
        // autostart file, so it has to be set before the entry is made.
        g_exeName = QStringLiteral("OrvexClient");
        setStartWithSystem(true);
        writeIni(loginIniPath(), {{"Login/isStart", "true"}, {"Local/isAutoLogin", "true"}});
        const QString entry = folder.configHome() + "/autostart/OrvexClient.desktop";
        // Proves that the entry was there, without which its absence further down would mean
        // nothing.
        QVERIFY(QFile::exists(entry));

        // The dialog is never shown in this test: building it is enough to remove the registry
        // value and the autostart file and to clear both flags.
        auto *login = new Login;
        QVERIFY(!orvex::RegistryStore::contains(QLatin1String(kRunRegistryKey), QStringLiteral("OrvexClient")));
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(loginValue("Login/isStart").toBool(), false);
        QCOMPARE(loginValue("Local/isAutoLogin").toBool(), false);
        delete login;
    }

    void cloudAccountsAreOffered()
    {
        ShellFolder folder;
        // Bob is the last cloud user with a remembered password, and carol has an account entry
        // without a password. Automatic login is on, so that the dialog has something to switch
        // off.
        writeIni(loginIniPath(), {{"Login/type", "Cloud"},
                                  {"Cloud/username", "bob"},
                                  {"Cloud/isRememberPwd", "true"},
                                  {"Cloud/isAutoLogin", "true"},
                                  {"CloudUser/alice", scramblePassword("a-pass")},
                                  {"CloudUser/bob", scramblePassword("b-pass")},
                                  {"CloudUser/carol", ""}});
        auto *login = new Login;
        login->show();
        auto *type = part<QComboBox>(login, "comboBox_login_type");
        auto *user = part<QComboBox>(login, "comboBox_username");
        auto *password = part<QLineEdit>(login, "edit_password");
        QCOMPARE(type->currentIndex(), 1);
        QVERIFY(!part<QPushButton>(login, "btn_help")->isHidden());
        QStringList accounts;
        for (int i = 0; i < user->count(); ++i)
            accounts << user->itemText(i);
        QSettings ini(loginIniPath(), QSettings::IniFormat);
        ini.beginGroup("CloudUser");
        // The box lists the accounts in the order QSettings returns its keys. The position of a
        // name in this list is therefore also its index in the box, which the selections below
        // rely on.
        QCOMPARE(accounts, ini.allKeys());
        QCOMPARE(user->currentText(), QStringLiteral("bob"));
        QCOMPARE(password->text(), QStringLiteral("b-pass"));
        QVERIFY(part<QCheckBox>(login, "checkBox_remember_password")->isChecked());
        QCOMPARE(loginValue("Cloud/isAutoLogin").toBool(), false);

        // Choosing another account replaces the password with that account's own. For carol the
        // field must become empty rather than keep the one of alice.
        user->setCurrentIndex(accounts.indexOf("alice"));
        QCOMPARE(password->text(), QStringLiteral("a-pass"));
        user->setCurrentIndex(accounts.indexOf("carol"));
        QCOMPARE(password->text(), QString());

        // Back to the local type and again: both automatic logins are off.
        writeIni(loginIniPath(), {{"Cloud/isAutoLogin", "true"}, {"Local/isAutoLogin", "true"}});
        // This test stores no local user name, and the box falls back to admin. The help button
        // belongs to the cloud type only and disappears again.
        type->setCurrentIndex(0);
        QVERIFY(part<QPushButton>(login, "btn_help")->isHidden());
        QCOMPARE(user->currentText(), QStringLiteral("admin"));
        type->setCurrentIndex(1);
        QCOMPARE(loginValue("Cloud/isAutoLogin").toBool(), false);
        QCOMPARE(loginValue("Local/isAutoLogin").toBool(), false);
    }

    // With the build's own cloud SDK layer the platform cannot be reached: the failure is
    // told in the dialog, which stays open.
    void cloudLoginFailureIsTold()
    {
        ShellFolder folder;
        writeIni(loginIniPath(), {{"Login/type", "Cloud"}});
        auto *login = new Login;
        login->show();
        // No cloud accounts are stored, so the name is typed into the box rather than chosen.
        part<QComboBox>(login, "comboBox_username")->setCurrentText("viewer");
        part<QLineEdit>(login, "edit_password")->setText("whatever");
        QTest::mouseClick(part<QPushButton>(login, "btn_login"), Qt::LeftButton);
        QCOMPARE(part<QLabel>(login, "label_hint")->text(), translate("Hint.LoginFailed"));
        QVERIFY(login->isVisible());
        QVERIFY(!topLevel<MainDlg>());
    }

    void cloudLoginOpensTheMainWindowInCloudMode()
    {
        ShellFolder folder;
        ScriptedHttpServer server;
        // The server gives this one answer to whatever is asked. Result code 0 grants the login
        // and hands out the auth code code-7.
        ScriptedHttpServer::Response granted;
        granted.body = R"({"resultCode":0,"authCode":"code-7","serverSite":"US","location":""})";
        server.setDefault(granted);
        QFile shipped(sourceResourcesDir() + "/config/aliIot.ini");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        // The shipped file is copied first and then overlaid with four keys, so that its other
        // settings stay in force while host and port lead to the scripted server.
        QVERIFY(folder.writeFile("config/aliIot.ini", shipped.readAll()));
        writeIni("config/aliIot.ini", {{"iotconfig/app_key", "key-1"},
                                       {"iotconfig/app_secret", "secret-1"},
                                       {"iotconfig/oauth_host", "127.0.0.1"},
                                       {"iotconfig/oauth_port", QString::number(server.port())}});
        writeIni(loginIniPath(), {{"Login/type", "Cloud"}});
        // The fake backend is scripted with the same code-7 that the server hands out; change the
        // two together.
        ScopedIotBackend fake(std::make_shared<FakeIotBackend>(QJsonObject{{"session", QJsonObject{{"authCode", "code-7"}}}}));

        auto *login = new Login;
        login->show();
        part<QComboBox>(login, "comboBox_username")->setCurrentText("viewer");
        part<QLineEdit>(login, "edit_password")->setText("cloud pass");
        part<QCheckBox>(login, "checkBox_remember_password")->setChecked(true);
        QTest::mouseClick(part<QPushButton>(login, "btn_login"), Qt::LeftButton);

        QCOMPARE(g_loginMode.load(), int(LoginModeCloud));
        QCOMPARE(g_sessionPassword, QStringLiteral("cloud pass"));
        auto *mainWindow = topLevel<MainDlg>();
        QVERIFY(mainWindow);
        // The device page belongs to local mode, so its button block is hidden after a cloud
        // login.
        QVERIFY(mainWindow->findChild<QWidget *>("widget_device")->isHidden());
        QCOMPARE(loginValue("Login/type").toString(), QStringLiteral("Cloud"));
        QCOMPARE(loginValue("Cloud/username").toString(), QStringLiteral("viewer"));
        // A cloud password is kept per account under CloudUser, unlike the local one under
        // Local/password, and no second copy may appear as Cloud/password.
        QCOMPARE(unscramblePassword(loginValue("CloudUser/viewer").toString()), QStringLiteral("cloud pass"));
        QVERIFY(!QSettings(loginIniPath(), QSettings::IniFormat).contains("Cloud/password"));
        // The recorded path includes the query string, so parsing it as a URL gives access to the
        // account that was sent.
        const QUrlQuery query(QUrl(QString::fromLatin1(server.requests().first().path)));
        QCOMPARE(query.queryItemValue("account"), QStringLiteral("viewer"));
    }

    void languageChosenInTheSettingsIsLoaded()
    {
        ShellFolder folder;
        folder.writeFile("language/xx-test.json", R"({"Name":"Test","Login":{"Login":"Enter","LoginType":"Kind"}})");
        writeIni("config/language.ini", {{"Language/LanguageType", "xx-test"}});
        // A language other than the configured one is set beforehand, so the dialog has to load a
        // table rather than find its own already in place.
        g_languageType = QStringLiteral("en-ww");
        auto *login = new Login;
        QCOMPARE(g_languageType, QStringLiteral("xx-test"));
        QCOMPARE(part<QPushButton>(login, "btn_login")->text(), QStringLiteral("Enter"));
        QCOMPARE(part<QLabel>(login, "label_login_type")->text(), QStringLiteral("Kind"));
        delete login;

        // A file that does not parse keeps the table.
        folder.writeFile("language/xx-bad.json", "{ not json");
        writeIni("config/language.ini", {{"Language/LanguageType", "xx-bad"}});
        // Building the dialog is enough to make it try the file. The parse fails and the language
        // loaded before remains.
        delete new Login;
        QCOMPARE(g_languageType, QStringLiteral("xx-test"));
    }

    // Missing defaults are told at once, but only when nobody could log in.
    void missingDefaultsAreToldAtOnce_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<IniValues>("ini");
        QTest::addColumn<bool>("told");
        const IniValues admin{{"LocalUser/admin", scramblePassword("s3cret")}};
        QTest::newRow("no defaults, no entry") << false << IniValues{} << true;
        QTest::newRow("no defaults, damaged entry")
            << false << IniValues{{"LocalUser/admin", "not-a-stored-password"}} << true;
        QTest::newRow("no defaults, valid entry") << false << admin << false;
        QTest::newRow("defaults, no entry") << true << IniValues{} << false;
    }

    void missingDefaultsAreToldAtOnce()
    {
        QFETCH(bool, defaults);
        QFETCH(IniValues, ini);
        QFETCH(bool, told);
        ShellFolder folder(defaults);
        writeIni(loginIniPath(), ini);
        auto *login = new Login;
        QCOMPARE(part<QLabel>(login, "label_hint")->text(), told ? translate("Hint.DefaultsMissing") : QString());
        // With no defaults there is no password to offer, so the field must stay empty.
        if (told)
            QCOMPARE(part<QLineEdit>(login, "edit_password")->text(), QString());
        delete login;
    }
};

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
