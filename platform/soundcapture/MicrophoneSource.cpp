/*
 * Records from the default input device and hands converted samples to the sink. start chooses a
 * format, builds the converter for it and opens the input; the device's signals then lead to
 * readAvailable, which empties the device, converts the bytes and calls the sink.
 */
#include "MicrophoneSource.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QCoreApplication>

namespace orvex::soundcapture {

namespace {

QAudioFormat voiceFormat()
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    return format;
}

} // namespace

bool MicrophoneSource::available()
{
    return QCoreApplication::instance() && !QAudioDeviceInfo::defaultInputDevice().isNull();
}

bool MicrophoneSource::start(SampleSink sink, int periodMs)
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    if (device.isNull())
        return false;
    const QAudioFormat wanted = voiceFormat();
    // The converter is built for the format really opened, which may differ from the wanted one in
    // rate, channels or sample type.
    const QAudioFormat format = device.isFormatSupported(wanted) ? wanted : device.nearestFormat(wanted);
    m_converter = std::make_unique<PcmConverter>(format);
    if (!m_converter->isValid())
        return false;
    m_sink = std::move(sink);
    m_input = new QAudioInput(device, format, this);
    // Room for two periods, so that a late wake-up of this thread loses nothing.
    m_input->setBufferSize(format.bytesForDuration(qint64(periodMs) * 2000));
    m_input->setNotifyInterval(periodMs);
    m_device = m_input->start();
    if (!m_device || m_input->error() != QAudio::NoError) {
        stop();
        return false;
    }
    // Both signals end in the same read; when one has emptied the device, the other finds no bytes
    // and returns.
    connect(m_device, &QIODevice::readyRead, this, &MicrophoneSource::readAvailable);
    connect(m_input, &QAudioInput::notify, this, &MicrophoneSource::readAvailable);
    return true;
}

void MicrophoneSource::readAvailable()
{
    if (!m_device || !m_sink)
        return;
    const QByteArray bytes = m_device->readAll();
    if (bytes.isEmpty())
        return;
    // The converter appends, so without this the previous samples would be handed out again.
    m_samples.clear();
    m_converter->convert(bytes.constData(), bytes.size(), &m_samples);
    if (!m_samples.empty())
        m_sink(m_samples.data(), int(m_samples.size()));
}

void MicrophoneSource::stop()
{
    m_sink = nullptr;
    if (m_input) {
        m_input->stop();
        delete m_input;
        m_input = nullptr;
    }
    // This device belongs to the QAudioInput deleted above, so the pointer is just cleared.
    m_device = nullptr;
}

} // namespace orvex::soundcapture
