/*
 * Fills a read-only page from two independent requests, one for the version texts and one for two
 * QR pictures with their names. The pictures arrive as Base64 text, are decoded within a cost
 * limit and scaled into their labels. The usage directions stay hidden until the picture request
 * is answered.
 */
#include "NvrSystem.h"
#include "ui_NvrSystem.h"

#include "BoundedPicture.h"
#include "Translate.h"

#include <QImage>
#include <QPixmap>

NvrSystem::NvrSystem(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, PageFrameOptions{HintPolicy::Never, false, QueryData::Text}),
      ui(std::make_unique<Ui::NvrSystem>())
{
    ui->setupUi(this);
    initText();
    // The names come from the recorder: shown as they are, never as markup.
    ui->label_qr->setTextFormat(Qt::PlainText);
    ui->label_id->setTextFormat(Qt::PlainText);
    // The directions explain the pictures, so they stay hidden until loadP2PInfo() has an answer
    // to show.
    ui->label_direction_title->hide();
    ui->label_direction_1->hide();
    ui->label_direction_2->hide();
}

NvrSystem::~NvrSystem() = default;

void NvrSystem::initText()
{
    ui->label_master_version->setText(translate(QStringLiteral("DeviceConfig.SoftwareVersion")));
    ui->label_hardware_version->setText(translate(QStringLiteral("DeviceConfig.HardwareVersion")));
    ui->label_version_notes->setText(translate(QStringLiteral("NvrConfig.VersionNotes")));
    ui->label_direction_title->setText(translate(QStringLiteral("DeviceConfig.DirectionTitle")));
    ui->label_direction_1->setText(translate(QStringLiteral("DeviceConfig.Direction1")));
    ui->label_direction_2->setText(translate(QStringLiteral("DeviceConfig.Direction2")));
}

void NvrSystem::load()
{
    // Neither request depends on the other: when the first fails, the second is still sent.
    loadFactoryInfo();
    loadP2PInfo();
}

void NvrSystem::loadFactoryInfo()
{
    QJsonObject data;
    if (!exchange(QStringLiteral("GetFactoryInfo"), envelope(0, 1, plainQueryData()), QString(), &data, false))
        return;
    ui->edit_master_version->setText(data.value(QStringLiteral("SoftwareVersion")).toString());
    ui->edit_hardware_version->setText(data.value(QStringLiteral("HardwareVersion")).toString());
    ui->edit_version_notes->setText(data.value(QStringLiteral("VersionDescription")).toString());
}

void NvrSystem::loadP2PInfo()
{
    QJsonObject data;
    // On failure the function leaves before the directions are shown, so they never stand beside
    // empty picture labels for want of an answer.
    if (!exchange(QStringLiteral("frmP2PInfo"), envelope(0, 0, plainQueryData()), QString(), &data, false))
        return;
    const QJsonObject info = data.value(QStringLiteral("P2PInfo")).toObject();
    const QString idPicture = info.value(QStringLiteral("IDQrCode")).toString();
    const QString appPicture = info.value(QStringLiteral("APPQrCode")).toString();
    const QImage idImage = pictureOf(idPicture);
    // A recorder may send one picture for both: it is decoded once.
    showPicture(ui->label_qr_code, idImage);
    showPicture(ui->label_id_code, appPicture == idPicture ? idImage : pictureOf(appPicture));
    // Each name under its own picture.
    ui->label_qr->setText(info.value(QStringLiteral("IDName")).toString());
    // The widget names mislead here: label_qr belongs to label_qr_code and the "ID" entries,
    // label_id to label_id_code and the "APP" entries.
    ui->label_id->setText(info.value(QStringLiteral("APPName")).toString());
    ui->label_direction_title->show();
    ui->label_direction_1->show();
    ui->label_direction_2->show();
}

QImage NvrSystem::pictureOf(const QString &base64)
{
    // Decoding is strict: one character outside the Base64 alphabet, such as a line break, makes
    // the whole text fail and gives a null image.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(base64.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    // A picture that costs more than any QR code is refused before it is decoded.
    return decoded ? BoundedPicture::decode(decoded.decoded) : QImage();
}

void NvrSystem::showPicture(QLabel *label, const QImage &image)
{
    if (image.isNull()) {
        // Clearing also removes a picture shown earlier.
        label->clear();
        return;
    }
    // The label has its fixed size also before the first layout.
    const QSize room = label->size().expandedTo(label->minimumSize());
    // The picture keeps its proportions, so the shorter side decides: a square picture of 300 in a
    // room of 200 by 150 becomes 150 by 150.
    label->setPixmap(QPixmap::fromImage(image).scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
