/*
 * Fills read-only labels from the camera in two independent steps: the wired network first, then
 * the cloud. The cloud step is a chain of requests, for the state, the cloud configuration and the
 * QR picture, each sent only if the one before gave what it needs. The cloud box starts hidden and
 * appears only at the end of that chain. Whether the camera supports the cloud is answered
 * separately, by the probe member.
 */
#include "NetStatus.h"
#include "ui_NetStatus.h"

#include "BoundedPicture.h"
#include "JsonValues.h"
#include "Translate.h"

#include <QJsonArray>
#include <QPixmap>

namespace {

const QString kNetworkForm = QStringLiteral("frmNetworkSettings");
const QString kCloudStateForm = QStringLiteral("frmAliIoTState");
const QString kCloudForm = QStringLiteral("frmAliIoTCfg");
const QString kQrPictureForm = QStringLiteral("frmGetQRCodePictureV2");

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

} // namespace

// The probe receives a reference to this page while the page is still being built: the base
// classes are complete by then, but setupUi has not yet run.
NetStatus::NetStatus(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType), ui(std::make_unique<Ui::NetStatus>()), m_probe(*this)
{
    ui->setupUi(this);
    ui->groupBox_cloud->hide();
    setTexts();
}

NetStatus::~NetStatus() = default;

void NetStatus::setTexts()
{
    setWindowTitle(textOf("DeviceConfig.NetStatus"));
    ui->groupBox_network->setTitle(textOf("DeviceConfig.NetStatus"));
    ui->label_mac_title->setText(textOf("DeviceConfig.MacAddress"));
    ui->label_ip_type_title->setText(textOf("DeviceConfig.NetIPType"));
    ui->label_ip_title->setText(textOf("DeviceConfig.IPAddress"));
    ui->label_gateway_title->setText(textOf("DeviceConfig.Gateway"));
    ui->label_netmask_title->setText(textOf("DeviceConfig.Netmask"));
    ui->label_dns1_title->setText(textOf("DeviceConfig.DNS1"));
    ui->label_dns2_title->setText(textOf("DeviceConfig.DNS2"));
    // This and the "Offline" text below are only starting values; a successful load replaces them.
    ui->label_ip_type->setText(textOf("DeviceConfig.StaticIP"));
    ui->groupBox_cloud->setTitle(textOf("DeviceConfig.Cloud"));
    ui->label_status_title->setText(textOf("DeviceConfig.LoginStatus"));
    ui->label_status->setText(textOf("DeviceConfig.Offline"));
    ui->label_direction_title->setText(textOf("DeviceConfig.DirectionTitle"));
    ui->label_direction_1->setText(textOf("DeviceConfig.Direction1"));
    ui->label_direction_2->setText(textOf("DeviceConfig.Direction2"));
}

bool NetStatus::isCloudSupported()
{
    return m_probe.isCloudSupported();
}

// The cloud is asked even when the network read failed, as neither step uses the other's result.
void NetStatus::load()
{
    loadNetwork();
    loadCloud();
}

void NetStatus::loadNetwork()
{
    QJsonObject data;
    // A failed read returns before any label is touched, so the labels keep their earlier text.
    if (!exchange(kNetworkForm, envelope(0, 1, plainQueryData()), QStringLiteral("DeviceConfig.GetNetworkFailed"),
                  &data))
        return;
    // The labels show plain text: whatever the camera sends is shown as it is.
    ui->label_mac->setText(data.value(QStringLiteral("MACAddr")).toString());
    // Any value other than 0 counts as DHCP. A missing member is shown by whatever number jsonInt
    // gives for it.
    ui->label_ip_type->setText(jsonInt(data.value(QStringLiteral("UseDhcp"))) != 0 ? textOf("DeviceConfig.DHCP")
                                                                                    : textOf("DeviceConfig.StaticIP"));
    ui->label_ip->setText(data.value(QStringLiteral("DVRIP")).toString());
    ui->label_gateway->setText(data.value(QStringLiteral("GatewayIpAddr")).toString());
    ui->label_netmask->setText(data.value(QStringLiteral("DVRIPMask")).toString());
    ui->label_dns1->setText(data.value(QStringLiteral("DnsServer1IpAddr")).toString());
    ui->label_dns2->setText(data.value(QStringLiteral("DnsServer2IpAddr")).toString());
}

void NetStatus::loadCloud()
{
    // Checked here because the first cloud request is silent: without this test a missing device
    // would look just like a camera without the cloud.
    if (!device()) {
        showHint(textOf("DeviceConfig.DeviceNotExists"));
        return;
    }
    // A camera without the cloud answers the state read with a failure: it is asked
    // silently, and the box stays hidden.
    QJsonObject state;
    if (!exchange(kCloudStateForm, envelope(0, 1, plainQueryData()), QString(), &state, false))
        return;
    ui->label_status->setText(jsonInt(state.value(QStringLiteral("IoTRunState"))) != 0 ? textOf("DeviceConfig.Online")
                                                                                        : textOf("DeviceConfig.Offline"));
    QJsonObject config;
    if (!exchange(kCloudForm, envelope(0, 1, plainQueryData()), QString(), &config))
        return;
    const QString code = config.value(QStringLiteral("QRCode")).toString();
    // Trimming serves the test alone: a code of nothing but spaces counts as missing, and then no
    // picture is requested.
    if (code.trimmed().isEmpty()) {
        showHint(textOf("DeviceConfig.GetQrCodeFailed"));
        return;
    }
    // If the picture request fails, the box is not shown, although its status text has already
    // been set.
    if (!loadQrPicture(code))
        return;
    ui->groupBox_cloud->show();
}

// The result tells whether the request succeeded, not whether a picture is on show: an empty list
// or an undecodable picture still gives true, and the caller then shows the box.
bool NetStatus::loadQrPicture(const QString &code)
{
    // The code goes to the camera as it was read, white space included.
    const QJsonObject query{{QStringLiteral("QrCodeList"), QJsonArray{code}}};
    QJsonObject data;
    if (!exchange(kQrPictureForm, envelope(0, 1, query), QString(), &data))
        return false;
    const QJsonArray pictures = data.value(QStringLiteral("QrCodeList")).toArray();
    if (pictures.isEmpty())
        return true;
    const QByteArray bytes = QByteArray::fromBase64(pictures.first().toString().toUtf8());
    // A picture that is no JPEG or PNG, does not decode, or costs more than any QR code,
    // leaves the label empty; the box still shows.
    const QImage image = BoundedPicture::decode(bytes);
    // Stays null unless the image decodes, and setting a null pixmap clears the label, so no
    // earlier code is left there. Otherwise the picture is fitted into the label without
    // distortion: 300 by 300 pixels in a label of 200 by 150 become 150 by 150.
    QPixmap picture;
    if (!image.isNull())
        picture = QPixmap::fromImage(
            image.scaled(ui->label_qr_code->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->label_qr_code->setPixmap(picture);
    return true;
}
