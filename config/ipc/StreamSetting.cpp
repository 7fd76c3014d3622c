/*
 * Edits three camera forms on one page: RTSP, RTMP and HTTP. RTSP leads: if it cannot be read, the
 * other two are not asked and Save stays disabled. Saving checks all ports first, then writes the
 * forms in that order and stops at the first failure. Ports the camera has taken over are
 * collected on the way and passed to the program's own device record, so that it goes on reaching
 * the camera. A baseline of the controls, remembered after loading and after each form written,
 * decides which members are sent.
 */
#include "StreamSetting.h"
#include "ui_StreamSetting.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "JsonValues.h"
#include "Translate.h"

#include <QIntValidator>

namespace {

const QString kRtspForm = QStringLiteral("frmRtspCfg");
const QString kRtmpForm = QStringLiteral("frmRtmpPushCfg");
const QString kHttpForm = QStringLiteral("frmHttpHttpsConfig");
const QString kRtspPort = QStringLiteral("RTSPPort");
const QString kRtmpPort = QStringLiteral("RTMPPort");
const QString kHttpPort = QStringLiteral("HttpPortNo");
const QString kAuth = QStringLiteral("Auth");
// The two methods are bits of one number, so they combine: 1 is basic alone, 2 digest alone, 3
// both.
constexpr int kBasic = 1;
constexpr int kDigest = 2;

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// The port in a field: 1 to 65535, else 0.
int portOf(const QLineEdit *edit)
{
    // Since 0 stands for "no valid port", callers need just one test: " 554 " gives 554, while an
    // empty field, "abc" and "70000" all give 0.
    bool ok = false;
    const int port = edit->text().trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

StreamSetting::StreamSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, [] {
          PageFrameOptions options;
          options.queryData = QueryData::Object; // this camera's stream forms are read with {}
          return options;
      }()),
      ui(std::make_unique<Ui::StreamSetting>())
{
    ui->setupUi(this);
    initForm();

    // Builds the settings the three forms have in common; the callers change the copy they get
    // back before adding it.
    auto form = [](const QString &name, QObject *holder, const char *readFailed, const char *writeFailed) {
        FormBinding binding;
        binding.form = name;
        binding.holder = holder;
        binding.keptAs = KeptAs::JsonObject;
        binding.readFailedKey = QString::fromLatin1(readFailed);
        binding.writeFailedKey = QString::fromLatin1(writeFailed);
        // Up to three forms are written in one save, so the success message belongs to writeAll,
        // which shows it once after the last of them.
        binding.writeSuccessKey.clear();
        return binding;
    };
    addForm(form(kRtspForm, ui->cbx_digest, "DeviceConfig.GetRtspFailed", "DeviceConfig.SetRtspFailed"));
    // A camera without RTMP or HTTP gives no usable answer: those reads are silent.
    FormBinding rtmp = form(kRtmpForm, ui->cbx_enable_rtmp, "DeviceConfig.GetRtmpFailed", "DeviceConfig.SetRtmpFailed");
    rtmp.readHint = false;
    addForm(rtmp);
    FormBinding http = form(kHttpForm, ui->cbx_enable_http, "DeviceConfig.GetHTTPFailed", "DeviceConfig.SetHTTPFailed");
    http.readHint = false;
    addForm(http);

    // One validator, owned by the page, serves all three fields. It only restrains typing: a field
    // can still be empty or hold a value set by setText, so checkPorts tests again on saving.
    auto *ports = new QIntValidator(1, 65535, this);
    ui->edit_rtsp_port->setValidator(ports);
    ui->edit_rtmp_port->setValidator(ports);
    ui->edit_http_port->setValidator(ports);
    connect(ui->btn_save, &QPushButton::clicked, this, &StreamSetting::slot_save);
    // The HTTP switch is for display only: updateEnabled does not enable it, and writeAll does not
    // send it.
    ui->cbx_enable_http->setEnabled(false);
    // No form has been read yet, so this locks the editable rows and Save until load has run.
    updateEnabled();
}

StreamSetting::~StreamSetting() = default;

void StreamSetting::initForm()
{
    ui->cbx_stream_protocol->addItem(textOf("DeviceConfig.TCP"), 0);
    ui->groupBox_ethernet->setTitle(textOf("DeviceConfig.StreamSetting"));
    ui->label_authentication->setText(textOf("DeviceConfig.RTSPAuthentication"));
    ui->cbx_base->setText(textOf("DeviceConfig.HttpBase64"));
    ui->cbx_digest->setText(textOf("DeviceConfig.HttpDigest"));
    ui->label_rtsp_port->setText(textOf("DeviceConfig.RTSPPort"));
    ui->label_stream_protocol->setText(textOf("DeviceConfig.StreamProtocol"));
    ui->label_enable_rtmp->setText(textOf("DeviceConfig.EnableRTMP"));
    ui->label_rtmp_port->setText(textOf("DeviceConfig.RTMPPort"));
    ui->label_enable_http->setText(textOf("DeviceConfig.EnableHTTP"));
    ui->label_http_port->setText(textOf("DeviceConfig.HTTPPort"));
    ui->btn_save->setText(textOf("Public.Save"));
}

// The order matters: which rows are enabled depends on which reads succeeded, and the baseline has
// to be taken after the fields are filled, or the loaded values would look like edits.
void StreamSetting::load()
{
    loadSettings();
    updateEnabled();
    m_shown.remember(controls());
}

QList<QWidget *> StreamSetting::controls() const
{
    return {ui->cbx_base, ui->cbx_digest, ui->edit_rtsp_port, ui->cbx_enable_rtmp, ui->edit_rtmp_port,
            ui->cbx_enable_http, ui->edit_http_port};
}

void StreamSetting::loadSettings()
{
    QJsonObject rtsp;
    if (!readForm(kRtspForm, &rtsp))
        return;
    ui->edit_rtsp_port->setText(QString::number(jsonInt(rtsp.value(kRtspPort))));
    // A first value from the RTSP form. The HTTP form's own port replaces it below if that form
    // can be read.
    ui->edit_http_port->setText(QString::number(jsonInt(rtsp.value(QStringLiteral("RtspHttpPort")))));
    const int auth = jsonInt(rtsp.value(kAuth));
    // Each box tests its own bit. With 3 both are ticked; with 5 only basic is, and the remaining
    // bit 4 has no box but survives a save.
    ui->cbx_base->setChecked(auth & kBasic);
    ui->cbx_digest->setChecked(auth & kDigest);

    QJsonObject rtmp;
    // Three outcomes: a form read fills the row, a refusal ends the loading, and no usable answer
    // hides the row and goes on to HTTP.
    if (readForm(kRtmpForm, &rtmp)) {
        ui->edit_rtmp_port->setText(QString::number(jsonInt(rtmp.value(kRtmpPort))));
        ui->cbx_enable_rtmp->setChecked(jsonInt(rtmp.value(QStringLiteral("Enable"))) == 1);
    } else if (lastRequestAnswered()) {
        return; // refused: told, and HTTP is not asked
    } else {
        for (QWidget *w : {static_cast<QWidget *>(ui->label_enable_rtmp), static_cast<QWidget *>(ui->cbx_enable_rtmp),
                           static_cast<QWidget *>(ui->label_rtmp_port), static_cast<QWidget *>(ui->edit_rtmp_port)})
            w->hide();
    }

    QJsonObject http;
    // Here a refusal needs no branch: the row stays visible with the port from the RTSP form, and
    // updateEnabled locks it.
    if (readForm(kHttpForm, &http)) {
        ui->edit_http_port->setText(QString::number(jsonInt(http.value(kHttpPort))));
        ui->cbx_enable_http->setChecked(jsonInt(http.value(QStringLiteral("EnableHttp"))) == 1);
    } else if (!lastRequestAnswered()) {
        for (QWidget *w : {static_cast<QWidget *>(ui->label_enable_http), static_cast<QWidget *>(ui->cbx_enable_http),
                           static_cast<QWidget *>(ui->label_http_port), static_cast<QWidget *>(ui->edit_http_port)})
            w->hide();
    }
}

void StreamSetting::updateEnabled()
{
    // Rows of a form that was not read are shown as they are and not written.
    const bool rtsp = isFormRead(kRtspForm);
    ui->widget_authentication->setEnabled(rtsp);
    ui->edit_rtsp_port->setEnabled(rtsp);
    const bool rtmp = isFormRead(kRtmpForm);
    ui->cbx_enable_rtmp->setEnabled(rtmp);
    ui->edit_rtmp_port->setEnabled(rtmp);
    ui->edit_http_port->setEnabled(isFormRead(kHttpForm));
    ui->btn_save->setEnabled(rtsp);
}

// Tests only the ports of forms that were read, because the others are not written and a hidden
// row must not block Save. The first bad port is reported and ends the check.
bool StreamSetting::checkPorts()
{
    struct Check {
        bool written;
        const QLineEdit *edit;
        const char *key;
    };
    const Check checks[] = {
        {isFormRead(kRtspForm), ui->edit_rtsp_port, "DeviceConfig.RtspPortNull"},
        {isFormRead(kRtmpForm), ui->edit_rtmp_port, "DeviceConfig.RtmpPortNull"},
        {isFormRead(kHttpForm), ui->edit_http_port, "DeviceConfig.HttpPortNull"},
    };
    for (const Check &c : checks) {
        if (c.written && portOf(c.edit) == 0) {
            showHint(textOf(c.key));
            return false;
        }
    }
    return true;
}

void StreamSetting::slot_save()
{
    // All ports are checked before anything is sent; otherwise a bad HTTP port would be noticed
    // only after RTSP had been changed on the camera.
    if (!isFormRead(kRtspForm) || !checkPorts())
        return;
    // A member of 0 or more means that this port moved and the device record has to follow.
    RecordPorts moved;
    writeAll(&moved);
    // A save that stopped half-way has still written the forms before it.
    if ((moved.rtsp >= 0 || moved.rtmp >= 0 || moved.http >= 0) && !followPorts(moved))
        showHint(textOf("DeviceConfig.UpdateDevicePortFailed"));
}

bool StreamSetting::writeAll(RecordPorts *moved)
{
    const std::shared_ptr<DeviceBase> record = device();
    // A copy from before the first write: the comparisons below need the ports the record had when
    // the save began.
    const DeviceInfo info = record ? record->deviceInfo() : DeviceInfo();

    // Fetched before the write, because the old port and the old method bits are needed further
    // down.
    const QJsonObject rtsp = keptData(kRtspForm);
    QJsonObject changes;
    const int rtspPort = portOf(ui->edit_rtsp_port);
    if (m_shown.changed(ui->edit_rtsp_port))
        changes.insert(kRtspPort, rtspPort);
    if (m_shown.changed(ui->cbx_base) || m_shown.changed(ui->cbx_digest)) {
        // Methods the page does not show stay as the camera has them.
        const int boxes = (ui->cbx_digest->isChecked() ? kDigest : 0) | (ui->cbx_base->isChecked() ? kBasic : 0);
        // Clears the two known bits and puts the boxes in their place. If the camera had 5 and
        // only digest is now ticked, (5 & ~3) | 2 gives 6: basic is gone, digest is set and bit 4
        // is kept.
        changes.insert(kAuth, (jsonInt(rtsp.value(kAuth)) & ~(kBasic | kDigest)) | boxes);
    }
    if (!writeForm(kRtspForm, changes))
        return false;
    // The record follows only if it held the camera's old port. With 554 in both, a change to 8554
    // moves the record too; a record holding 10554 reaches the camera by another port and is left
    // alone.
    if (changes.contains(kRtspPort) && jsonInt(rtsp.value(kRtspPort)) == info.rtspPort)
        moved->rtsp = rtspPort;
    // Done form by form: if a later form fails, these fields no longer count as changed on the
    // next save.
    m_shown.remember({ui->edit_rtsp_port, ui->cbx_base, ui->cbx_digest});

    if (isFormRead(kRtmpForm)) {
        const QJsonObject rtmp = keptData(kRtmpForm);
        // The object is reused, so it must be emptied, or the RTSP members would be sent with the
        // RTMP form.
        changes = QJsonObject();
        const int rtmpPort = portOf(ui->edit_rtmp_port);
        if (m_shown.changed(ui->edit_rtmp_port))
            changes.insert(kRtmpPort, rtmpPort);
        m_shown.addFlag(ui->cbx_enable_rtmp, QStringLiteral("Enable"), &changes);
        // Leaving here keeps the RTSP port already noted in moved, and the caller still acts on
        // it.
        if (!writeForm(kRtmpForm, changes))
            return false;
        if (changes.contains(kRtmpPort) && jsonInt(rtmp.value(kRtmpPort)) == info.rtmpPort)
            moved->rtmp = rtmpPort;
        m_shown.remember({ui->edit_rtmp_port, ui->cbx_enable_rtmp});
    }

    // HTTP is written only when its port changed: the camera moves its listener.
    if (isFormRead(kHttpForm) && m_shown.changed(ui->edit_http_port)) {
        const QJsonObject http = keptData(kHttpForm);
        const int httpPort = portOf(ui->edit_http_port);
        // Only the port is given as a change; the HTTP switch is not touched.
        if (!writeForm(kHttpForm, QJsonObject{{kHttpPort, httpPort}}))
            return false;
        if (jsonInt(http.value(kHttpPort)) == info.port)
            moved->http = httpPort;
        m_shown.remember({ui->edit_http_port});
    }
    showHint(textOf("DeviceConfig.SaveSuccess"));
    return true;
}

// Brings the program's record in line with the ports just changed on the camera. False means the
// record could not be updated, although the camera already uses the new ports; the caller then
// tells the operator.
bool StreamSetting::followPorts(const RecordPorts &moved)
{
    const std::shared_ptr<DeviceBase> record = device();
    if (!record)
        return false;
    // A copy: the changes below take effect only through setDeviceInfo.
    DeviceInfo info = record->deviceInfo();
    // A cloud camera is not reached through its ports.
    if (info.protocolType == QLatin1String("IOT"))
        return true;
    if (moved.rtsp >= 0)
        info.rtspPort = moved.rtsp;
    if (moved.rtmp >= 0)
        info.rtmpPort = moved.rtmp;
    record->setDeviceInfo(info);
    // RTSP and RTMP are done at this point; only a moved HTTP port needs the registry.
    if (moved.http < 0)
        return true;
    // The HTTP port is part of the stored record: it changes in the registry and the
    // database, and the next request goes to the new port.
    if (DeviceRegistry::lookUp(deviceId) != record)
        return false;
    DeviceRegistry *registry = DeviceRegistry::instance();
    // The call takes the whole record, so the unchanged fields, the group included, are passed on
    // with their present values.
    return registry->editDevice(deviceId, info.deviceName, info.ip, QString::number(moved.http), info.userName,
                                info.passWord, registry->groupNameOf(deviceId));
}
