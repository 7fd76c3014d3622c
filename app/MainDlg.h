#pragma once

#include <QDialog>
#include <memory>

class DevicePlayback;
class DeviceManage;
class LocalPlayback;
class MainDlgFrame;
class Preview;
class QPushButton;
class RecordPlan;
class SysSettings;
namespace Ui {
class MainDlg;
}

// The client's main window, one per login: a frameless window with its own title bar,
// page buttons and tool menu above the page stack. Creating it starts the client's
// services and builds the pages; closing it tears them down in a fixed order and ends
// the process. Change of user tears down the same way and shows a new Login dialog.
class MainDlg : public QDialog
{
    Q_OBJECT
public:
    // Page indices, also the values of g_currentPage.
    enum Page { PagePreview = 0, PageDevice, PageLocalPlayback, PageDevicePlayback, PageRecordSchedule, PageSettings };

    explicit MainDlg(QWidget *parent = nullptr);
    ~MainDlg() override;

    // The device-status relay, registered with the device registry: called on any
    // thread; brings the change to the device tree and the device page on the GUI thread.
    static void onDeviceStatus(QString serialNumber, int online);

public slots:
    void slot_click_preview();
    void slot_click_device();
    void slot_click_local_playback();
    void slot_click_device_playback();
    void slot_click_record_schedule();
    void slot_click_settings();
    // Tears everything down and ends the process.
    void slot_close();

    void slot_min();
    void slot_max();
    void slot_action_change_user();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void initServices();
    void uninitServices();
    void buildPages();
    void destroyPages();
    void leavePage(int page);
    // The common steps of a page slot, the current page set at once; false when the
    // page is shown already.
    bool enterPage(int page);
    // Lets the shown page paint; false when a click handled meanwhile moved on to
    // another page.
    bool showEnteredPage(int page);
    // The block, button and page of a page index; all null for an unknown index, the
    // page null when it is not built in this login mode.
    struct PageParts {
        QWidget *block = nullptr;
        QPushButton *button = nullptr;
        QWidget *page = nullptr;
    };
    PageParts pageParts(int page) const;

    std::unique_ptr<Ui::MainDlg> ui;
    MainDlgFrame *m_frame = nullptr;
    Preview *m_preview = nullptr;
    DeviceManage *m_deviceManage = nullptr;
    LocalPlayback *m_localPlayback = nullptr;
    DevicePlayback *m_devicePlayback = nullptr;
    RecordPlan *m_recordPlan = nullptr;
    SysSettings *m_sysSettings = nullptr;
    bool m_servicesRunning = false;
};
