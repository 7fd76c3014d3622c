#include "TinyH265.h"

#include "NalBitWriter.h"

namespace {

void profileTierLevel(NalBitWriter &w)
{
    w.bits(0, 2);          // profile space
    w.bits(0, 1);          // main tier
    w.bits(1, 5);          // main profile
    w.bits(0x60000000, 32); // compatible with main and main 10
    w.bits(1, 1);          // progressive
    w.bits(0, 1);
    w.bits(0, 1);
    w.bits(1, 1); // frames only
    w.bits(0, 32);
    w.bits(0, 12);
    w.bits(186, 8); // level 6.2
}

// One sub-layer: how many pictures it keeps and reorders.
void subLayerOrdering(NalBitWriter &w, int reorder = 0)
{
    w.bits(1, 1);
    w.ue(uint32_t(reorder));
    w.ue(uint32_t(reorder));
    w.ue(0);
}

} // namespace

QByteArray TinyH265::vps()
{
    NalBitWriter w(32 << 1, 1);
    w.bits(0, 4); // id
    w.bits(1, 1);
    w.bits(1, 1);
    w.bits(0, 6); // one layer
    w.bits(0, 3); // one sub-layer
    w.bits(1, 1);
    w.bits(0xffff, 16);
    profileTierLevel(w);
    subLayerOrdering(w);
    w.bits(0, 6);
    w.ue(0);
    w.bits(0, 1); // no timing
    w.bits(0, 1);
    return w.finish();
}

QByteArray TinyH265::sps(int width, int height, QSize shown, int reorder)
{
    if (!shown.isValid())
        shown = QSize(width, height);
    NalBitWriter w(33 << 1, 1);
    w.bits(0, 4); // its VPS
    w.bits(0, 3);
    w.bits(1, 1);
    profileTierLevel(w);
    w.ue(0); // id
    w.ue(1); // 4:2:0
    w.ue(uint32_t(width));
    w.ue(uint32_t(height));
    const bool window = shown != QSize(width, height);
    w.bits(window ? 1 : 0, 1);
    if (window) { // in units of two samples
        w.ue(0);
        w.ue(uint32_t(width - shown.width()) / 2);
        w.ue(0);
        w.ue(uint32_t(height - shown.height()) / 2);
    }
    w.ue(0); // 8 bits
    w.ue(0);
    w.ue(4); // picture order counts of 8 bits
    subLayerOrdering(w, reorder);
    w.ue(0); // coding blocks of 8 to 16
    w.ue(1);
    w.ue(0); // transform blocks of 4 to 8
    w.ue(1);
    w.ue(0);
    w.ue(0);
    w.bits(0, 1); // no scaling lists
    w.bits(0, 1);
    w.bits(0, 1);
    w.bits(0, 1); // no PCM
    w.ue(0);      // no short-term reference sets
    w.bits(0, 1);
    w.bits(0, 1);
    w.bits(0, 1);
    w.bits(0, 1); // no VUI
    w.bits(0, 1);
    return w.finish();
}

QByteArray TinyH265::pps()
{
    NalBitWriter w(34 << 1, 1);
    w.ue(0); // id
    w.ue(0); // its SPS
    w.bits(0, 7);
    w.ue(0);
    w.ue(0);
    w.se(0);
    w.bits(0, 3);
    w.se(0);
    w.se(0);
    w.bits(0, 4);
    w.bits(0, 2); // no tiles, no wavefronts
    w.bits(0, 1);
    w.bits(0, 1); // no deblocking control
    w.bits(0, 2);
    w.ue(0);
    w.bits(0, 2);
    return w.finish();
}

QByteArray TinyH265::idrSlice()
{
    NalBitWriter w(19 << 1, 1);
    w.bits(1, 1); // first in the picture
    w.bits(0, 1);
    w.ue(0); // PPS
    w.ue(2); // I
    w.se(0); // QP delta
    return w.finish() + QByteArray("\x5a\xa5\x5a\xa5", 4);
}

QByteArray TinyH265::slice(int sliceType, int countLsb, int nalType)
{
    NalBitWriter w(uint8_t(nalType << 1), 1);
    w.bits(1, 1); // first in the picture
    if (nalType >= 16)
        w.bits(0, 1); // pictures before shown
    w.ue(0); // PPS
    w.ue(uint32_t(sliceType));
    w.bits(uint32_t(countLsb) % 256, 8); // picture order count
    return w.finish();
}

QList<QByteArray> TinyH265::keyFrame(int width, int height, QSize shown)
{
    return {vps(), sps(width, height, shown), pps(), idrSlice()};
}
