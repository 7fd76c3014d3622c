/*
 * Shows the camera's sound settings in one list and two sliders and sends back those the operator
 * moved. load fills the controls from the form and then records them in m_shown, the baseline by
 * which slot_save picks the keys to write. The baseline is renewed only after a write that
 * succeeded, so a failed one leaves the same changes pending for the next Save. The group and the
 * button stay disabled until the form counts as read.
 */
#include "AudioSetting.h"
#include "ui_AudioSetting.h"

#include "JsonValues.h"
#include "Translate.h"

namespace {

const QString kForm = QStringLiteral("frmAudioPara");
const QString kSource = QStringLiteral("AudioSource");
const QString kInVolume = QStringLiteral("AudioInVol");
const QString kOutVolume = QStringLiteral("AudioOutVol");

QString textOf(const char *key)
{
    return translate(QString::fromLatin1(key));
}

} // namespace

AudioSetting::AudioSetting(QWidget *parent, const QString &deviceId, int deviceType)
    : ConfigPage(parent, deviceId, deviceType, [] {
          // The base class takes its options as a constructor argument, before this body can run,
          // so a lambda fills them in place.
          PageFrameOptions options;
          options.hints = HintPolicy::Always;
          return options;
      }()),
      ui(std::make_unique<Ui::AudioSetting>())
{
    ui->setupUi(this);
    setWindowTitle(textOf("DeviceConfig.AudioSetting"));
    ui->gbx_audio_setting->setTitle(textOf("DeviceConfig.AudioSetting"));
    ui->label_audio_source->setText(textOf("DeviceConfig.AudioSource"));
    ui->label_acquisition_volume->setText(textOf("DeviceConfig.AcquisitionVolume"));
    ui->label_play_volume->setText(textOf("DeviceConfig.PlayVolume"));
    ui->btn_save->setText(textOf("Public.Save"));
    // An entry's index, its data and the camera's number for the source are all the same.
    // loadAudioPara and slot_save work with the index, so an entry put before these would shift
    // the values.
    ui->cbx_audio_source->addItem(textOf("DeviceConfig.LineIn"), 0);
    ui->cbx_audio_source->addItem(textOf("DeviceConfig.MicIn"), 1);

    FormBinding binding;
    binding.form = kForm;
    binding.property = "Data";
    binding.readFailedKey = QStringLiteral("DeviceConfig.GetAudioSettingFailed");
    binding.writeFailedKey = QStringLiteral("DeviceConfig.SetAudioSettingFailed");
    addForm(binding);

    connect(ui->btn_save, &QPushButton::clicked, this, &AudioSetting::slot_save);
    connect(ui->hs_acqisition, &QSlider::valueChanged, this, &AudioSetting::slot_acquisition_value_changed);
    connect(ui->hs_play, &QSlider::valueChanged, this, &AudioSetting::slot_play_value_changed);
    updateEnabled();
}

AudioSetting::~AudioSetting() = default;

void AudioSetting::load()
{
    loadAudioPara();
    updateEnabled();
}

void AudioSetting::updateEnabled()
{
    // Settings never read are not written over the camera's.
    const bool read = isFormRead(kForm);
    ui->gbx_audio_setting->setEnabled(read);
    ui->btn_save->setEnabled(read);
}

QList<QWidget *> AudioSetting::controls() const
{
    return {ui->cbx_audio_source, ui->hs_acqisition, ui->hs_play};
}

void AudioSetting::loadAudioPara()
{
    QJsonObject data;
    if (!readForm(kForm, &data))
        return;
    const int source = jsonInt(data.value(kSource));
    // With two entries, 0 and 1 select one of them; 2 or a negative source gives -1, which leaves
    // nothing selected.
    ui->cbx_audio_source->setCurrentIndex(source >= 0 && source < ui->cbx_audio_source->count() ? source : -1);
    // A slider keeps its range; the number beside it is the camera's.
    const int in = jsonInt(data.value(kInVolume));
    ui->hs_acqisition->setValue(in);
    // Set after the slider: setValue clamps to the range and its signal may write the clamped
    // number here, which this line replaces with the one read.
    ui->label_acquisition_value->setText(QString::number(in));
    const int out = jsonInt(data.value(kOutVolume));
    ui->hs_play->setValue(out);
    ui->label_play_value->setText(QString::number(out));
    // Taken once every control is filled, so that the filling does not count as a change by the
    // operator.
    m_shown.remember(controls());
}

void AudioSetting::slot_acquisition_value_changed(int value)
{
    ui->label_acquisition_value->setText(QString::number(value));
}

void AudioSetting::slot_play_value_changed(int value)
{
    ui->label_play_value->setText(QString::number(value));
}

void AudioSetting::slot_save()
{
    // A value no control can show (a source the list lacks, a volume beyond the slider)
    // goes back as the camera sent it unless the operator changed its control.
    QJsonObject changes;
    if (m_shown.changed(ui->cbx_audio_source))
        changes.insert(kSource, ui->cbx_audio_source->currentIndex());
    if (m_shown.changed(ui->hs_acqisition))
        changes.insert(kInVolume, ui->hs_acqisition->value());
    if (m_shown.changed(ui->hs_play))
        changes.insert(kOutVolume, ui->hs_play->value());
    if (writeForm(kForm, changes))
        m_shown.remember(controls());
}
