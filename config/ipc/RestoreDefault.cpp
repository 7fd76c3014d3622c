/*
 * Switches between two views by showing and hiding the same widgets, and sends one command from
 * each: a reboot from the start view, a restore of the ticked categories from the other. The
 * restore is sent only after the operator confirms a question, and success leads back to the start
 * view. The tick boxes are the only state, and they are read at the moment of sending.
 */
#include "RestoreDefault.h"
#include "ui_RestoreDefault.h"

#include "Translate.h"

namespace {

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

// The camera takes the categories as the numbers 1 and 0, not as JSON booleans.
int ticked(const QCheckBox *box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

RestoreDefault::RestoreDefault(QWidget *parent, const QString &deviceId, int deviceType)
    : QWidget(parent), PageFrame(this, deviceId, deviceType), ui(std::make_unique<Ui::RestoreDefault>())
{
    ui->setupUi(this);
    initForm();
    connect(ui->btn_restore, &QPushButton::clicked, this, &RestoreDefault::slot_restore);
    connect(ui->btn_reboot, &QPushButton::clicked, this, &RestoreDefault::slot_reboot);
    connect(ui->btn_save, &QPushButton::clicked, this, &RestoreDefault::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &RestoreDefault::slot_cancel);
    // The signal carries the new state, but the slot takes no argument and asks the box itself.
    connect(ui->chx_all, &QCheckBox::stateChanged, this, &RestoreDefault::slot_state_changed);
    // Called as a plain method to bring the page into its start view; until then the widgets of
    // both views would be visible together.
    slot_cancel();
}

RestoreDefault::~RestoreDefault() = default;

void RestoreDefault::initForm()
{
    setWindowTitle(textOf("DeviceConfig.RestoreDefault"));
    ui->gbx_restore_default->setTitle(textOf("DeviceConfig.RestoreDefault"));
    ui->btn_restore->setText(textOf("DeviceConfig.Restore"));
    ui->btn_reboot->setText(textOf("DeviceConfig.Reboot"));
    ui->gbx_restore->setTitle(textOf("DeviceConfig.Restore"));
    ui->chx_all->setText(textOf("DeviceConfig.All"));
    ui->chx_network->setText(textOf("DeviceConfig.NetworkParameters"));
    ui->chx_user->setText(textOf("DeviceConfig.UserSettings"));
    ui->chx_alarm->setText(textOf("DeviceConfig.AlarmLinkage"));
    ui->chx_image->setText(textOf("DeviceConfig.ImageParameters"));
    ui->chx_other->setText(textOf("DeviceConfig.Other"));
    ui->btn_save->setText(textOf("Public.Save"));
    ui->btn_cancel->setText(textOf("Public.Cancel"));
}

void RestoreDefault::slot_restore()
{
    ui->gbx_restore_default->hide();
    ui->gbx_restore->show();
    ui->btn_save->show();
    ui->btn_cancel->show();
}

// The ticks are not reset here, so the choices are still there when the restore view is opened
// again.
void RestoreDefault::slot_cancel()
{
    ui->gbx_restore_default->show();
    ui->gbx_restore->hide();
    ui->btn_save->hide();
    ui->btn_cancel->hide();
}

// Works in one direction: All sets the five boxes, but changing one of them leaves All as it is.
// With All ticked and Network then unticked, the next click on All unticks all five.
void RestoreDefault::slot_state_changed()
{
    const bool all = ui->chx_all->isChecked();
    for (QCheckBox *box : {ui->chx_network, ui->chx_user, ui->chx_alarm, ui->chx_image, ui->chx_other})
        box->setChecked(all);
}

void RestoreDefault::slot_reboot()
{
    if (!device()) {
        showHint(textOf("DeviceConfig.RebootFailed"));
        return;
    }
    // A camera that reboots at once may drop the connection before it answers: then
    // whether it reboots is not known.
    const QJsonObject request = envelope(0, 1, QJsonObject());
    if (command(QStringLiteral("frmDeviceReboot"), request, QStringLiteral("DeviceConfig.RebootFailed"),
                QStringLiteral("DeviceConfig.RebootSuccess"), false))
        return;
    // Asks about the latest request, so no other request may come between the command and this
    // test. It separates a camera that refused from one that fell silent, where the outcome is
    // open.
    if (!lastRequestAnswered())
        showHint(textOf("DeviceConfig.RebootUnconfirmed"));
}

void RestoreDefault::slot_confirm()
{
    if (!ask(textOf("DeviceConfig.RestoreTip")))
        return;
    // Some names differ from their boxes: the user box is sent as Account and the image box as
    // VideoParam. Ticking just these two gives 1 for both and 0 for the other seven. The last four
    // have no box on this page and are always 0; All is not sent itself.
    const QJsonObject categories{
        {QStringLiteral("Network"), ticked(ui->chx_network)},
        {QStringLiteral("Alarm"), ticked(ui->chx_alarm)},
        {QStringLiteral("Account"), ticked(ui->chx_user)},
        {QStringLiteral("VideoParam"), ticked(ui->chx_image)},
        {QStringLiteral("OtherCfg"), ticked(ui->chx_other)},
        {QStringLiteral("IPChannel"), 0},
        {QStringLiteral("DisplaySet"), 0},
        {QStringLiteral("ResolveMode"), 0},
        {QStringLiteral("RecordCfg"), 0},
    };
    // On failure the restore view stays open with its ticks, so the operator can try again.
    if (command(QStringLiteral("frmParaSysRestore"), envelope(1, 1, categories),
                QStringLiteral("DeviceConfig.RestoreFailed"), QStringLiteral("DeviceConfig.RestoreSuccess")))
        slot_cancel();
}
