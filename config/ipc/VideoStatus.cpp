/*
 * Fills a display-only page with what the camera's main and sub streams encode. Loading takes two
 * passes: the first asks for each stream's ability lists and keeps them on the labels as a dynamic
 * property, the second asks for the current parameters and turns their numbers into names through
 * those lists. The labels are thus the only state shared between the passes, and abilities have to
 * be loaded before parameters. A request that fails ends just its own step, so the other steps
 * still run.
 */
#include "VideoStatus.h"
#include "ui_VideoStatus.h"

#include "EncodeValues.h"
#include "JsonValues.h"
#include "LabelTranslation.h"
#include "Translate.h"

#include <QJsonArray>

namespace {

const QString kAbility = QStringLiteral("frmVideoCompressAbility");
const QString kParams = QStringLiteral("frmVideoIPCSetPara");

PageFrameOptions statusOptions()
{
    PageFrameOptions options;
    options.hints = HintPolicy::Always;
    return options;
}

} // namespace

VideoStatus::VideoStatus(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, statusOptions()), ui(std::make_unique<Ui::VideoStatus>())
{
    ui->setupUi(this);
    setWindowTitle(translate(QStringLiteral("DeviceConfig.VideoStatus")));
    ui->gbx_encode_setting->setTitle(translate(QStringLiteral("DeviceConfig.VideoStatus")));
    translateTexts({{ui->label_main_stream, "DeviceConfig.MainStream"},
                    {ui->label_sub_stream, "DeviceConfig.SubStream"},
                    {ui->label_resolution, "DeviceConfig.Resolution"},
                    {ui->label_video_encode, "DeviceConfig.VideoEncode"},
                    {ui->label_i_frame_interval, "DeviceConfig.IFrameInterval"},
                    {ui->label_bitrate_type, "DeviceConfig.BitrateType"},
                    {ui->label_bitrate, "DeviceConfig.Bitrate"},
                    {ui->label_frame_rate, "DeviceConfig.FrameRate"}});
}

VideoStatus::~VideoStatus() = default;

// Stream 0 is the main stream and any other number the sub stream. The initialisers are positional
// and all of one type, so they must keep the field order of Labels: a swapped pair would still
// compile and show values in the wrong place.
VideoStatus::Labels VideoStatus::labelsOf(int stream) const
{
    if (stream == 0)
        return {ui->label_resolution_main, ui->label_encode_type_main, ui->label_i_frame_main,
                ui->label_bit_type_main, ui->label_bitrate_main, ui->label_frame_rate_main};
    return {ui->label_resolution_sub, ui->label_encode_type_sub, ui->label_i_frame_sub,
            ui->label_bit_type_sub, ui->label_bitrate_sub, ui->label_frame_rate_sub};
}

void VideoStatus::load()
{
    loadAbility(0);
    loadAbility(1);
    loadParams(0);
    loadParams(1);
}

void VideoStatus::loadAbility(int stream)
{
    QJsonObject data;
    const QJsonObject request = envelope(0, 1, QJsonObject{{QStringLiteral("AbilityType"), stream}});
    // On failure the labels keep whatever list they had; on a first load that is none, and the
    // stream's numbers then find no name.
    if (!exchange(kAbility, request, QStringLiteral("DeviceConfig.GetVideoCompressAbilityFailed"), &data))
        return;
    const Labels labels = labelsOf(stream);
    // The I-frame interval is missing here because it is shown as a plain number and needs no
    // list.
    const std::pair<const char *, QLabel *> lists[] = {{"Resolution", labels.resolution},
                                                       {"FrameRate", labels.frameRate},
                                                       {"BitrateType", labels.bitrateType},
                                                       {"Bitrate", labels.bitrate},
                                                       {"VideoEncType", labels.encodeType}};
    // A key missing from the reply stores an empty list, which also replaces one left by an
    // earlier load.
    for (const auto &[key, label] : lists)
        label->setProperty("data", data.value(QLatin1String(key)).toArray().toVariantList());
}

QString VideoStatus::nameForValue(int value, const QWidget *label)
{
    // Turns the stored variants back into the JSON array the lookup takes. A label without the
    // property yields an empty array.
    return encodevalues::nameForValue(QJsonArray::fromVariantList(label->property("data").toList()), value);
}

void VideoStatus::loadParams(int stream)
{
    QJsonObject data;
    const QJsonObject request = envelope(0, 1, QJsonObject{{QStringLiteral("AbilityType"), stream}});
    if (!exchange(kParams, request, QStringLiteral("DeviceConfig.GetVideoEncodeParaFailed"), &data))
        return;
    const Labels labels = labelsOf(stream);
    auto value = [&data](const char *key) { return jsonInt(data.value(QLatin1String(key))); };

    // The lookup label is also the one that shows the result, so each stream is matched against
    // its own list.
    QString frameRate = nameForValue(value("VideoFrameRate"), labels.frameRate);
    // FULL is a word and gets translated; other frame rate names appear as the camera gives them.
    if (frameRate == QLatin1String("FULL"))
        frameRate = translate(encodevalues::encodeKey(frameRate));
    labels.frameRate->setText(frameRate);
    labels.iFrame->setText(QString::number(value("IFrameInterval")));
    labels.bitrateType->setText(
        translate(encodevalues::encodeKey(nameForValue(value("BitrateType"), labels.bitrateType))));
    labels.encodeType->setText(nameForValue(value("VideoEncType"), labels.encodeType));
    const QJsonValue bitrate = data.value(QStringLiteral("VideoBitrate"));
    // A custom bitrate has no list entry, so its number is shown directly: 3000 becomes
    // "3000Kbps". Otherwise the value is looked up by name like the others.
    if (const std::optional<int> custom = encodevalues::customBitrate(bitrate))
        labels.bitrate->setText(QStringLiteral("%1Kbps").arg(*custom));
    else
        labels.bitrate->setText(nameForValue(encodevalues::listBitrate(bitrate), labels.bitrate));
    labels.resolution->setText(nameForValue(value("Resolution"), labels.resolution));
}
