/*
 * Fills a channel box from the device's channel count and keeps the list of copy targets as a
 * dynamic property on the copy button, so the selection lives as long as the button does. init
 * must run first, as it hands over both widgets.
 */
#include "ChannelSelector.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QVariantList>

namespace {
const char kCopyChannels[] = "CopyChannels";
}

ChannelSelector::ChannelSelector(PageFrame &frame)
    : m_frame(frame)
{
}

int ChannelSelector::channelCount() const
{
    const std::shared_ptr<DeviceBase> device = m_frame.device();
    // -1 means there is no device, which callers keep apart from a device with 0 channels.
    return device ? qMax(0, device->deviceInfo().channelCount) : -1;
}

void ChannelSelector::init(QComboBox *channels, QAbstractButton *copyButton)
{
    m_channels = channels;
    m_copyButton = copyButton;
    const int count = channelCount();
    if (count < 0)
        return;
    // Channels count from 1 in text and data alike, so a 0 from channel() means none is selected.
    for (int i = 0; i < count; ++i)
        m_channels->addItem(QStringLiteral("CAM%1").arg(i + 1), i + 1);
    storeZeros(count);
}

int ChannelSelector::channel() const
{
    return m_channels ? m_channels->currentData().toInt() : 0;
}

QJsonArray ChannelSelector::copyChannels() const
{
    if (!m_copyButton)
        return QJsonArray();
    return QJsonArray::fromVariantList(m_copyButton->property(kCopyChannels).toList());
}

void ChannelSelector::setCopyChannels(const QJsonArray &selection)
{
    if (!m_copyButton)
        return;
    QVariantList list;
    for (const QJsonValue &v : selection)
        list.append(v.toInt());
    m_copyButton->setProperty(kCopyChannels, list);
}

void ChannelSelector::resetCopyChannels()
{
    const int count = channelCount();
    if (count >= 0)
        storeZeros(count);
}

void ChannelSelector::storeZeros(int count)
{
    if (!m_copyButton)
        return;
    QVariantList zeros;
    // One 0 for each channel: four channels give 0, 0, 0, 0.
    for (int i = 0; i < count; ++i)
        zeros.append(0);
    m_copyButton->setProperty(kCopyChannels, zeros);
}
