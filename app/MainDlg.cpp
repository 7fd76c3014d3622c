#include "MainDlg.h"
#include "ui_MainDlg.h"

#include "DeviceManage.h"
#include "DevicePlayback.h"
#include "Globals.h"
#include "LocalPlayback.h"
#include "Login.h"
#include "MainDlgFrame.h"
#include "MainServices.h"
#include "Preview.h"
#include "ProcessExit.h"
#include "RecordPlan.h"
#include "SysSettings.h"
#include "Translate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QTimer>

#include <mutex>

namespace {

// The device page as the status relay may reach it. Reports arrive on worker threads
// while the GUI thread may be deleting the pages: the relay emits only under this lock,
// and the pages are deleted only after the pointer was cleared under it.
std::mutex g_relayMutex;
DeviceManage *g_relayPage = nullptr;

void setRelayPage(DeviceManage *page)
{
    std::lock_guard<std::mutex> lock(g_relayMutex);
    g_relayPage = page;
}

// Re-applies the style sheet after a dynamic property that it tests has changed.
void restyle(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

MainDlg::MainDlg(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::MainDlg>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowMinMaxButtonsHint | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);

    // Before the services: the registry loads its devices only while the flag is set.
    g_mainWindowAlive = true;
    initServices();

    MainServices &services = MainServices::instance();
    services.initTreeModel(services.registryGroups());
    services.setStatusCallback(&MainDlg::onDeviceStatus);

    buildPages();

    connect(ui->btn_min, &QPushButton::clicked, this, &MainDlg::slot_min);
    connect(ui->btn_max, &QPushButton::clicked, this, &MainDlg::slot_max);
    connect(ui->btn_close, &QPushButton::clicked, this, &MainDlg::slot_close);
    if (g_loginMode == LoginModeLocal) {
        connect(ui->btn_device, &QPushButton::clicked, this, &MainDlg::slot_click_device);
        connect(ui->btn_local_playback, &QPushButton::clicked, this, &MainDlg::slot_click_local_playback);
        connect(ui->btn_record_schedule, &QPushButton::clicked, this, &MainDlg::slot_click_record_schedule);
    }
    connect(ui->btn_preview, &QPushButton::clicked, this, &MainDlg::slot_click_preview);
    connect(ui->btn_device_playback, &QPushButton::clicked, this, &MainDlg::slot_click_device_playback);
    connect(ui->btn_settings, &QPushButton::clicked, this, &MainDlg::slot_click_settings);

    slot_max();
}

MainDlg::~MainDlg()
{
    // Normally done by close or change of user already; then both do nothing.
    destroyPages();
    uninitServices();
}

void MainDlg::initServices()
{
    MainServices &services = MainServices::instance();
    services.releaseRegistry(); // one left by a previous main window
    services.startTimeSync();
    services.initMp4Library();
    services.initStreams();
    services.createRegistry();
    services.startRtspClient();
    m_servicesRunning = true;
}

void MainDlg::uninitServices()
{
    if (!m_servicesRunning)
        return;
    m_servicesRunning = false;
    // First: a status report that arrives from now on does nothing.
    g_mainWindowAlive = false;
    MainServices &services = MainServices::instance();
    services.setStatusCallback(nullptr);
    services.stopSearch();
    services.stopTimeSync();
    services.releaseRegistry();
    services.uninitMp4Library();
    services.uninitStreams();
    services.stopRtspClient();
    if (g_loginMode == LoginModeCloud)
        services.cloudLogout();
}

void MainDlg::buildPages()
{
    setWindowTitle(translate(QStringLiteral("Public.ClientName")));
    m_frame = new MainDlgFrame(this, ui->widget_top, ui->btn_max, ui->btn_user);
    connect(m_frame, &MainDlgFrame::changeUserRequested, this, &MainDlg::slot_action_change_user);
    ui->widget_preview->setProperty("selected", true);

    ui->btn_preview->setText(translate(QStringLiteral("MainDlg.MainView")));
    ui->btn_device_playback->setText(translate(QStringLiteral("MainDlg.DevicePlayback")));
    ui->btn_settings->setText(translate(QStringLiteral("MainDlg.SysSettings")));
    const bool local = g_loginMode == LoginModeLocal;
    if (local) {
        ui->btn_device->setText(translate(QStringLiteral("MainDlg.DeviceManage")));
        ui->btn_local_playback->setText(translate(QStringLiteral("MainDlg.LocalPlayback")));
        ui->btn_record_schedule->setText(translate(QStringLiteral("MainDlg.RecordSchedule")));
    } else {
        ui->widget_device->hide();
        ui->widget_local_playback->hide();
        ui->widget_record_schedule->hide();
    }

    m_preview = new Preview(this);
    ui->stackedWidget->addWidget(m_preview);
    m_devicePlayback = new DevicePlayback(this);
    ui->stackedWidget->addWidget(m_devicePlayback);
    m_sysSettings = new SysSettings(this);
    ui->stackedWidget->addWidget(m_sysSettings);
    if (local) {
        m_deviceManage = DeviceManage::instance();
        ui->stackedWidget->addWidget(m_deviceManage);
        connect(m_deviceManage, SIGNAL(sig_close_realtime_by_serialnum(QString)), m_preview,
                SLOT(slot_close_realtime_by_serialnum(QString)));
        setRelayPage(m_deviceManage);
        m_localPlayback = new LocalPlayback(this);
        ui->stackedWidget->addWidget(m_localPlayback);
        m_recordPlan = new RecordPlan(this);
        ui->stackedWidget->addWidget(m_recordPlan);

        // Marks the channels the record strategies are recording, once the recording
        // engine (started by the registry) has had time to start them.
        auto *markTimer = new QTimer(this);
        markTimer->setObjectName(QStringLiteral("timer_mark_recording"));
        markTimer->setSingleShot(true);
        connect(markTimer, &QTimer::timeout, this, [this] {
            if (m_recordPlan)
                m_recordPlan->markRecordingChannels();
        });
        markTimer->start(3000);
    }

    ui->stackedWidget->setCurrentWidget(m_preview);
    g_currentPage = PagePreview;
}

void MainDlg::destroyPages()
{
    if (m_deviceManage && m_preview)
        disconnect(m_deviceManage, SIGNAL(sig_close_realtime_by_serialnum(QString)), m_preview,
                   SLOT(slot_close_realtime_by_serialnum(QString)));
    setRelayPage(nullptr);

    delete m_preview;
    m_preview = nullptr;
    delete m_devicePlayback;
    m_devicePlayback = nullptr;
    delete m_sysSettings;
    m_sysSettings = nullptr;
    if (m_deviceManage) {
        DeviceManage::destroyInstance();
        m_deviceManage = nullptr;
    }
    delete m_localPlayback;
    m_localPlayback = nullptr;
    delete m_recordPlan;
    m_recordPlan = nullptr;
}

void MainDlg::onDeviceStatus(QString serialNumber, int online)
{
    if (!g_mainWindowAlive)
        return;
    // The tree and its views belong to the GUI thread.
    QMetaObject::invokeMethod(
        qApp,
        [serialNumber] {
            if (g_mainWindowAlive)
                MainServices::instance().notifyTreeChange(0, serialNumber, QString());
        },
        Qt::QueuedConnection);
    // The device page's own connection brings the signal to the GUI thread.
    std::lock_guard<std::mutex> lock(g_relayMutex);
    if (g_relayPage)
        emit g_relayPage->sig_change_online(serialNumber, online != 0);
}

MainDlg::PageParts MainDlg::pageParts(int page) const
{
    switch (page) {
    case PagePreview: return {ui->widget_preview, ui->btn_preview, m_preview};
    case PageDevice: return {ui->widget_device, ui->btn_device, m_deviceManage};
    case PageLocalPlayback: return {ui->widget_local_playback, ui->btn_local_playback, m_localPlayback};
    case PageDevicePlayback: return {ui->widget_device_playback, ui->btn_device_playback, m_devicePlayback};
    case PageRecordSchedule: return {ui->widget_record_schedule, ui->btn_record_schedule, m_recordPlan};
    case PageSettings: return {ui->widget_settings, ui->btn_settings, m_sysSettings};
    default: return {};
    }
}

void MainDlg::leavePage(int page)
{
    const PageParts parts = pageParts(page);
    if (!parts.block)
        return;
    parts.block->setProperty("selected", false);
    parts.button->setChecked(false);
    restyle(parts.block);
    restyle(parts.button);
    if (page == PageDevice && m_deviceManage)
        m_deviceManage->stopSearch();
}

bool MainDlg::enterPage(int page)
{
    const PageParts parts = pageParts(page);
    if (!parts.page)
        return false; // a page of the other login mode
    // A click on the checked button would uncheck it.
    parts.button->setChecked(true);
    if (g_currentPage == page)
        return false;
    leavePage(g_currentPage);
    // Set before anything lets events in: a click handled in between must leave this
    // page, not the one left already.
    g_currentPage = page;
    parts.block->setProperty("selected", true);
    restyle(parts.block);
    restyle(parts.button);
    ui->stackedWidget->setCurrentWidget(parts.page);
    return true;
}

bool MainDlg::showEnteredPage(int page)
{
    // Paint the new page before the pages left close their playback, which takes a
    // while. A page button clicked meanwhile has switched on: its own slot does the
    // closing that fits the page it shows.
    QCoreApplication::processEvents();
    return g_currentPage == page;
}

void MainDlg::slot_click_preview()
{
    if (!enterPage(PagePreview) || !showEnteredPage(PagePreview))
        return;
    if (m_localPlayback)
        m_localPlayback->closeAllPlayback();
    if (m_devicePlayback)
        m_devicePlayback->closeAllPlayback();
}

void MainDlg::slot_click_device()
{
    if (!enterPage(PageDevice))
        return;
    m_deviceManage->refreshDeviceTable();
}

void MainDlg::slot_click_local_playback()
{
    if (!enterPage(PageLocalPlayback) || !showEnteredPage(PageLocalPlayback))
        return;
    if (m_devicePlayback)
        m_devicePlayback->closeAllPlayback();
}

void MainDlg::slot_click_device_playback()
{
    if (!enterPage(PageDevicePlayback) || !showEnteredPage(PageDevicePlayback))
        return;
    if (m_localPlayback)
        m_localPlayback->closeAllPlayback();
}

void MainDlg::slot_click_record_schedule()
{
    if (!enterPage(PageRecordSchedule))
        return;
    m_recordPlan->refreshStrategyTree();
    m_recordPlan->markRecordingChannels();
}

void MainDlg::slot_click_settings()
{
    if (!enterPage(PageSettings))
        return;
    m_sysSettings->initLanguageList();
    m_sysSettings->initPaths();
}

void MainDlg::slot_close()
{
    destroyPages();
    uninitServices();
    orvex::exitProcess(0);
}

void MainDlg::closeEvent(QCloseEvent *event)
{
    // However the window is asked to close, the client leaves through its one exit path.
    event->ignore();
    slot_close();
}

void MainDlg::slot_min()
{
    showMinimized();
}

void MainDlg::slot_max()
{
    m_frame->toggleMaximized();
}

void MainDlg::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
        setAttribute(Qt::WA_Mapped);
    QDialog::changeEvent(event);
}

void MainDlg::keyPressEvent(QKeyEvent *event)
{
    // Escape must not close the main window, and Return presses no button.
    event->accept();
}

void MainDlg::slot_action_change_user()
{
    MainServices::instance().dropPreviewSettings();
    destroyPages();
    uninitServices();
    // The Login dialog is up before this window goes, so the program never finds itself
    // without a window (which would end its event loop).
    auto *login = new Login;
    login->show();
    accept();
}
