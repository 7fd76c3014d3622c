/*
 * Asks the camera once, through the page frame, and answers from m_state afterwards.
 */
#include "CloudSupport.h"

#include "PageFrame.h"

CloudProbe::CloudProbe(PageFrame &frame)
    : m_frame(frame)
{
}

bool CloudProbe::isCloudSupported()
{
    if (m_state != NotAsked)
        return m_state == Supported;
    // Set before the device check, so a call made without a device settles the answer too.
    m_state = NotSupported;
    if (!m_frame.device())
        return false;
    const QString form = QStringLiteral("frmAliIoTCfg");
    const QJsonObject request = m_frame.envelope(0, 1, QStringLiteral("{}"), true);
    if (m_frame.exchange(form, request, QString(), nullptr, false))
        m_state = Supported;
    return m_state == Supported;
}
