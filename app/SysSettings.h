#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class MyTab;
namespace Ui {
class SysSettings;
}

// The settings page: language and patrol interval ("basic"), the three media folders
// ("path") and, after a local login, the devices' time synchronisation ("time"). Each
// tab checks its fields on Save and writes all of them or nothing; the operator is
// told whether the values were stored.
class SysSettings : public QWidget
{
    Q_OBJECT
public:
    explicit SysSettings(QWidget *parent = nullptr);
    ~SysSettings() override;

    // The language list from "./config/language.ini", its current entry selected.
    void initLanguageList();
    // The folders shown, taken afresh from the process-wide paths.
    void initPaths();

    // The longest patrol interval accepted, in seconds (one day).
    static constexpr int kMaxPatrolIntervalSec = 86400;

public slots:
    void slot_tab_enter(QString name);
    void slot_basic_save();
    void slot_select_video_path();
    void slot_select_picture_path();
    void slot_select_record_path();
    void slot_path_save();
    void slot_time_save();

private:
    void initTabs();
    void initTimeSettings();
    MyTab *addTab(const QString &name, const char *textKey);
    MyTab *tabNamed(const QString &name) const;
    void selectFolder(QString *pending, class QLineEdit *field);
    void showHint(const QString &key);

    std::unique_ptr<Ui::SysSettings> ui;
    MyTab *basicTab = nullptr;
    MyTab *pathTab = nullptr;
    MyTab *timeTab = nullptr;
    QString currentTab;
    QString manualVideoPath;
    QString capturePath;
    QString videoBackupPath;
    QString selectFolderTitle;
};
