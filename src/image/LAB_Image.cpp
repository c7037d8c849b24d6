/*
 * Sizes three separately allocated planes and writes them out as one managed file.
 */
#include "LAB_Image.h"

#include "ImageFiles.h"
#include "ImageHelper.h"

void LAB_Image::Clear()
{
    m_pL.reset();
    m_pA.reset();
    m_pB.reset();
    m_Width = 0;
    m_Height = 0;
}

void LAB_Image::Resize(uint32_t w, uint32_t h)
{
    const uint64_t wanted = static_cast<uint64_t>(w) * h;
    // Measured against the current size, so after 100x100 shrinks to 10x10, 20x20 allocates again.
    if (wanted > static_cast<uint64_t>(m_Width) * m_Height)
    {
        // Zeroes the size first, so a throwing allocation leaves an empty image; new planes start
        // uninitialised.
        Clear();
        m_pL.reset(new LAB_RESOLUTION[wanted]);
        m_pA.reset(new LAB_RESOLUTION[wanted]);
        m_pB.reset(new LAB_RESOLUTION[wanted]);
    }
    m_Width = w;
    m_Height = h;
}

int LAB_Image::GetManagedFrames(QByteArray& out) const
{
    if (m_Width == 0 || m_Height == 0)
        return 0;
    // Replaces what `out` held; the count must match the frames appended below.
    out = ManagedFrameCount(3);
    AppendColorimetricFrame(out, m_Width, m_Height, m_pL.get(), 1, COLOR_SPACE_LAB, 0);
    AppendColorimetricFrame(out, m_Width, m_Height, m_pA.get(), 1, COLOR_SPACE_LAB, 1);
    AppendColorimetricFrame(out, m_Width, m_Height, m_pB.get(), 1, COLOR_SPACE_LAB, 2);
    return 1;
}
