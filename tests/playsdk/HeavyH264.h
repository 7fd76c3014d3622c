#pragma once

#include <QByteArray>
#include <QList>

// H.264 written bit by bit whose pictures cost a decoder far more than their bytes: a
// High profile at any bit depth the decoder reads, 4:2:0 or 4:4:4, up to 16 reference
// pictures, a key frame of plain grey
// blocks and pictures that repeat the one before (every block skipped), each kept as a
// reference. A stream of a few hundred bytes makes the decoder hold the key frame's
// size times the references. NAL units come without start codes.
class HeavyH264
{
public:
    // chromaFormat: 1 (4:2:0) or 3 (4:4:4); bitDepth 8 to 14; sizes in whole blocks of 16.
    HeavyH264(int width, int height, int chromaFormat, int bitDepth, int references);

    QByteArray sps() const;
    QByteArray pps() const;
    // The key frame: parameter sets and a slice of grey blocks.
    QList<QByteArray> keyFrame() const;
    // The `number`th picture after the key frame (from 1), repeating the one before.
    QByteArray repeatSlice(int number) const;

private:
    int m_width;
    int m_height;
    int m_chromaFormat;
    int m_bitDepth;
    int m_references;
};
