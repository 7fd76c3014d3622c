/*
 * Shows a camera's wired network settings and writes back the ones the operator changed. load()
 * fills the fields from the form and stores their texts as a baseline; save() compares the fields
 * with it, lays the differences over the kept form data and sends the result. Before sending,
 * movedAddress() works out whether the client's own record would be left pointing at the old
 * address. After a save, baseline and kept data advance only once the camera accepts or the
 * operator confirms the move, and updateClientRecord() runs after that.
 */
#include "Ethernet.h"
#include "ui_Ethernet.h"

#include "DeviceBase.h"
#include "DeviceRegistry.h"
#include "Globals.h"
#include "JsonValues.h"
#include "Translate.h"

#include <QRegExpValidator>

namespace {

const QString kUseDhcp = QStringLiteral("UseDhcp");
const QString kIp = QStringLiteral("DVRIP");
const QString kMac = QStringLiteral("MACAddr");
const QString kGatewayMac = QStringLiteral("GatewayMacAddr");

constexpr int kStatic = 0;
constexpr int kDhcp = 1;

PageFrameOptions pageOptions()
{
    PageFrameOptions options;
    options.notJsonKey = QStringLiteral("DeviceConfig.NetStatusCorrectFormat");
    return options;
}

} // namespace

const QString Ethernet::kForm = QStringLiteral("frmNetworkSettings");

Ethernet::Ethernet(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, pageOptions()), ui(std::make_unique<Ui::Ethernet>())
{
    ui->setupUi(this);
    // One table drives reading, comparing and enabling, so a further address field needs only an
    // entry here. The MAC address stays out because it is handled apart and remains editable under
    // DHCP.
    m_fields = {{kIp, ui->edit_ip},
                {QStringLiteral("DVRIPMask"), ui->edit_netmask},
                {QStringLiteral("GatewayIpAddr"), ui->edit_gateway},
                {QStringLiteral("DnsServer1IpAddr"), ui->edit_dns1},
                {QStringLiteral("DnsServer2IpAddr"), ui->edit_dns2}};

    FormBinding binding;
    binding.form = kForm;
    binding.keptAs = KeptAs::JsonObject;
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetNetWorkFailed");
    addForm(binding);

    initTexts();
    initValidators();
    connect(ui->btn_save, &QPushButton::clicked, this, &Ethernet::save);
    // Connected after initTexts() has added the items, so filling the list does not run the slot.
    connect(ui->comboBox_ip_type, SIGNAL(currentIndexChanged(int)), this, SLOT(slot_change_ip_type(int)));
}

Ethernet::~Ethernet() = default;

void Ethernet::initTexts()
{
    setWindowTitle(translate(QStringLiteral("DeviceConfig.EthernetSetting")));
    ui->groupBox_ethernet->setTitle(translate(QStringLiteral("DeviceConfig.EthernetSetting")));
    ui->label_mac_title->setText(translate(QStringLiteral("DeviceConfig.MacAddress")));
    ui->label_ip_type_title->setText(translate(QStringLiteral("DeviceConfig.NetIPType")));
    ui->label_ip_title->setText(translate(QStringLiteral("DeviceConfig.IPAddress")));
    ui->label_gateway_title->setText(translate(QStringLiteral("DeviceConfig.Gateway")));
    ui->label_netmask_title->setText(translate(QStringLiteral("DeviceConfig.Netmask")));
    ui->label_dns1_title->setText(translate(QStringLiteral("DeviceConfig.DNS1")));
    ui->label_dns2_title->setText(translate(QStringLiteral("DeviceConfig.DNS2")));
    // The order matters: load() and save() use the list index itself as the type, so static must
    // be entry 0 and DHCP entry 1.
    ui->comboBox_ip_type->addItem(translate(QStringLiteral("DeviceConfig.StaticIP")), kStatic);
    ui->comboBox_ip_type->addItem(translate(QStringLiteral("DeviceConfig.DHCP")), kDhcp);
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
}

void Ethernet::initValidators()
{
    // They act on typing; what the camera sends is shown as it comes.
    auto *address = new QRegExpValidator(
        QRegExp(QStringLiteral("((2(5[0-5]|[0-4]\\d))|[0-1]?\\d{1,2})(\\.((2(5[0-5]|[0-4]\\d))|[0-1]?\\d{1,2})){3}")),
        this);
    for (QLineEdit *field : {ui->edit_ip, ui->edit_netmask, ui->edit_gateway, ui->edit_dns1, ui->edit_dns2})
        field->setValidator(address);
    // Accepts six pairs of upper-case hex digits joined by dashes throughout or colons throughout,
    // never a mix.
    ui->edit_mac->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("^[A-F0-9]{2}(-[A-F0-9]{2}){5}$|^[A-F0-9]{2}(:[A-F0-9]{2}){5}$")), this));
}

// Lets two spellings of one address compare equal: a part "007" becomes "7". Three parts, an empty
// part, a sign or blank, or 256 all give an empty result, which callers treat as no address.
QString Ethernet::canonicalIpv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    QStringList numbers;
    for (const QString &part : parts) {
        // At most three digits, so toInt() below cannot overflow.
        if (part.isEmpty() || part.size() > 3)
            return QString();
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QString();
        }
        const int value = part.toInt();
        if (value > 255)
            return QString();
        // Decimal, whatever its leading zeros: "010" is ten, not the eight a C library
        // would read.
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

void Ethernet::slot_change_ip_type(int dhcp)
{
    // Any value but 0 locks the address fields, so a device value of 2 counts as DHCP here as it
    // does in load().
    for (QLineEdit *field : qAsConst(m_fields))
        field->setEnabled(dhcp == 0);
}

void Ethernet::load()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;
    m_macShown = data.value(kMac).toString();
    ui->edit_mac->setText(m_macShown);
    const int useDhcp = jsonInt(data.value(kUseDhcp));
    m_ipTypeShown = useDhcp != 0 ? kDhcp : kStatic;
    ui->comboBox_ip_type->setCurrentIndex(m_ipTypeShown);
    // Called directly because setCurrentIndex() emits nothing when the index stays the same, and
    // the fields would then keep their old enabled state.
    slot_change_ip_type(useDhcp);
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        const QString text = data.value(it.key()).toString();
        it.value()->setText(text);
        // The text exactly as shown becomes the baseline, so an untouched field never counts as a
        // change, even when its value is missing or malformed.
        m_shown.insert(it.key(), text);
    }
}

// The MAC address is needed in both modes, the other fields only for a static address. The second
// DNS server may stay empty.
bool Ethernet::requiredFilled(int ipType)
{
    if (ui->edit_mac->text().trimmed().isEmpty()) {
        showHint(translate(QStringLiteral("DeviceConfig.MacIsNull")));
        return false;
    }
    if (ipType != kStatic)
        return true;
    const QList<QPair<QLineEdit *, QString>> required{
        {ui->edit_ip, translate(QStringLiteral("DeviceConfig.IPIsNull"))},
        {ui->edit_gateway, translate(QStringLiteral("DeviceConfig.GatewayIsNull"))},
        {ui->edit_netmask, translate(QStringLiteral("DeviceConfig.NetmaskIsNull"))},
        {ui->edit_dns1, translate(QStringLiteral("DeviceConfig.DNS1IsNull"))}};
    // Stops at the first empty field, so the operator gets one hint at a time, in the order listed
    // above.
    for (const auto &r : required) {
        if (r.first->text().trimmed().isEmpty()) {
            showHint(r.second);
            return false;
        }
    }
    return true;
}

QString Ethernet::movedAddress(int ipType) const
{
    // Through the cloud, or with an address the camera takes by DHCP, the client does not
    // follow an address.
    if (ipType != kStatic || g_loginMode == LoginModeCloud)
        return QString();
    const std::shared_ptr<DeviceBase> record = DeviceRegistry::lookUp(deviceId);
    if (!record)
        return QString();
    // Only when the client reaches the camera at the address that changes: a camera
    // reached through another address (a forwarded port) stays where the client has it.
    const QString recordIp = canonicalIpv4(record->deviceInfo().ip);
    // Compared in canonical form, so adding leading zeros to the address does not count as a move.
    const QString wanted = canonicalIpv4(ui->edit_ip->text().trimmed());
    // A move needs the client's record and the camera's last read address to agree, and the wanted
    // address to differ from both. An unreadable address on either side, such as a host name in
    // the record, means no move.
    if (recordIp.isEmpty() || canonicalIpv4(keptData(kForm).value(kIp).toString()) != recordIp || wanted.isEmpty()
        || wanted == recordIp)
        return QString();
    return wanted;
}

void Ethernet::save()
{
    if (!device()) {
        showHint(translate(QStringLiteral("DeviceConfig.DeviceNotExists")));
        return;
    }
    // Placeholders written over the camera's settings could cut it off the network.
    if (!checkWritable(kForm))
        return;
    const int ipType = ui->comboBox_ip_type->currentIndex();
    if (!requiredFilled(ipType))
        return;

    // What was read, with the operator's changes: a value no control shows (such as
    // "UseDhcp" 2) goes back as it came unless its control was changed.
    QJsonObject changes;
    // Compares list positions, not raw values: a "UseDhcp" of 2 was shown as entry 1, so leaving
    // the list alone adds no change and 2 is sent back.
    if (ipType != m_ipTypeShown)
        changes.insert(kUseDhcp, ipType);
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it) {
        if (it.value()->text() != m_shown.value(it.key()))
            changes.insert(it.key(), it.value()->text());
    }
    if (ui->edit_mac->text() != m_macShown)
        changes.insert(kGatewayMac, ui->edit_mac->text());
    const QJsonObject data = merged(keptData(kForm), changes);
    // Must run before accepted(), which replaces the kept data: the camera's old address would
    // then be gone and no move would be found.
    const QString moved = movedAddress(ipType);

    // Makes the sent state the new baseline, so a second save without further edits finds no
    // changes. It runs only on the two paths where the settings count as taken.
    auto accepted = [this, &data, ipType] {
        setKeptData(kForm, data);
        for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
            m_shown.insert(it.key(), it.value()->text());
        m_macShown = ui->edit_mac->text();
        m_ipTypeShown = ipType;
    };
    auto follow = [this](const QString &address) {
        if (!updateClientRecord(address))
            showHint(translate(QStringLiteral("DeviceConfig.UpdateDeviceRecordFailed")));
    };

    QJsonDocument reply;
    // A camera that takes a new address may be gone before it answers: then the operator
    // says whether it moved, and only then does the client follow it.
    if (!sendRequest(kForm, envelope(1, 1, data, false), &reply, moved.isEmpty())) {
        // Without a move, a failed request ends here with the baseline untouched, so the next save
        // finds the same changes again.
        if (moved.isEmpty())
            return;
        // The check at the top held before the request; it is repeated so that the operator is not
        // asked about a device that has been removed meanwhile.
        if (!device()) {
            showHint(translate(QStringLiteral("DeviceConfig.DeviceNotExists")));
            return;
        }
        if (!ask(translate(QStringLiteral("DeviceConfig.NetworkChangeUnconfirmed"))))
            return;
        accepted();
        follow(moved);
        return;
    }
    // An answer that refuses the change leaves baseline, kept data and client record as they were.
    if (!succeeded(reply.object())) {
        showHint(translate(QStringLiteral("DeviceConfig.ModifyFailed")));
        return;
    }
    accepted();
    showHint(translate(QStringLiteral("DeviceConfig.ModifySuccess")));
    if (!moved.isEmpty())
        follow(moved);
}

bool Ethernet::updateClientRecord(const QString &newIp)
{
    const std::shared_ptr<DeviceBase> record = DeviceRegistry::lookUp(deviceId);
    if (!record)
        return false;
    DeviceRegistry *registry = DeviceRegistry::instance();
    const DeviceInfo info = record->deviceInfo();
    QString name = info.deviceName;
    // A record named after its address is renamed along with it; a name the operator chose stays.
    if (name == info.ip)
        name = newIp;
    const QString oldCanonical = canonicalIpv4(info.ip);
    // An address that is already recorded, even in another spelling, stores nothing and returns
    // false, which save() reports as a failed update.
    if (info.ip == newIp || (!oldCanonical.isEmpty() && oldCanonical == canonicalIpv4(newIp)))
        return false;
    // Port, login and group are passed on from the current record, so only the address and perhaps
    // the name differ.
    return registry->editDevice(deviceId, name, newIp, QStringLiteral("%1").arg(info.port), info.userName,
                                info.passWord, registry->groupNameOf(deviceId));
}
