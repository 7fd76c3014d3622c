#include "HeavyH264.h"

#include "NalBitWriter.h"
#include "TinyH264.h"

namespace {

// Eight bits of frame number: more than the references, so that none of them is taken
// for another after the numbers wrap.
constexpr int kFrameNumBits = 8;

} // namespace

HeavyH264::HeavyH264(int width, int height, int chromaFormat, int bitDepth, int references)
    : m_width(width), m_height(height), m_chromaFormat(chromaFormat), m_bitDepth(bitDepth),
      m_references(references)
{
}

QByteArray HeavyH264::sps() const
{
    NalBitWriter w(0x67);
    // High 4:4:4 Predictive where 4:4:4 or more than 10 bits ask for it, else High 10
    // or High.
    w.bits(m_chromaFormat == 3 || m_bitDepth > 10 ? 244 : m_bitDepth > 8 ? 110 : 100, 8);
    w.bits(0, 8);
    w.bits(52, 8); // level 5.2
    w.ue(0);       // id
    w.ue(uint32_t(m_chromaFormat));
    if (m_chromaFormat == 3)
        w.bits(0, 1); // colour planes together
    w.ue(uint32_t(m_bitDepth - 8)); // luma
    w.ue(uint32_t(m_bitDepth - 8)); // chroma
    w.bits(0, 1); // no transform bypass
    w.bits(0, 1); // no scaling matrices
    w.ue(kFrameNumBits - 4);
    w.ue(2); // picture order follows the decoding order
    w.ue(uint32_t(m_references));
    w.bits(0, 1); // no gaps in frame numbers
    w.ue(uint32_t(m_width / 16 - 1));
    w.ue(uint32_t(m_height / 16 - 1));
    w.bits(1, 1); // frames only
    w.bits(1, 1); // direct 8x8 inference
    w.bits(0, 1); // no cropping
    w.bits(0, 1); // no VUI
    return w.finish();
}

QByteArray HeavyH264::pps() const
{
    // The High profiles add nothing a CAVLC picture needs to the plain PPS.
    return TinyH264::pps();
}

QList<QByteArray> HeavyH264::keyFrame() const
{
    NalBitWriter w(0x65);
    w.ue(0); // first block
    w.ue(7); // I, every slice of the picture
    w.ue(0); // PPS
    w.bits(0, kFrameNumBits);
    w.ue(0);      // IDR picture id
    w.bits(0, 1); // prior pictures output
    w.bits(0, 1); // a short-term reference
    w.se(0);      // QP delta
    w.ue(1);      // no deblocking
    for (int i = 0; i < (m_width / 16) * (m_height / 16); ++i) {
        w.ue(3); // intra 16x16, DC prediction, no coefficients
        if (m_chromaFormat != 3)
            w.ue(0); // chroma DC prediction
        w.se(0);     // QP delta
        // The DC block of luma (and, in 4:4:4, of both colour planes, coded as luma):
        // no coefficients.
        w.bits(1, 1);
        if (m_chromaFormat == 3)
            w.bits(0b11, 2);
    }
    return {sps(), pps(), w.finish()};
}

QByteArray HeavyH264::repeatSlice(int number) const
{
    NalBitWriter w(0x41);
    w.ue(0); // first block
    w.ue(5); // P, every slice of the picture
    w.ue(0); // PPS
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    w.bits(0, 1); // reference count as in the PPS
    w.bits(0, 1); // reference list as it is
    w.bits(0, 1); // reference marking by the sliding window
    w.se(0);
    w.ue(1);
    w.ue(uint32_t((m_width / 16) * (m_height / 16))); // every block skipped
    return w.finish();
}
