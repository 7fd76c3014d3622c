// The settings page: its tabs, what each Save checks and writes, and that a write the
// system refused is told rather than reported as saved.
#include "ClientDb.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "HintSeam.h"
#include "MyTab.h"
#include "ShellFixture.h"
#include "SysSettings.h"
#include "Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>

using Rows = QMap<QString, QString>;
// Registered as a metatype so that a whole map can be a test-data column and be fetched back with
// QFETCH.
Q_DECLARE_METATYPE(Rows)

namespace {

// A key whose stored value is empty is left out, just like one with no row. The tests can
// therefore compare the result as a whole map, and an unexpected key among the four fails too.
Rows systemRows()
{
    Rows rows;
    for (const char *key : {"IntervalTime", "SyncTime", "MaxTime", "IsEnable"}) {
        const QString value = ClientDb::configValue("system", key);
        if (!value.isEmpty())
            rows[key] = value;
    }
    return rows;
}

// Deletes a key before inserting it, so an earlier row for that key does not linger. Keys not
// named in rows stay as they are.
void setRows(const Rows &rows)
{
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        ClientDb::deleteConfig("system", it.key());
        ClientDb::insertConfig("system", it.key(), it.value());
    }
}

// Opens its own QSettings for each call instead of asking the page. The path is relative, so it
// depends on the current directory, as it does in init().
QString languageType()
{
    QSettings ini("./config/language.ini", QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    return ini.value("Language/LanguageType").toString();
}

// Answers the next folder chooser: choose that folder, or cancel when it is empty.
void answerFolderChooser(const QString &folder)
{
    // Call this before the click that opens the chooser. The click does not return while the modal
    // dialog runs, so the timer has to be queued already; it then fires inside the dialog's own
    // event loop, when the dialog is the active modal widget.
    QTimer::singleShot(0, [folder] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        dialog->selectFile(folder);
        // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
        // compile, and since the method is virtual QFileDialog's version still runs.
        static_cast<QDialog *>(dialog)->accept();
    });
}

// Sends the event straight to the tab, without a real pointer. sendEvent returns after the event
// was handled, so callers can check the page on the next line.
void enter(MyTab *tab)
{
    QEvent event(QEvent::Enter);
    QApplication::sendEvent(tab, &event);
}

} // namespace

// QtTest uses one object for all tests and runs init() and cleanup() around each data row. A test
// first prepares the stored data, then builds its own SysSettings, because the page reads its
// values while it is constructed.
class TestSysSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellFolder> m_folder;
    // Notes the service calls a Save causes; timeSynchronisation() compares the full list, so a
    // repeated or extra call fails.
    std::unique_ptr<RecordingServices> m_services;
    // Collects the hint texts. Tests compare the full list, so a Save that gives two hints fails
    // as well.
    std::unique_ptr<HintSeam> m_hints;

private slots:
    void init()
    {
        m_folder = std::make_unique<ShellFolder>();
        ClientDb::open();
        m_services = std::make_unique<RecordingServices>();
        m_hints = std::make_unique<HintSeam>();
        g_loginMode = LoginModeLocal;
        QSettings ini("./config/language.ini", QSettings::IniFormat);
        ini.setIniCodec("UTF-8");
        // The current language is the second entry on purpose of the checks: a page that merely
        // selected the first one would show English and fail, and choosing English is a real
        // change.
        ini.setValue("Language/LanguageType", "de-de");
        ini.setValue("Language0/name", "English");
        ini.setValue("Language0/translator", "en-ww");
        ini.setValue("Language1/name", "Deutsch");
        ini.setValue("Language1/translator", "de-de");
        loadPathIni();
    }

    // Undoes init() in reverse, so the folder outlives the database. The resets matter because the
    // test object lives on: without them the next init() would build new helpers while the old
    // ones still exist. After the "database" rows of failedWritesAreTold() the database is already
    // closed when this runs.
    void cleanup()
    {
        m_hints.reset();
        m_services.reset();
        ClientDb::close();
        m_folder.reset();
    }

    void fieldsShowTheStoredValues_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("shown"); // interval, sync, max, checked
        // With no rows the page falls back to its defaults: 20, 3600 and 5, with the box
        // unchecked.
        QTest::newRow("nothing stored") << Rows{} << QStringList{"20", "3600", "5", "false"};
        QTest::newRow("stored") << Rows{{"IntervalTime", "45"}, {"SyncTime", "7200"}, {"MaxTime", "30"}, {"IsEnable", "true"}}
                                << QStringList{"45", "7200", "30", "true"};
    }

    void fieldsShowTheStoredValues()
    {
        QFETCH(Rows, rows);
        QFETCH(QStringList, shown);
        setRows(rows);
        SysSettings page;
        QCOMPARE(part<QLineEdit>(&page, "edit_interval_time")->text(), shown[0]);
        QCOMPARE(part<QLineEdit>(&page, "edit_sync_interval")->text(), shown[1]);
        QCOMPARE(part<QLineEdit>(&page, "edit_max_time_error")->text(), shown[2]);
        QCOMPARE(part<QCheckBox>(&page, "checkBox_system_time")->isChecked(), shown[3] == QLatin1String("true"));
        // The running interval follows the page as soon as it is built, without a Save: 45 for the
        // "stored" row, 20 when nothing is stored.
        QCOMPARE(g_patrolIntervalSec.load(), shown[0].toInt());
        auto *languages = part<QComboBox>(&page, "comboBox_language");
        // init() wrote two language groups, and the code "de-de" has to be turned back into the
        // name listed for it.
        QCOMPARE(languages->count(), 2);
        QCOMPARE(languages->currentText(), QStringLiteral("Deutsch"));
        QCOMPARE(part<QStackedWidget>(&page, "stackedWidget")->currentIndex(), 0);
    }

    // Accepted values run from 20 to 86400, both included; 19 and 86401 sit just outside.
    void patrolInterval_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("19") << "19" << "";
        QTest::newRow("20") << "20" << "20";
        // The number is stored, not the typed text, so "0020" becomes "20".
        QTest::newRow("leading zeros") << "0020" << "20";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("one day") << "86400" << "86400";
        QTest::newRow("more than a day") << "86401" << "";
        // 99999999999 is above 2147483647, the largest 32-bit int, so it must be refused and not
        // wrapped into some other number.
        QTest::newRow("beyond an int") << "99999999999" << "";
    }

    // Starts from a stored 30, which no row types, so both a refused and an accepted Save leave a
    // visible result. One button saves interval and language together: either both change or
    // neither does.
    void patrolInterval()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        setRows({{"IntervalTime", "30"}});
        SysSettings page;
        part<QComboBox>(&page, "comboBox_language")->setCurrentIndex(0); // English
        // setText() is not held back by a line edit's validator, so the Save itself has to judge
        // these values.
        part<QLineEdit>(&page, "edit_interval_time")->setText(typed);
        QTest::mouseClick(part<QPushButton>(&page, "btn_basic_save"), Qt::LeftButton);
        if (stored.isEmpty()) {
            QCOMPARE(m_hints->texts(), QStringList{translate("SysSettings.PatrolIntervalTimeError")});
            QCOMPARE(systemRows().value("IntervalTime"), QStringLiteral("30"));
            QCOMPARE(languageType(), QStringLiteral("de-de")); // the language is not saved either
            QCOMPARE(g_patrolIntervalSec.load(), 30);
        } else {
            QCOMPARE(m_hints->texts(), QStringList{translate("Hint.SaveSuccessed")});
            QCOMPARE(systemRows().value("IntervalTime"), stored);
            QCOMPARE(languageType(), QStringLiteral("en-ww"));
            QCOMPARE(g_patrolIntervalSec.load(), stored.toInt());
        }
    }

    // Sends real key presses, which pass through the field's input check, unlike setText(). From
    // "3a-0 5" the letter, the hyphen and the space are dropped, leaving "305".
    void onlyDigitsCanBeTyped()
    {
        SysSettings page;
        auto *interval = part<QLineEdit>(&page, "edit_interval_time");
        interval->clear();
        QTest::keyClicks(interval, "3a-0 5");
        QCOMPARE(interval->text(), QStringLiteral("305"));
    }

    // The interval may be 3600 to 86400 and the permitted error 5 to 300, ends included. When both
    // are wrong, only the interval is told.
    void timeSynchronisation_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("maxError");
        QTest::addColumn<QString>("hint");
        QTest::newRow("interval too short") << "3599" << "5" << "SysSettings.SynchronizationIntervalError";
        QTest::newRow("interval too long") << "86401" << "5" << "SysSettings.SynchronizationIntervalError";
        QTest::newRow("both wrong: interval first") << "3599" << "4" << "SysSettings.SynchronizationIntervalError";
        QTest::newRow("error too small") << "3600" << "4" << "SysSettings.MaximumTimeErrorPermittedError";
        QTest::newRow("error too large") << "86400" << "301" << "SysSettings.MaximumTimeErrorPermittedError";
        QTest::newRow("lowest") << "3600" << "5" << "Hint.SaveSuccessed";
        QTest::newRow("highest") << "86400" << "300" << "Hint.SaveSuccessed";
    }

    void timeSynchronisation()
    {
        QFETCH(QString, interval);
        QFETCH(QString, maxError);
        QFETCH(QString, hint);
        // Each of these values differs from what a successful row saves, so one field written
        // despite a refusal would show. There is no IntervalTime row, so the later comparisons
        // also prove that this Save does not add one.
        const Rows before{{"SyncTime", "7200"}, {"MaxTime", "30"}, {"IsEnable", "false"}};
        setRows(before);
        SysSettings page;
        part<QLineEdit>(&page, "edit_sync_interval")->setText(interval);
        part<QLineEdit>(&page, "edit_max_time_error")->setText(maxError);
        // The checkbox is valid in every row, yet a refused number must keep it from being stored
        // too.
        part<QCheckBox>(&page, "checkBox_system_time")->setChecked(true);
        QTest::mouseClick(part<QPushButton>(&page, "btn_time_save"), Qt::LeftButton);
        QCOMPARE(m_hints->texts(), QStringList{translate(hint)});
        if (hint == QLatin1String("Hint.SaveSuccessed")) {
            // The extra parentheses keep the commas inside the braces from being taken as separate
            // macro arguments.
            QCOMPARE(systemRows(), (Rows{{"SyncTime", interval}, {"MaxTime", maxError}, {"IsEnable", "true"}}));
            QCOMPARE(m_services->calls(), QStringList{"reloadTimeSyncSettings"});
        } else {
            QCOMPARE(systemRows(), before);
            QCOMPARE(m_services->calls(), QStringList());
        }
    }

    // Follows one folder through its states: cancelled, chosen but pending, dropped by
    // initPaths(), chosen again and saved. Only the Save changes g_capturePath and the ini file.
    void folders()
    {
        const QString video = g_manualVideoPath;
        const QString chosen = m_folder->filePath("snapshots");
        // Created on disk first, so that the chooser has a real folder to pick.
        QDir().mkpath(chosen);
        SysSettings page;
        auto *picture = part<QLineEdit>(&page, "edit_screenshot_path");
        QVERIFY(picture->isReadOnly());
        QCOMPARE(part<QLineEdit>(&page, "edit_manual_record_path")->text(), video);

        // Cancelled: nothing changes. Chosen: shown, pending until saved.
        for (bool accept : {false, true}) {
            answerFolderChooser(accept ? chosen : QString());
            QTest::mouseClick(part<QPushButton>(&page, "btn_screenshot_path"), Qt::LeftButton);
            QCOMPARE(picture->text(), accept ? chosen : g_capturePath);
        }
        QVERIFY(g_capturePath != chosen);

        // Leaving the page and coming back drops what was not saved.
        page.initPaths();
        QCOMPARE(picture->text(), g_capturePath);

        answerFolderChooser(chosen);
        QTest::mouseClick(part<QPushButton>(&page, "btn_screenshot_path"), Qt::LeftButton);
        // Takes the other folder's key out of the file, so a Save that wrote every folder would
        // bring it back and be noticed. The temporary QSettings is destroyed at the end of the
        // statement, which writes the removal out.
        QSettings(pathIniPath(), QSettings::IniFormat).remove("ManualVideoPath/path");
        QTest::mouseClick(part<QPushButton>(&page, "btn_path_save"), Qt::LeftButton);
        QCOMPARE(m_hints->texts(), QStringList{translate("Hint.SaveSuccessed")});
        QCOMPARE(g_capturePath, chosen);
        QSettings ini(pathIniPath(), QSettings::IniFormat);
        QCOMPARE(ini.value("CapturePath/path").toString(), chosen);
        QVERIFY(!ini.contains("ManualVideoPath/path")); // unchanged folders are not written
        QCOMPARE(g_manualVideoPath, video);
    }

    void failedWritesAreTold_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QString>("broken"); // "database" or a file that becomes a folder
        QTest::newRow("basic, database") << "btn_basic_save" << "database";
        QTest::newRow("basic, language.ini") << "btn_basic_save" << "config/language.ini";
        QTest::newRow("time, database") << "btn_time_save" << "database";
        QTest::newRow("folders, path.ini") << "btn_path_save" << "config/path.ini";
    }

    // The page is built while everything still works, and only then is the target broken, so the
    // failure meets the Save and not the loading.
    void failedWritesAreTold()
    {
        QFETCH(QString, save);
        QFETCH(QString, broken);
        SysSettings page;
        if (broken == QLatin1String("database")) {
            ClientDb::close();
        } else {
            // A folder now stands where the ini file was, so the settings cannot be written under
            // that name.
            QVERIFY(QFile::remove(broken));
            QVERIFY(QDir().mkpath(broken));
        }
        const QString runningVideoFolder = g_manualVideoPath;
        if (save == QLatin1String("btn_path_save")) {
            // One folder changed, so there is something to write.
            answerFolderChooser(m_folder->path());
            QTest::mouseClick(part<QPushButton>(&page, "btn_manual_record_path"), Qt::LeftButton);
            // Guards the test itself: if the chosen folder equalled the one in use, the last
            // comparison would prove nothing.
            QVERIFY(m_folder->path() != runningVideoFolder);
        }
        QTest::mouseClick(part<QPushButton>(&page, qPrintable(save)), Qt::LeftButton);
        QCOMPARE(m_hints->texts(), QStringList{translate("Hint.SaveFailed")});
        // A folder that was not stored is not used either.
        QCOMPARE(g_manualVideoPath, runningVideoFolder);
    }

    // Groups are read from Language0 upwards and the list ends at the first missing number. With
    // Language1 gone, Language2 is not reached, so even the current "zh-cn" is not offered and the
    // first entry is selected.
    void languageList_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("selected");
        QTest::newRow("gap after the first group") << "zh-cn" << QStringList{"English"} << "English";
        QTest::newRow("code not listed") << "fr-fr" << QStringList{"English"} << "English";
    }

    void languageList()
    {
        QFETCH(QString, current);
        QFETCH(QStringList, listed);
        QFETCH(QString, selected);
        {
            // The inner block destroys this QSettings, and so writes its changes out, before the
            // page reads the file.
            QSettings ini("./config/language.ini", QSettings::IniFormat);
            ini.setIniCodec("UTF-8");
            ini.remove("Language1");
            ini.setValue("Language2/name", "Chinese");
            ini.setValue("Language2/translator", "zh-cn");
            ini.setValue("Language/LanguageType", current);
        }
        SysSettings page;
        auto *languages = part<QComboBox>(&page, "comboBox_language");
        QStringList names;
        for (int i = 0; i < languages->count(); ++i)
            names << languages->itemText(i);
        QCOMPARE(names, listed);
        QCOMPARE(languages->currentText(), selected);
        QTest::mouseClick(part<QPushButton>(&page, "btn_basic_save"), Qt::LeftButton);
        // Save stores the entry on show, so a current code that is not listed is replaced by
        // "en-ww".
        QCOMPARE(languageType(), QStringLiteral("en-ww"));
    }

    void tabsSwitchOnHover_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("local") << int(LoginModeLocal);
        QTest::newRow("cloud") << int(LoginModeCloud);
    }

    void tabsSwitchOnHover()
    {
        QFETCH(int, mode);
        // Set before the page is built, since the mode decides whether the time tab exists: three
        // tabs locally, two in the cloud mode.
        g_loginMode = mode;
        SysSettings page;
        auto *stack = part<QStackedWidget>(&page, "stackedWidget");
        const QList<MyTab *> tabs = page.findChildren<MyTab *>();
        QCOMPARE(tabs.size(), mode == LoginModeLocal ? 3 : 2);
        auto *basic = part<MyTab>(&page, "tab_basic");
        auto *path = part<MyTab>(&page, "tab_path");
        QCOMPARE(basic->text(), translate("SysSettings.BasicSetting"));
        // The two looks are taken from the page as it opens, with the basic tab selected, so the
        // test does not depend on the style text itself.
        const QString selectedLook = basic->styleSheet();
        const QString plainLook = path->styleSheet();
        QVERIFY(selectedLook != plainLook);

        enter(path);
        QCOMPARE(stack->currentIndex(), 1);
        QCOMPARE(path->styleSheet(), selectedLook);
        QCOMPARE(basic->styleSheet(), plainLook);
        enter(path); // the current tab again: nothing changes
        QCOMPARE(stack->currentIndex(), 1);
        QCOMPARE(path->styleSheet(), selectedLook);
        if (mode == LoginModeLocal) {
            enter(part<MyTab>(&page, "tab_time"));
            QCOMPARE(stack->currentIndex(), 2);
            QCOMPARE(path->styleSheet(), plainLook);
        }
        enter(basic);
        QCOMPARE(stack->currentIndex(), 0);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestSysSettings)
#include "tst_syssettings.moc"
