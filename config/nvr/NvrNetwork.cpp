/*
 * Lets the operator view and change the network settings of one recorder card at a time. Loading
 * fills two lists with the recorder's cards, then reads the first card into the form; choosing
 * another card reads that one instead. After each successful read the form's values are kept in
 * m_shown as the baseline, and saving is enabled. A save checks the fields, sends the edits
 * against that baseline and, once written, brings the client's own record of the recorder into
 * line if its address or port moved. A failed read empties both form and baseline and disables
 * saving until a card is read again.
 */
#include "NvrNetwork.h"
#include "ui_NvrNetwork.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QIntValidator>
#include <QLabel>
#include <QJsonArray>
#include <QRegularExpressionValidator>

namespace {

const QString kCards = QStringLiteral("frmNetWorkCap");
const QString kCard = QStringLiteral("frmNetSetting_multi");
// Serves twice: as the query parameter that picks the card to read, and as the member that names
// the card in a write.
const QString kCardIndex = QStringLiteral("NetworkCardIdx");
const QString kAddress = QStringLiteral("DVRIP");
const QString kHttpPort = QStringLiteral("HttpPortNo");
const QString kPppoePassword = QStringLiteral("PPPoEPassword");
// The card form reads and writes one card, on no particular channel.
const int kCardChannel = -1;

// The recorder's switches are numbers, not JSON booleans. Reading is the mirror of this: a box is
// checked for exactly 1, so a missing member or another number shows as unchecked.
int checkedValue(const QCheckBox *box)
{
    return box->isChecked() ? 1 : 0;
}

} // namespace

// The starting states are set before initConnections, so no reaction runs for them; that is why
// the DNS box and the PPPoE fields are disabled by hand here.
NvrNetwork::NvrNetwork(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::ByFlag, false, QueryData::Text}),
      ui(std::make_unique<Ui::NvrNetwork>())
{
    ui->setupUi(this);
    translateLabels(this);
    ui->chx_dhcp->setChecked(false);
    ui->chx_dns->setEnabled(false);
    ui->chx_dns->setChecked(false);
    ui->chx_pppoe->setChecked(false);
    for (QLineEdit *edit : {ui->edit_username, ui->edit_dynamic, ui->edit_password, ui->edit_confirm})
        edit->setEnabled(false);
    initConnections();
    initValidators();
    initText();
    // Nothing to write until a card has been read.
    ui->btn_save->setEnabled(false);

    // Registers the card form under the same name and channel that loadCardSettings and
    // saveCardSettings pass later, along with the message keys for its failures and its success.
    FormBinding card;
    card.form = kCard;
    card.ch = kCardChannel;
    card.readFailedKey = QStringLiteral("DeviceConfig.GetNetworkFailed");
    card.writeFailedKey = QStringLiteral("DeviceConfig.SetNetworkFailed");
    card.writeSuccessKey = QStringLiteral("DeviceConfig.ModifySuccess");
    addForm(card);
}

NvrNetwork::~NvrNetwork() = default;

void NvrNetwork::initConnections()
{
    // Automatic DNS and the two typed DNS addresses exclude each other: the fields are open just
    // while the box is unchecked.
    connect(ui->chx_dns, &QCheckBox::stateChanged, this, [this] {
        const bool manual = !ui->chx_dns->isChecked();
        ui->edit_dns_1->setEnabled(manual);
        ui->edit_dns_2->setEnabled(manual);
    });
    // Automatic DNS can be chosen only with DHCP. Turning DHCP off also unchecks the DNS box, and
    // if it was checked, that runs the reaction above and reopens the two DNS fields.
    connect(ui->chx_dhcp, &QCheckBox::stateChanged, this, [this] {
        const bool dhcp = ui->chx_dhcp->isChecked();
        ui->chx_dns->setEnabled(dhcp);
        if (!dhcp)
            ui->chx_dns->setChecked(false);
    });
    connect(ui->chx_pppoe, &QCheckBox::stateChanged, this, [this] {
        const bool on = ui->chx_pppoe->isChecked();
        for (QLineEdit *edit : {ui->edit_username, ui->edit_dynamic, ui->edit_password, ui->edit_confirm})
            edit->setEnabled(on);
    });
    // The signal exists in two overloads in Qt 5, hence QOverload. It also fires when code changes
    // the index, so loadNetworkCards blocks it while filling the list.
    connect(ui->cbx_card_name, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NvrNetwork::slot_current_index_changed);
    connect(ui->btn_save, &QPushButton::clicked, this, &NvrNetwork::slot_save);
}

void NvrNetwork::initValidators()
{
    // Six pairs of upper-case hex digits, joined either by dashes or by colons throughout; the two
    // alternatives keep a mix of both from matching. Lower-case letters are refused.
    ui->edit_mac->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[A-F0-9]{2}(-[A-F0-9]{2}){5}$|^[A-F0-9]{2}(:[A-F0-9]{2}){5}$")), this));
    // Four numbers from 0 to 255 joined by dots, each of one to three digits.
    const QString number = QStringLiteral("((2(5[0-5]|[0-4]\\d))|[0-1]?\\d{1,2})");
    // The first branch of the number covers 200 to 255, the second 0 to 199 with leading zeros
    // allowed. So 255 and 007 match, while 256 does not: the first branch stops at 255 and the
    // second takes just two digits of it. One validator serves the five fields; setValidator takes
    // no ownership, so the page is its parent.
    auto *address = new QRegularExpressionValidator(
        QRegularExpression(number + QStringLiteral("(\\.") + number + QStringLiteral("){3}")), this);
    for (QLineEdit *edit : {ui->edit_ip_address, ui->edit_subnet_mask, ui->edit_gateway_address, ui->edit_dns_1,
                            ui->edit_dns_2})
        edit->setValidator(address);
    // Port 0 is outside the range, though showCard can still put it in a field, as setText does
    // not consult the validator.
    auto *port = new QIntValidator(1, 65535, this);
    for (QLineEdit *edit : {ui->edit_http_inter_port, ui->edit_http_ex_port, ui->edit_rtsp_inter_port,
                            ui->edit_rtsp_ex_port, ui->edit_rtmp_inter_port, ui->edit_rtmp_ex_port})
        edit->setValidator(port);
}

void NvrNetwork::initText()
{
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void NvrNetwork::load()
{
    loadNetworkCards();
}

void NvrNetwork::loadNetworkCards()
{
    QJsonObject data;
    // The card list is asked silently: without it the page simply shows no card.
    if (!exchange(kCards, envelope(0, 1, plainQueryData()), QString(), &data, false))
        return;
    {
        // Both lists are filled before the first card is read, once, so that its default
        // route can be shown.
        const QSignalBlocker block(ui->cbx_card_name);
        // Each entry is an array of name and card index. An element that is missing or not a
        // string becomes an empty string, since at() past the end gives an undefined value. The
        // name is shown and the index is stored as item data, which later reads and writes use.
        for (const QJsonValue &entry : data.value(QStringLiteral("NetInterfaceCap")).toArray()) {
            const QJsonArray pair = entry.toArray();
            const QString name = pair.at(0).isString() ? pair.at(0).toString() : QString();
            const QString index = pair.at(1).isString() ? pair.at(1).toString() : QString();
            ui->cbx_card_name->addItem(name, index);
            ui->cbx_default_router->addItem(name, index);
        }
    }
    // Filling the list selected its first item with signals blocked, so slot_current_index_changed
    // did not run and the first card is read explicitly.
    loadCardSettings(ui->cbx_card_name->itemData(0).toString());
}

void NvrNetwork::slot_current_index_changed(int index)
{
    loadCardSettings(ui->cbx_card_name->itemData(index).toString());
}

// Replaces whatever the form holds, including edits not yet saved, with the chosen card's
// settings.
void NvrNetwork::loadCardSettings(const QString &cardIndex)
{
    QJsonObject data;
    if (!readForm(kCard, &data, kCardChannel, QJsonObject{{kCardIndex, cardIndex}})) {
        // What the form showed belongs to another card: it must not be saved under this one.
        emptyForm();
        return;
    }
    showCard(data);
    // The baseline comes from the widgets, not from data, so that what the form itself alters does
    // not look like an edit. A missing port, for example, shows as 0 and is 0 in both the baseline
    // and the next formValues.
    m_shown = formValues();
    ui->btn_save->setEnabled(true);
}

void NvrNetwork::showCard(const QJsonObject &data)
{
    // In this order: each box's reaction runs before the next value is shown.
    ui->chx_dhcp->setChecked(data.value(QStringLiteral("UseDhcp")).toInt() == 1);
    ui->edit_ip_address->setText(data.value(kAddress).toString());
    ui->edit_subnet_mask->setText(data.value(QStringLiteral("DVRIPMask")).toString());
    ui->edit_gateway_address->setText(data.value(QStringLiteral("GatewayIpAddr")).toString());
    ui->edit_mac->setText(data.value(QStringLiteral("MACAddr")).toString());
    ui->edit_rtsp_inter_port->setText(QString::number(data.value(QStringLiteral("RtspPort")).toInt()));
    ui->edit_rtsp_ex_port->setText(QString::number(data.value(QStringLiteral("ExRtspPort")).toInt()));
    ui->edit_rtmp_inter_port->setText(QString::number(data.value(QStringLiteral("RtmpPort")).toInt()));
    ui->edit_rtmp_ex_port->setText(QString::number(data.value(QStringLiteral("ExRtmpPort")).toInt()));
    ui->edit_http_inter_port->setText(QString::number(data.value(kHttpPort).toInt()));
    ui->edit_http_ex_port->setText(QString::number(data.value(QStringLiteral("ExHttpPort")).toInt()));
    ui->chx_dns->setChecked(data.value(QStringLiteral("AutoGetDnsAddr")).toInt() == 1);
    ui->edit_dns_1->setText(data.value(QStringLiteral("DnsServer1IpAddr")).toString());
    ui->edit_dns_2->setText(data.value(QStringLiteral("DnsServer2IpAddr")).toString());
    const QString route = data.value(QStringLiteral("DefaultRoute")).toString();
    // A route that matches no listed card leaves the selection alone. The baseline is taken
    // afterwards, so that selection counts as shown and not as the operator's change.
    const int routeIndex = ui->cbx_default_router->findData(route);
    if (routeIndex >= 0)
        ui->cbx_default_router->setCurrentIndex(routeIndex);
    ui->chx_upnp->setChecked(data.value(QStringLiteral("EnableUPNP")).toInt() == 1);
    ui->chx_rtsp->setChecked(data.value(QStringLiteral("EnableRTSP")).toInt() == 1);
    ui->chx_pppoe->setChecked(data.value(QStringLiteral("EnablePPPOE")).toInt() == 1);
    ui->edit_username->setText(data.value(QStringLiteral("PPPoEUser")).toString());
    ui->edit_dynamic->setText(data.value(QStringLiteral("PPPoEIP")).toString());
    // The recorder's PPPoE password is never shown; the fields start empty for each card.
    ui->edit_password->clear();
    ui->edit_confirm->clear();
}

// Clears the baseline together with the fields, so no value of the previous card remains to
// compare with. The card selection stays; loadCardSettings enables saving again after a successful
// read.
void NvrNetwork::emptyForm()
{
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        edit->clear();
    ui->chx_dhcp->setChecked(false);
    ui->chx_dns->setChecked(false);
    ui->chx_upnp->setChecked(false);
    ui->chx_rtsp->setChecked(false);
    ui->chx_pppoe->setChecked(false);
    m_shown = QJsonObject();
    ui->btn_save->setEnabled(false);
}

// Collects the form under the recorder's member names, for the baseline as well as for a save, so
// both sides have the same keys and types. The PPPoE password is absent on purpose:
// saveCardSettings decides on it separately. Text that is not a number gives port 0.
QJsonObject NvrNetwork::formValues() const
{
    auto text = [](const QLineEdit *edit) { return edit->text().trimmed(); };
    auto port = [](const QLineEdit *edit) { return edit->text().trimmed().toInt(); };
    return QJsonObject{
        {QStringLiteral("UseDhcp"), checkedValue(ui->chx_dhcp)},
        {kAddress, text(ui->edit_ip_address)},
        {QStringLiteral("DVRIPMask"), text(ui->edit_subnet_mask)},
        {QStringLiteral("GatewayIpAddr"), text(ui->edit_gateway_address)},
        {QStringLiteral("MACAddr"), text(ui->edit_mac)},
        {QStringLiteral("RtspPort"), port(ui->edit_rtsp_inter_port)},
        {QStringLiteral("ExRtspPort"), port(ui->edit_rtsp_ex_port)},
        {QStringLiteral("RtmpPort"), port(ui->edit_rtmp_inter_port)},
        {QStringLiteral("ExRtmpPort"), port(ui->edit_rtmp_ex_port)},
        {kHttpPort, port(ui->edit_http_inter_port)},
        {QStringLiteral("ExHttpPort"), port(ui->edit_http_ex_port)},
        {QStringLiteral("AutoGetDnsAddr"), checkedValue(ui->chx_dns)},
        {QStringLiteral("DnsServer1IpAddr"), text(ui->edit_dns_1)},
        {QStringLiteral("DnsServer2IpAddr"), text(ui->edit_dns_2)},
        {QStringLiteral("DefaultRoute"), ui->cbx_default_router->currentData().toString()},
        {QStringLiteral("EnableUPNP"), checkedValue(ui->chx_upnp)},
        {QStringLiteral("EnableRTSP"), checkedValue(ui->chx_rtsp)},
        {QStringLiteral("EnablePPPOE"), checkedValue(ui->chx_pppoe)},
        {QStringLiteral("PPPoEUser"), text(ui->edit_username)},
        {QStringLiteral("PPPoEIP"), text(ui->edit_dynamic)},
        {kCardIndex, ui->cbx_card_name->currentData().toString()},
    };
}

void NvrNetwork::slot_save()
{
    saveCardSettings();
}

// Returns false after showing one hint, for the first problem found, so nothing is written.
// Required fields are checked first, then the format of what was typed.
bool NvrNetwork::checkFields()
{
    auto empty = [](const QLineEdit *edit) { return edit->text().trimmed().isEmpty(); };
    auto required = [](const QLabel *caption) {
        return caption->text() + translate(QStringLiteral("NvrConfig.CanNotBeNull"));
    };
    const bool dhcp = ui->chx_dhcp->isChecked();
    // The whole table is evaluated up front and its order decides which message wins. With DHCP
    // on, the address, mask and gateway may be empty; with automatic DNS, so may the two DNS
    // fields.
    const struct {
        bool failed;
        QString message;
    } checks[] = {
        {!dhcp && empty(ui->edit_ip_address), translate(QStringLiteral("DeviceConfig.IPIsNull"))},
        {!dhcp && empty(ui->edit_subnet_mask), translate(QStringLiteral("DeviceConfig.NetmaskIsNull"))},
        {!dhcp && empty(ui->edit_gateway_address), translate(QStringLiteral("DeviceConfig.GatewayIsNull"))},
        {empty(ui->edit_mac), translate(QStringLiteral("DeviceConfig.MacIsNull"))},
        {empty(ui->edit_http_inter_port), required(ui->label_http_inter_port)},
        {empty(ui->edit_http_ex_port), required(ui->label_http_ex_port)},
        {empty(ui->edit_rtsp_inter_port), required(ui->label_rtsp_inter_port)},
        {empty(ui->edit_rtsp_ex_port), required(ui->label_rtsp_ex_port)},
        {empty(ui->edit_rtmp_inter_port), required(ui->label_rtmp_inter_port)},
        {empty(ui->edit_rtmp_ex_port),
         ui->label_rtmp_ex_port->text() + QLatin1Char(' ') + translate(QStringLiteral("NvrConfig.CanNotBeNull"))},
        {!ui->chx_dns->isChecked() && empty(ui->edit_dns_1), translate(QStringLiteral("DeviceConfig.DNS1IsNull"))},
        {!ui->chx_dns->isChecked() && empty(ui->edit_dns_2), translate(QStringLiteral("DeviceConfig.DNS2IsNull"))},
        {ui->chx_pppoe->isChecked() && ui->edit_confirm->text().trimmed() != ui->edit_password->text().trimmed(),
         translate(QStringLiteral("DeviceConfig.ConfirmIsWrong"))},
    };
    for (const auto &check : checks) {
        if (check.failed) {
            showHint(check.message);
            return false;
        }
    }
    // A field the operator typed into goes out only when its validator accepts it whole
    // (whether an empty one may go is the checks' business above); what the recorder
    // reported is sent back as it came.
    const QPair<QLineEdit *, QLabel *> typed[] = {
        {ui->edit_ip_address, ui->label_ip_address},
        {ui->edit_subnet_mask, ui->label_subnet_mask},
        {ui->edit_gateway_address, ui->label_gateway_address},
        {ui->edit_mac, ui->label_mac},
        {ui->edit_http_inter_port, ui->label_http_inter_port},
        {ui->edit_http_ex_port, ui->label_http_ex_port},
        {ui->edit_rtsp_inter_port, ui->label_rtsp_inter_port},
        {ui->edit_rtsp_ex_port, ui->label_rtsp_ex_port},
        {ui->edit_rtmp_inter_port, ui->label_rtmp_inter_port},
        {ui->edit_rtmp_ex_port, ui->label_rtmp_ex_port},
        {ui->edit_dns_1, ui->label_dns_1},
        {ui->edit_dns_2, ui->label_dns_2},
    };
    for (const auto &field : typed) {
        const QLineEdit *edit = field.first;
        // A validator lets unfinished input stand while typing, so it is tested again here.
        // setText resets the modified flag, so a port the recorder reported as 0 passes untouched,
        // while a 0 typed by the operator is refused.
        if (edit->isModified() && !edit->text().trimmed().isEmpty() && !edit->hasAcceptableInput()) {
            showHint(translate(QStringLiteral("NvrConfig.InvalidField")).arg(field.second->text()));
            return false;
        }
    }
    return true;
}

void NvrNetwork::saveCardSettings()
{
    if (!checkFields())
        return;
    // Copied before the write, because updateDeviceRecord needs the address and port the card had
    // until now.
    const QJsonObject before = keptData(kCard);
    QJsonObject changes = edited(m_shown, formValues());
    // The card index normally equals the baseline's, so it is added explicitly: the write must
    // name its card even when that value did not change.
    changes.insert(kCardIndex, ui->cbx_card_name->currentData().toString());
    // The recorder keeps its PPPoE password unless a new one is typed.
    const QString password = ui->edit_password->text().trimmed();
    if (!password.isEmpty())
        changes.insert(kPppoePassword, password);
    else if (before.contains(kPppoePassword)) {
        // The password is removed from a copy, so before stays as it was read.
        QJsonObject withoutPassword = before;
        withoutPassword.remove(kPppoePassword);
        setKeptData(kCard, withoutPassword);
    }
    if (!writeForm(kCard, changes))
        return;
    // The written values become the new baseline, so a second save starts from them.
    m_shown = formValues();
    updateDeviceRecord(before, ui->edit_ip_address->text().trimmed(),
                       ui->edit_http_inter_port->text().trimmed().toInt());
}

// Keeps the client's record usable after the recorder's address or HTTP port changed. Runs only
// after a successful write and does nothing if the device is no longer registered.
void NvrNetwork::updateDeviceRecord(const QJsonObject &before, const QString &address, int httpPort)
{
    const std::shared_ptr<DeviceBase> device = DeviceRegistry::lookUp(deviceId);
    if (!device)
        return;
    const DeviceInfo record = device->deviceInfo();
    // Only the card the client reaches the recorder through carries the record.
    if (before.value(kAddress).toString() != record.ip)
        return;
    // With DHCP on, the recorder gets its address elsewhere and the field cannot tell it, so the
    // record keeps its address.
    QString newAddress = record.ip;
    if (!ui->chx_dhcp->isChecked() && !address.isEmpty() && address != record.ip)
        newAddress = address;
    // The port follows only if the record used this card's HTTP port before. With 80 in both and
    // 8080 typed, the record becomes 8080; a record on 8000 keeps 8000, as it reaches the recorder
    // by another port.
    int newPort = record.port;
    if (before.value(kHttpPort).toInt() == record.port && httpPort >= 1 && httpPort <= 65535)
        newPort = httpPort;
    if (newAddress == record.ip && newPort == record.port)
        return;
    // A recorder named by its address keeps being named by it.
    const QString name = record.deviceName == record.ip ? newAddress : record.deviceName;
    // User name, password and group are passed back unchanged. A failure here leaves the
    // recorder's new settings in place, so the hint concerns the client's record alone.
    DeviceRegistry *registry = DeviceRegistry::instance();
    if (!registry->editDevice(deviceId, name, newAddress, QString::number(newPort), record.userName, record.passWord,
                              registry->groupNameOf(deviceId)))
        showHint(translate(QStringLiteral("NvrConfig.RecordUpdateFailed")));
}
