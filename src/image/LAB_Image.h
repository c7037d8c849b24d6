#pragma once

// An L*a*b* picture of three planes, row by row, as the measurement fills it
// and hands it on as a managed file of three colorimetric frames.

#include <QByteArray>

#include <cstdint>
#include <memory>

typedef double LAB_RESOLUTION;

class LAB_Image
{
public:
    LAB_Image() = default;
    LAB_Image(uint32_t w, uint32_t h) { Resize(w, h); }
    LAB_Image(const LAB_Image&) = delete;
    LAB_Image& operator=(const LAB_Image&) = delete;

    // Frees the planes; size 0.
    void Clear();
    // New planes when w x h exceeds the current size, else the planes are kept.
    void Resize(uint32_t w, uint32_t h);
    // The L*, a* and b* frames; 0 (and `out` untouched) when the image is empty.
    int GetManagedFrames(QByteArray& out) const;

    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    std::unique_ptr<LAB_RESOLUTION[]> m_pL;
    std::unique_ptr<LAB_RESOLUTION[]> m_pA;
    std::unique_ptr<LAB_RESOLUTION[]> m_pB;
};
