#include "BackupCoverage.h"

#include <algorithm>
#include <iterator>

void BackupCoverage::reset(qint64 begin, qint64 end, const QList<QPair<qint64, qint64>> &records)
{
    m_begin = begin;
    m_end = std::max(begin, end);
    m_covered.clear();
    // Records of several kinds may cover the same time: held once.
    QList<QPair<qint64, qint64>> spans = records;
    if (spans.isEmpty())
        spans.append({m_begin, m_end});
    std::sort(spans.begin(), spans.end());
    m_records.clear();
    for (const QPair<qint64, qint64> &span : spans) {
        const qint64 from = std::max(span.first, m_begin);
        const qint64 to = std::min(span.second, m_end);
        if (from >= to)
            continue;
        if (!m_records.isEmpty() && from <= m_records.last().second)
            m_records.last().second = std::max(m_records.last().second, to);
        else
            m_records.append({from, to});
    }
}

void BackupCoverage::cover(qint64 from, qint64 to)
{
    qint64 first = std::max(std::min(from, to), m_begin);
    qint64 end = std::min(std::max(from, to), m_end - 1) + 1;
    if (first >= end)
        return;
    // Joins every run it touches or meets.
    auto it = m_covered.upper_bound(first);
    if (it != m_covered.begin() && std::prev(it)->second >= first)
        --it;
    while (it != m_covered.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = m_covered.erase(it);
    }
    m_covered.emplace(first, end);
}

qint64 BackupCoverage::notSent(qint64 until) const
{
    qint64 missing = 0;
    auto run = m_covered.begin();
    for (const QPair<qint64, qint64> &record : m_records) {
        const qint64 to = std::min(record.second, until);
        if (record.first >= to)
            break;
        missing += to - record.first;
        // The runs are apart and in order, as the records are: each is passed once.
        while (run != m_covered.end() && run->second <= record.first)
            ++run;
        for (auto r = run; r != m_covered.end() && r->first < to; ++r)
            missing -= std::min(r->second, to) - std::max(r->first, record.first);
    }
    return missing;
}

bool BackupCoverage::recordedThrough(qint64 from, qint64 to) const
{
    const qint64 first = std::max(std::min(from, to), m_begin);
    const qint64 last = std::min(std::max(from, to), m_end - 1);
    if (first > last)
        return true;
    // The records are apart and in order: the seconds lie in the first one that ends
    // after `first`, or not all are held.
    const auto record = std::upper_bound(m_records.cbegin(), m_records.cend(), first,
                                         [](qint64 second, const QPair<qint64, qint64> &r) { return second < r.second; });
    return record != m_records.cend() && record->first <= first && last < record->second;
}
