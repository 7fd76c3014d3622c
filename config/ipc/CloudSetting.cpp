/*
 * Reads the cloud switches and the link state from two forms and writes the switches back. load
 * takes the configuration first and asks for the state only if that succeeded; slot_refresh simply
 * runs it again, which also drops unsaved ticks. m_enabledShown and m_alarmShown hold what the
 * boxes showed after the last read or save, and slot_save compares the boxes with them to tell a
 * touched switch from an untouched one. A successful save brings both the kept reply and these two
 * flags up to date.
 */
#include "CloudSetting.h"
#include "ui_CloudSetting.h"

#include "JsonValues.h"
#include "Translate.h"

namespace {

const QString kEnableIoT = QStringLiteral("EnableIoT");
const QString kEnableAlarm = QStringLiteral("EnableAlarm");

PageFrameOptions pageOptions()
{
    PageFrameOptions options;
    options.hints = HintPolicy::Always;
    return options;
}

} // namespace

const QString CloudSetting::kConfigForm = QStringLiteral("frmAliIoTCfg");
const QString CloudSetting::kStateForm = QStringLiteral("frmAliIoTState");

CloudSetting::CloudSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, pageOptions()), ui(std::make_unique<Ui::CloudSetting>())
{
    ui->setupUi(this);

    FormBinding config;
    config.form = kConfigForm;
    config.keptAs = KeptAs::JsonObject;
    config.readFailedKey = QStringLiteral("DeviceConfig.GetCloudFailed");
    config.writeFailedKey = QStringLiteral("DeviceConfig.SetCloudFailed");
    config.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(config);

    initTexts();
    connect(ui->btn_refresh, &QPushButton::clicked, this, &CloudSetting::slot_refresh);
    connect(ui->btn_save, &QPushButton::clicked, this, &CloudSetting::slot_save);
}

CloudSetting::~CloudSetting() = default;

void CloudSetting::initTexts()
{
    ui->gbx_cloud_setting->setTitle(translate(QStringLiteral("DeviceConfig.CloudSetting")));
    ui->label_enable_title->setText(translate(QStringLiteral("DeviceConfig.Enabled")));
    ui->label_alarm_push_title->setText(translate(QStringLiteral("DeviceConfig.AlarmPush")));
    ui->label_active_title->setText(translate(QStringLiteral("DeviceConfig.ActiveStatus")));
    ui->label_active->setText(translate(QStringLiteral("DeviceConfig.NotActive")));
    ui->btn_refresh->setText(translate(QStringLiteral("DeviceConfig.Refresh")));
    ui->label_online_title->setText(translate(QStringLiteral("DeviceConfig.OnlineStatus")));
    ui->label_online->setText(translate(QStringLiteral("DeviceConfig.Offline")));
    ui->label_version_title->setText(translate(QStringLiteral("DeviceConfig.Version")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void CloudSetting::load()
{
    QJsonObject config;
    if (!readForm(kConfigForm, &config))
        return;
    // Only 1 counts as on, so a box may stand for another value than the 0 its empty state
    // suggests; the kept reply still has the real one.
    m_enabledShown = jsonInt(config.value(kEnableIoT)) == 1;
    m_alarmShown = jsonInt(config.value(kEnableAlarm)) == 1;
    ui->cbx_enabled->setChecked(m_enabledShown);
    ui->cbx_alarm_push->setChecked(m_alarmShown);
    ui->label_version->setText(QStringLiteral("%1 %2")
                                   .arg(jsonInt(config.value(QStringLiteral("Version"))))
                                   .arg(jsonInt(config.value(QStringLiteral("BuildDate")))));

    QJsonObject state;
    // The state is only displayed, so it is asked for directly and not bound as a form. If this
    // fails, the switches and version above are already shown and the two state labels keep their
    // previous text.
    if (!exchange(kStateForm, envelope(0, 1, plainQueryData()), QStringLiteral("DeviceConfig.GetCloudFailed"), &state))
        return;
    ui->label_active->setText(jsonInt(state.value(QStringLiteral("BurnState"))) == 1
                                  ? translate(QStringLiteral("DeviceConfig.HasBeenActived"))
                                  : translate(QStringLiteral("DeviceConfig.NotActive")));
    // Activation above needs exactly 1, whereas here every value but 0 is shown as online.
    ui->label_online->setText(jsonInt(state.value(QStringLiteral("IoTRunState"))) == 0
                                  ? translate(QStringLiteral("DeviceConfig.Offline"))
                                  : translate(QStringLiteral("DeviceConfig.Online")));
}

void CloudSetting::slot_refresh()
{
    load();
}

void CloudSetting::slot_save()
{
    // Switches never read from the camera must not be written over its own.
    if (!checkWritable(kConfigForm))
        return;
    const QJsonObject read = keptData(kConfigForm);
    const bool enabled = ui->cbx_enabled->isChecked();
    const bool alarm = ui->cbx_alarm_push->isChecked();
    // A switch the operator left alone goes back as the camera sent it, also a value
    // that no box shows (such as 2).
    auto value = [&read](const QString &key, bool checked, bool shown) {
        // With EnableIoT read as 2 the box is empty: left alone it sends 2, ticked it sends 1.
        // Ticked, saved and then cleared it sends 0, since the save moved the shown state along. A
        // key absent from the reply is sent as 0 or 1.
        if (checked == shown && read.contains(key))
            return read.value(key);
        return QJsonValue(checked ? 1 : 0);
    };
    const QJsonObject data{{kEnableIoT, value(kEnableIoT, enabled, m_enabledShown)},
                           {kEnableAlarm, value(kEnableAlarm, alarm, m_alarmShown)}};
    // Sent as a command with just these two keys, so the version fields of the kept reply do not
    // travel back to the camera.
    if (!command(kConfigForm, envelope(1, 1, data), QStringLiteral("DeviceConfig.SetCloudFailed"),
                 QStringLiteral("DeviceConfig.ModifySuccess")))
        return;
    // Reached only after success. The two keys are merged into the kept reply, so the next save
    // starts from what the camera now holds; after a failure the old state stays and the operator
    // can save again.
    setKeptData(kConfigForm, merged(read, data));
    m_enabledShown = enabled;
    m_alarmShown = alarm;
}
