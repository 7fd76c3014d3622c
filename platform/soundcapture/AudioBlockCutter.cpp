/*
 * Joins each piece to the remainder kept from the one before, returns the complete blocks and
 * keeps what is left, which is shorter than one block.
 */
#include "AudioBlockCutter.h"

namespace orvex::soundcapture {

AudioBlockCutter::AudioBlockCutter(int blockBytes) : m_blockBytes(blockBytes > 0 ? blockBytes : kTalkBlockBytes) {}

QByteArray AudioBlockCutter::append(const char *data, int length)
{
    if (!data || length <= 0)
        return QByteArray();
    const int total = m_carry.size() + length;
    // With 320-byte blocks, 100 carried bytes and 600 new ones make 700: 640 go out, 60 wait.
    const int whole = total - total % m_blockBytes;
    if (whole == 0) {
        m_carry.append(data, length);
        return QByteArray();
    }
    QByteArray blocks;
    blocks.reserve(whole);
    blocks.append(m_carry);
    const int fromData = whole - m_carry.size();
    blocks.append(data, fromData);
    m_carry = QByteArray(data + fromData, length - fromData);
    return blocks;
}

} // namespace orvex::soundcapture
