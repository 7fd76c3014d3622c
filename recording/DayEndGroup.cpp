/*
 * Every frame first updates the picture steps, then is offered to the group, which a key frame
 * starts over. The steps outlast clear() and beganFile(), so a new file begins with its stream's
 * pace known.
 */
#include "DayEndGroup.h"

#include <QDateTime>

#include <cstdlib>

qint64 DayEndGroup::dayStartMs(qint64 lineMs)
{
    return QDateTime::fromMSecsSinceEpoch(lineMs).date().startOfDay().toMSecsSinceEpoch();
}

qint64 DayEndGroup::nextDayStartMs(const QDate &date)
{
    return date.isValid() ? date.addDays(1).startOfDay().toMSecsSinceEpoch() : 0;
}

void DayEndGroup::beganFile(const QDate &date)
{
    clear();
    m_dayEndMs = nextDayStartMs(date);
}

void DayEndGroup::take(const FrameQueue::Item &item, bool key, bool picture, qint64 lineMs, qint64 ptsUs,
                       bool reordered)
{
    if (picture && reordered)
        m_reorders = true;
    if (key) {
        // Shifted before the step below is measured, so the step onto a key picture counts for the
        // group it begins.
        m_stepBeforeUs = m_stepUs;
        m_stepUs = 0;
    }
    if (picture) {
        const qint64 step = m_havePicture ? std::abs(ptsUs - m_lastPictureUs) : 0;
        // Equal times give no step, since 0 stands for none yet.
        if (step > 0 && (m_stepUs == 0 || step < m_stepUs))
            m_stepUs = step;
        m_havePicture = true;
        m_lastPictureUs = ptsUs;
    }
    if (key) {
        clear();
        if (m_dayEndMs == 0 || lineMs < m_dayEndMs - kKeepBeforeMs || lineMs >= m_dayEndMs)
            return;
    } else if (m_group.empty()) {
        return;
    }
    // A group past the bound or the process's budget is given up whole: a part of it
    // begins no file.
    m_group.keep(item, picture, ptsUs, reordered);
}

qint64 DayEndGroup::nextShownUs() const
{
    if (m_group.latestUs() == KeptGroup::kNoPicture)
        return 0;
    qint64 step = m_stepUs;
    // With pictures at 0, 120000, 40000 and 80000 us from the key frame on, the steps are 120000,
    // 80000 and 40000, so the result is 160000, unless the group before had a shorter step.
    if (m_stepBeforeUs > 0 && (step == 0 || m_stepBeforeUs < step))
        step = m_stepBeforeUs;
    return m_group.latestUs() + std::max<qint64>(step, 1);
}
