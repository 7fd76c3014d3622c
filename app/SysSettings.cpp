/*
 * Fills a tabbed settings page from three sources and writes each tab back through its own Save
 * slot: the language from an ini file, the media folders from process-wide variables, the
 * intervals from the client database. The constructor builds the tabs with default texts first,
 * then loads the stored values over them, so that order matters. Chosen folders wait in members
 * until the path tab is saved, and only then reach the globals. Numeric fields are range-checked
 * again on Save, before anything of that tab is written.
 */
#include "SysSettings.h"
#include "ui_SysSettings.h"

#include "ClientDb.h"
#include "ConfigFiles.h"
#include "Globals.h"
#include "Hint.h"
#include "MainServices.h"
#include "MyTab.h"
#include "Translate.h"

#include <QFileDialog>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QStyledItemDelegate>

namespace {

// The database group under which this page reads and writes its values.
const QString kSystem = QStringLiteral("system");
const QString kSide = QStringLiteral("right");

// The field's text as a whole number; 0 when it is none.
int fieldNumber(const QLineEdit *edit)
{
    // Text that is empty, not a number or too large for an int gives 0, which lies below every
    // minimum the Save slots accept, so they need no separate check for it.
    return edit->text().trimmed().toInt(nullptr, 10);
}

// Replaces a setting of group "system"; false when the database did not take it.
bool replaceConfig(const QString &key, const QString &value)
{
    // Only the insert decides the result; the outcome of the delete is not looked at here.
    ClientDb::deleteConfig(kSystem, key);
    return ClientDb::insertConfig(kSystem, key, value);
}

} // namespace

SysSettings::SysSettings(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::SysSettings>()), currentTab(QStringLiteral("basic"))
{
    ui->setupUi(this);
    // Runs before the loaders below: it puts default texts into the interval fields, which
    // initTimeSettings() then replaces, and it sets the title that selectFolder() uses.
    initTabs();
    initLanguageList();
    initPaths();
    initTimeSettings();

    // These string-based connections are matched by name at run time, so renaming a slot or button
    // signal without changing the text here still compiles but leaves the button dead.
    connect(ui->btn_basic_save, SIGNAL(clicked()), this, SLOT(slot_basic_save()));
    connect(ui->btn_manual_record_path, SIGNAL(clicked()), this, SLOT(slot_select_video_path()));
    connect(ui->btn_screenshot_path, SIGNAL(clicked()), this, SLOT(slot_select_picture_path()));
    connect(ui->btn_playback_backup_path, SIGNAL(clicked()), this, SLOT(slot_select_record_path()));
    connect(ui->btn_path_save, SIGNAL(clicked()), this, SLOT(slot_path_save()));
    connect(ui->btn_time_save, SIGNAL(clicked()), this, SLOT(slot_time_save()));
}

// Defined here, where ui_SysSettings.h makes Ui::SysSettings a complete type; the unique_ptr could
// not delete it from the header, which only declares it.
SysSettings::~SysSettings() = default;

// Appends an unselected tab to the tab column and routes its sig_enter to slot_tab_enter(). The
// name is the key tabNamed() looks up, so a new tab needs an entry there and in the page order of
// slot_tab_enter().
MyTab *SysSettings::addTab(const QString &name, const char *textKey)
{
    auto *tab = new MyTab(ui->widget_tab);
    tab->setObjectName(QStringLiteral("tab_") + name);
    tab->setName(name);
    tab->setText(translate(QLatin1String(textKey)));
    ui->verticalLayout_tab->addWidget(tab);
    tab->setSelected(false, kSide);
    connect(tab, SIGNAL(sig_enter(QString)), this, SLOT(slot_tab_enter(QString)));
    return tab;
}

void SysSettings::initTabs()
{
    basicTab = addTab(QStringLiteral("basic"), "SysSettings.BasicSetting");
    basicTab->setSelected(true, kSide);
    pathTab = addTab(QStringLiteral("path"), "SysSettings.PathSetting");
    // In other login modes timeTab stays null, and tabNamed("time") then returns null, which its
    // callers check for.
    if (g_loginMode == LoginModeLocal)
        timeTab = addTab(QStringLiteral("time"), "SysSettings.TimeSetting");
    // The stretch goes in after the last tab to push the tabs together at the top; a tab added
    // later would land below it.
    ui->verticalLayout_tab->addStretch();
    currentTab = QStringLiteral("basic");
    ui->stackedWidget->setCurrentIndex(0);

    ui->label_language->setText(translate(QStringLiteral("SysSettings.SystemLanguage")));
    ui->label_language_hint->setText(translate(QStringLiteral("SysSettings.RestartToTakeEffect")));
    ui->label_time->setText(translate(QStringLiteral("SysSettings.PatrolIntervalTime")));
    ui->btn_basic_save->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_path_save->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_time_save->setText(translate(QStringLiteral("Public.Save")));
    ui->label_manual_record_path->setText(translate(QStringLiteral("SysSettings.ManualRecordPath")));
    ui->label_screenshot_path->setText(translate(QStringLiteral("SysSettings.ScreenshotPath")));
    ui->label_playback_backup_path->setText(translate(QStringLiteral("SysSettings.PlaybackBackupPath")));
    for (QPushButton *browse : {ui->btn_manual_record_path, ui->btn_screenshot_path, ui->btn_playback_backup_path})
        browse->setText(translate(QStringLiteral("SysSettings.Browse")));
    ui->label_synchronization_interval->setText(translate(QStringLiteral("SysSettings.SynchronizationInterval")));
    ui->label_maximum_time->setText(translate(QStringLiteral("SysSettings.MaximumTimeErrorPermitted")));
    ui->checkBox_system_time->setText(translate(QStringLiteral("SysSettings.SynchronizationSystemTime")));
    ui->label_sync_hint->setText(QStringLiteral("(3600-86400)s"));
    ui->label_maximum_hint->setText(QStringLiteral("(5-300)s"));

    selectFolderTitle = translate(QStringLiteral("SysSettings.SelectFolder"));

    // The validator limits typing but does not apply to setText(), and it lets unfinished input
    // such as "36" stand, so slot_time_save() checks the range itself.
    ui->edit_sync_interval->setValidator(new QIntValidator(3600, 86400, ui->edit_sync_interval));
    ui->edit_sync_interval->setText(QStringLiteral("3600"));
    ui->edit_max_time_error->setValidator(new QIntValidator(5, 300, ui->edit_max_time_error));
    ui->edit_max_time_error->setText(QStringLiteral("5"));
    // Admits digits only, but also an empty field and a number of any length; the limits are
    // applied in slot_basic_save().
    ui->edit_interval_time->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), ui->edit_interval_time));
}

void SysSettings::initLanguageList()
{
    // The combo box's default delegate ignores style sheet rules for the popup's items; a styled
    // delegate follows them.
    ui->comboBox_language->setItemDelegate(new QStyledItemDelegate(ui->comboBox_language));
    // Clearing first lets this public method run again without doubling the entries.
    ui->comboBox_language->clear();
    QSettings ini(QStringLiteral("./config/language.ini"), QSettings::IniFormat);
    // Must come before the first value is read, or names outside ASCII would be decoded wrongly.
    ini.setIniCodec("UTF-8");
    const QString current = ini.value(QStringLiteral("Language/LanguageType")).toString();
    // Groups are numbered from 0 without gaps, and the first one lacking a name ends the list:
    // with Language0 and Language2 present, only Language0 is shown.
    for (int i = 0;; ++i) {
        const QString name = ini.value(QStringLiteral("Language%1/name").arg(i), QString()).toString();
        if (name.isEmpty())
            break;
        const QString code = ini.value(QStringLiteral("Language%1/translator").arg(i)).toString();
        ui->comboBox_language->addItem(name, code);
        // The entry just added is the last, hence count - 1. When no code matches, the box stays
        // on its first entry.
        if (code == current)
            ui->comboBox_language->setCurrentIndex(ui->comboBox_language->count() - 1);
    }
}

void SysSettings::initPaths()
{
    // These members are working copies; calling this again discards folders chosen but not yet
    // saved.
    manualVideoPath = g_manualVideoPath;
    capturePath = g_capturePath;
    videoBackupPath = g_videoBackupPath;
    ui->edit_manual_record_path->setText(manualVideoPath);
    ui->edit_screenshot_path->setText(capturePath);
    ui->edit_playback_backup_path->setText(videoBackupPath);
}

void SysSettings::initTimeSettings()
{
    const QString syncTime = ClientDb::configValue(kSystem, QStringLiteral("SyncTime"));
    const QString maxTime = ClientDb::configValue(kSystem, QStringLiteral("MaxTime"));
    const QString isEnable = ClientDb::configValue(kSystem, QStringLiteral("IsEnable"));
    const QString intervalTime = ClientDb::configValue(kSystem, QStringLiteral("IntervalTime"));
    // Only the exact text "true" ticks the box; a missing value leaves it clear.
    ui->checkBox_system_time->setChecked(isEnable == QLatin1String("true"));
    ui->edit_sync_interval->setText(syncTime.isEmpty() ? QStringLiteral("3600") : syncTime);
    ui->edit_max_time_error->setText(maxTime.isEmpty() ? QStringLiteral("5") : maxTime);
    ui->edit_interval_time->setText(intervalTime.isEmpty() ? QStringLiteral("20") : intervalTime);
    // Building the page also sets the process-wide interval, which becomes 20 when nothing is
    // stored.
    g_patrolIntervalSec = fieldNumber(ui->edit_interval_time);
}

MyTab *SysSettings::tabNamed(const QString &name) const
{
    if (name == QLatin1String("basic"))
        return basicTab;
    if (name == QLatin1String("path"))
        return pathTab;
    if (name == QLatin1String("time"))
        return timeTab;
    return nullptr;
}

void SysSettings::slot_tab_enter(QString name)
{
    if (name == currentTab)
        return;
    if (MyTab *old = tabNamed(currentTab))
        old->setSelected(false, kSide);
    // A name's position here is its page index in the stacked widget, so "time" shows page 2; the
    // order must match the pages in the form.
    static const QStringList order{QStringLiteral("basic"), QStringLiteral("path"), QStringLiteral("time")};
    if (MyTab *tab = tabNamed(name)) {
        ui->stackedWidget->setCurrentIndex(order.indexOf(name));
        tab->setSelected(true, kSide);
    }
    currentTab = name;
}

void SysSettings::showHint(const QString &key)
{
    auto *hint = new Hint(this, false);
    hint->setText(translate(key));
    hint->exec();
}

void SysSettings::slot_basic_save()
{
    const int interval = fieldNumber(ui->edit_interval_time);
    // Rejecting the interval leaves the language unsaved too, since both are written further down.
    // An empty field reads as 0 and ends here.
    if (interval < 20 || interval > kMaxPatrolIntervalSec) {
        showHint(QStringLiteral("SysSettings.PatrolIntervalTimeError"));
        return;
    }
    const bool intervalStored = replaceConfig(QStringLiteral("IntervalTime"), QString::number(interval));
    g_patrolIntervalSec = interval;

    QSettings ini(QStringLiteral("./config/language.ini"), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    ini.setValue(QStringLiteral("Language/LanguageType"), ui->comboBox_language->currentData().toString());
    // Writes to disk now, so that the status read next covers the write and not just the change in
    // memory.
    ini.sync();
    const bool languageStored = ini.status() == QSettings::NoError;

    showHint(intervalStored && languageStored ? QStringLiteral("Hint.SaveSuccessed") : QStringLiteral("Hint.SaveFailed"));
}

void SysSettings::selectFolder(QString *pending, QLineEdit *field)
{
    const QString folder =
        QFileDialog::getExistingDirectory(this, selectFolderTitle, *pending, QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string; the pending folder and the field then keep their
    // values.
    if (folder.isEmpty())
        return;
    *pending = folder;
    field->setText(folder);
}

void SysSettings::slot_select_video_path()
{
    selectFolder(&manualVideoPath, ui->edit_manual_record_path);
}

void SysSettings::slot_select_picture_path()
{
    selectFolder(&capturePath, ui->edit_screenshot_path);
}

void SysSettings::slot_select_record_path()
{
    selectFolder(&videoBackupPath, ui->edit_playback_backup_path);
}

void SysSettings::slot_path_save()
{
    QSettings ini(pathIniPath(), QSettings::IniFormat);
    // Ties each pending folder to its global and its ini key, so that both loops below treat the
    // same three.
    const struct {
        const QString *pending;
        QString *global;
        const char *key;
    } folders[] = {
        {&manualVideoPath, &g_manualVideoPath, "ManualVideoPath/path"},
        {&capturePath, &g_capturePath, "CapturePath/path"},
        {&videoBackupPath, &g_videoBackupPath, "VideoBackupPath/path"},
    };
    for (const auto &f : folders) {
        // Only changed folders are written. After a failed save the globals are still the old
        // ones, so the same folders differ again and the next Save retries them.
        if (*f.pending != *f.global)
            ini.setValue(QLatin1String(f.key), *f.pending);
    }
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        // The running folders stay those that are stored, so the next start agrees with
        // what this run uses.
        showHint(QStringLiteral("Hint.SaveFailed"));
        return;
    }
    for (const auto &f : folders)
        *f.global = *f.pending;
    showHint(QStringLiteral("Hint.SaveSuccessed"));
}

void SysSettings::slot_time_save()
{
    const int interval = fieldNumber(ui->edit_sync_interval);
    if (interval < 3600 || interval > 86400) {
        showHint(QStringLiteral("SysSettings.SynchronizationIntervalError"));
        return;
    }
    // Both numbers are checked before the first delete, so a rejected field leaves the stored
    // settings untouched.
    const int maxError = fieldNumber(ui->edit_max_time_error);
    if (maxError < 5 || maxError > 300) {
        showHint(QStringLiteral("SysSettings.MaximumTimeErrorPermittedError"));
        return;
    }
    bool stored = ClientDb::deleteConfig(kSystem, QStringLiteral("SyncTime"));
    // The call stands left of && on purpose: with stored first, one failure would skip the
    // remaining calls.
    stored = ClientDb::deleteConfig(kSystem, QStringLiteral("MaxTime")) && stored;
    stored = ClientDb::insertConfig(kSystem, QStringLiteral("SyncTime"), QString::number(interval)) && stored;
    stored = ClientDb::insertConfig(kSystem, QStringLiteral("MaxTime"), QString::number(maxError)) && stored;
    stored = replaceConfig(QStringLiteral("IsEnable"),
                           ui->checkBox_system_time->isChecked() ? QStringLiteral("true") : QStringLiteral("false"))
             && stored;
    showHint(stored ? QStringLiteral("Hint.SaveSuccessed") : QStringLiteral("Hint.SaveFailed"));
    // Comes after all the writes, and runs whether or not every one of them succeeded.
    MainServices::instance().reloadTimeSyncSettings();
}
