#include "PictureSize.h"

#include <vector>

namespace {

// Reads the bits of an RBSP (emulation-prevention bytes already removed).
class BitReader
{
public:
    BitReader(const std::vector<uint8_t> &data) : m_data(data) {}

    bool failed() const { return m_failed; }

    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_pos >= m_data.size() * 8) {
                m_failed = true;
                return 0;
            }
            v = v << 1 | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1);
            ++m_pos;
        }
        return v;
    }
    void skip(int n) { bits(n); }
    uint32_t ue()
    {
        int zeros = 0;
        while (bits(1) == 0) {
            if (m_failed || ++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        return (uint32_t(1) << zeros) - 1 + bits(zeros);
    }
    int32_t se()
    {
        const uint32_t v = ue();
        return v & 1 ? int32_t((v + 1) / 2) : -int32_t(v / 2);
    }

private:
    const std::vector<uint8_t> &m_data;
    size_t m_pos = 0;
    bool m_failed = false;
};

// The RBSP of the first NAL unit of a type, behind its header bytes.
bool findRbsp(const uint8_t *p, size_t size, bool h265, int type, std::vector<uint8_t> *rbsp)
{
    const size_t headerBytes = h265 ? 2 : 1;
    for (size_t i = 0; i + 3 <= size; ++i) {
        if (!(p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1))
            continue;
        const size_t start = i + 3;
        if (start >= size)
            return false;
        const int t = h265 ? (p[start] >> 1) & 0x3f : p[start] & 0x1f;
        if (t != type) {
            i += 2;
            continue;
        }
        size_t end = start;
        while (end + 2 < size && !(p[end] == 0 && p[end + 1] == 0 && (p[end + 2] == 1 || p[end + 2] == 0)))
            ++end;
        if (end + 2 >= size)
            end = size;
        rbsp->clear();
        int zeros = 0;
        for (size_t k = start + headerBytes; k < end; ++k) {
            if (zeros == 2 && p[k] == 3) {
                zeros = 0;
                continue;
            }
            zeros = p[k] == 0 ? zeros + 1 : 0;
            rbsp->push_back(p[k]);
        }
        return true;
    }
    return false;
}

void skipScalingList(BitReader &r, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0)
            next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

bool readH264(const std::vector<uint8_t> &rbsp, PictureSize *out)
{
    BitReader r(rbsp);
    const uint32_t profile = r.bits(8);
    r.skip(16); // constraint flags, level
    r.ue();     // seq_parameter_set_id
    uint32_t chroma = 1;
    bool separatePlanes = false;
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        chroma = r.ue();
        if (chroma == 3)
            separatePlanes = r.bits(1);
        r.ue(); // bit depths
        r.ue();
        r.skip(1);
        if (r.bits(1)) { // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (r.bits(1))
                    skipScalingList(r, i < 6 ? 16 : 64);
            }
        }
        break;
    default:
        break;
    }
    r.ue(); // log2_max_frame_num_minus4
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.skip(1);
        r.se();
        r.se();
        const uint32_t cycle = r.ue();
        for (uint32_t i = 0; i < cycle && !r.failed(); ++i)
            r.se();
    }
    r.ue();   // max_num_ref_frames
    r.skip(1);
    const uint32_t widthMbs = r.ue() + 1;
    const uint32_t heightUnits = r.ue() + 1;
    const uint32_t frameMbsOnly = r.bits(1);
    if (!frameMbsOnly)
        r.skip(1);
    r.skip(1);
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bits(1)) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (r.failed())
        return false;
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const uint32_t cropX = arrayType == 0 ? 1 : (chroma == 3 ? 1 : 2);
    const uint32_t cropY = (arrayType == 0 ? 1 : (chroma == 1 ? 2 : 1)) * (2 - frameMbsOnly);
    const int64_t width = int64_t(widthMbs) * 16 - int64_t(cropX) * (cropLeft + cropRight);
    const int64_t height = int64_t(2 - frameMbsOnly) * heightUnits * 16 - int64_t(cropY) * (cropTop + cropBottom);
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return false;
    out->width = int(width);
    out->height = int(height);
    out->chromaFormat = int(chroma);
    return true;
}

bool readH265(const std::vector<uint8_t> &rbsp, PictureSize *out)
{
    BitReader r(rbsp);
    r.skip(4); // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = r.bits(3);
    r.skip(1);
    // profile_tier_level: the general part, then what each sub-layer declares.
    r.skip(88);
    r.skip(8);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.bits(1);
        levelPresent[i] = r.bits(1);
    }
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            r.skip(2);
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
    r.ue(); // sps_seq_parameter_set_id
    const uint32_t chroma = r.ue();
    if (chroma == 3)
        r.skip(1);
    const uint32_t width = r.ue();
    const uint32_t height = r.ue();
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bits(1)) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    if (r.failed())
        return false;
    const uint32_t subWidth = chroma == 1 || chroma == 2 ? 2 : 1;
    const uint32_t subHeight = chroma == 1 ? 2 : 1;
    const int64_t w = int64_t(width) - int64_t(subWidth) * (left + right);
    const int64_t h = int64_t(height) - int64_t(subHeight) * (top + bottom);
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535)
        return false;
    out->width = int(w);
    out->height = int(h);
    out->chromaFormat = int(chroma);
    return true;
}

} // namespace

bool readPictureSize(const uint8_t *frame, size_t size, bool h265, PictureSize *out)
{
    std::vector<uint8_t> rbsp;
    if (!frame || !findRbsp(frame, size, h265, h265 ? 33 : 7, &rbsp))
        return false;
    return h265 ? readH265(rbsp, out) : readH264(rbsp, out);
}
