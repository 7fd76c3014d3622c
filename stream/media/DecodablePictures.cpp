#include "DecodablePictures.h"

#include "NalUnits.h"
#include "SpsFields.h"

namespace calvane {

DecodablePictures::Frame DecodablePictures::take(bool h265, const uint8_t *data, size_t size)
{
    bool units = false;
    bool slices = false;
    bool decodable = true;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        units = true;
        uint32_t id = 0;
        uint32_t sps = 0;
        const int type = h265 ? (unit[0] >> 1) & 0x3f : unit[0] & 0x1f;
        if (type == (h265 ? 33 : 7)) {
            uint32_t vps = 0;
            if (readSpsIds(unit, length, h265, &vps, &sps))
                m_knownSps.set(sps);
            return true;
        }
        if (type == (h265 ? 34 : 8)) {
            // A PPS naming a set never sent is refused by a decoder: the slices naming
            // its id cannot be decoded until it comes again with one that was.
            if (readPpsIds(unit, length, h265, &id, &sps))
                m_knownPps.set(id, m_knownSps.test(sps));
            return true;
        }
        bool slice = false;
        const bool read = readSlicePps(unit, length, h265, &slice, &id);
        if (slice) {
            slices = true;
            decodable = read && m_knownPps.test(id);
        }
        return decodable;
    });
    if (units && !slices) {
        ++m_noPictures;
        return Frame::NoPicture;
    }
    if (!slices || !decodable) {
        ++m_unshowable;
        return Frame::Unshowable;
    }
    return Frame::Picture;
}

} // namespace calvane
