#pragma once

#include <QByteArray>

namespace orvex::soundcapture {

// Cuts a stream of audio bytes that arrives in pieces of any size into whole blocks of
// a fixed size. Bytes that do not fill a block yet wait for the next piece, so nothing
// is lost between deliveries. Not thread-safe: one feeding thread.
class AudioBlockCutter
{
public:
    static constexpr int kTalkBlockBytes = 320;

    explicit AudioBlockCutter(int blockBytes = kTalkBlockBytes);

    // The whole blocks this piece completes, in order, one after the other (a multiple
    // of the block size, empty when none is complete yet).
    QByteArray append(const char *data, int length);
    // Bytes waiting for the rest of their block.
    int pending() const { return m_carry.size(); }
    // Forgets the waiting bytes (a new stream begins).
    void reset() { m_carry.clear(); }
    int blockBytes() const { return m_blockBytes; }

private:
    const int m_blockBytes;
    QByteArray m_carry;
};

} // namespace orvex::soundcapture
