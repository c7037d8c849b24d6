/*
 * Turns a circle, rectangle or mask into sorted pixel indices of the camera frame. Each operation
 * copies the shared, mutex-guarded geometry, builds a list relative to the preview window, and
 * then shifts it by the window's origin into camera indices. Setters prepare a changed description
 * and hand it to Build, which computes the pixels before storing anything; masks and ready-made
 * lists skip Build. Both ways end in the private SetROI_Grayscale, which derives the Bayer list
 * and the boxes from the grayscale list. After SetGeometry an existing aperture stays on its old
 * lists until Update or a setter rebuilds it.
 */
#include "Aperture.h"

#include "base/ParamManager.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <mutex>

namespace
{
// Held just long enough to copy the geometry in or out, so the pixel work runs on a private
// snapshot without blocking others.
std::mutex g_GeometryLock;
// Until SetGeometry is called the borders are a null rectangle and the widths 0, which gives a 0 x
// 0 window.
ApertureGeometry g_Geometry;

// The preview window: its top-left corner in the camera Bayer frame and its size.
struct Window
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// Both corners belong to the window, hence the + 1: left 100 and right 739 give a width of 640.
// Null or inverted borders are held at 0, which the callers test before dividing.
Window PreviewWindow(const ApertureGeometry& g)
{
    const QRect& b = g.m_PreviewBorders;
    return {b.left(), b.top(), std::max(0, b.right() - b.left() + 1), std::max(0, b.bottom() - b.top() + 1)};
}

// Relative to the window's own corner, not to the camera frame: a 640 x 480 window gives (320,
// 240) wherever it lies.
QPoint PreviewCentre(const ApertureGeometry& g)
{
    const Window w = PreviewWindow(g);
    return QPoint(w.width / 2, w.height / 2);
}

// The preview centre in preview grayscale pixels.
QPoint PreviewGrayCentre(const ApertureGeometry& g)
{
    const Window w = PreviewWindow(g);
    return QPoint((w.width / 2) / 2, (w.height / 2) / 2);
}

// The value 1 replaces circles and rectangles by the camera's viewing window when an aperture is
// built. Masks and the static Calculate functions do not ask for it.
bool VirtualApertureDisabled()
{
    return ParamManager::Instance()->GetInt(QStringLiteral("DISABLEVIRTUALAPERTURE")) == 1;
}

// One pass over a w x h window in row order, so the circle comes out ascending.
// A centre on the right or bottom edge is accepted.
QVector<int32_t> CircleInWindow(int32_t w, int32_t h, double pixelsPerMm, double diameter, QPoint c)
{
    // Checked before any pixel is gathered, so callers that store the result afterwards keep their
    // old state when this throws.
    if (c.x() < 0 || c.y() < 0 || c.x() > w || c.y() > h)
        throw STATUS_BAD_CMD_ARG;
    // From millimetres to pixels: 12 mm at 11.5 pixels per mm is a radius of 69, so r2 is 4761.
    const double radius = pixelsPerMm * diameter * 0.5;
    const double r2 = radius * radius;
    QVector<int32_t> list;
    for (int32_t y = 0; y < h; ++y)
    {
        const double dy = y - c.y();
        // The whole row lies above or below the circle, so its columns need no test.
        if (dy * dy > r2)
            continue;
        for (int32_t x = 0; x < w; ++x)
        {
            const double dx = x - c.x();
            // The rim counts. A 2 mm circle has radius 11.5 at that scale and spans 23 pixels in
            // its centre row, from -11 to +11.
            if (dx * dx + dy * dy <= r2)
                list.append(y * w + x);
        }
    }
    return list;
}

// Every pixel of the rectangle that a w x h window holds, row by row.
QVector<int32_t> RectInWindow(int32_t w, int32_t h, const QRect& rect)
{
    // Without clipping, a column past the edge would become an index in the next row: in a window
    // 320 wide, x = 320 in row 0 is the index of (0, 1).
    const QRect clipped(QPoint(std::max(rect.left(), 0), std::max(rect.top(), 0)),
                        QPoint(std::min(rect.right(), w - 1), std::min(rect.bottom(), h - 1)));
    // The width serves purely as row stride, so this works for Bayer windows too.
    return ConvertGrayRect_ToGrayROI(w, clipped);
}

// Splits each window index into row and column and adds the halved origin. With the window at
// (100, 50), 640 wide, and a grayscale width of 1000, index 321 is row 1, column 1 and becomes 26
// * 1000 + 51 = 26051.
PixelsInROI_Grayscale_Vector GrayPreviewToCamera(const ApertureGeometry& g,
                                                 const PixelsInROI_Grayscale_Vector& list)
{
    const Window w = PreviewWindow(g);
    const int32_t previewWidth = w.width / 2;
    PixelsInROI_Grayscale_Vector out;
    if (previewWidth <= 0)
        return out;
    out.reserve(list.size());
    for (const int32_t i : list)
        out.append((i / previewWidth + w.top / 2) * g.m_GrayWidth + i % previewWidth + w.left / 2);
    return out;
}

// The full-resolution counterpart, with the origin not halved: for the same window and a raw width
// of 2000, index 641 becomes 51 * 2000 + 101 = 102101.
PixelsInROI_Bayer_Vector BayerPreviewToCamera(const ApertureGeometry& g, const PixelsInROI_Bayer_Vector& list)
{
    const Window w = PreviewWindow(g);
    PixelsInROI_Bayer_Vector out;
    if (w.width <= 0)
        return out;
    out.reserve(list.size());
    for (const int32_t i : list)
        out.append((i / w.width + w.top) * g.m_RawWidth + i % w.width + w.left);
    return out;
}

PixelsInROI_Grayscale_Vector GrayCircle(const ApertureGeometry& g, double diameter, QPoint centre)
{
    const Window w = PreviewWindow(g);
    return GrayPreviewToCamera(g,
                               CircleInWindow(w.width / 2, w.height / 2, g.m_PixelsPer_mm, diameter, centre));
}

// The scale is doubled because a grayscale pixel covers two Bayer pixels in each direction; the
// centre must be in Bayer pixels as well.
PixelsInROI_Bayer_Vector BayerCircle(const ApertureGeometry& g, double diameter, QPoint centre)
{
    const Window w = PreviewWindow(g);
    return BayerPreviewToCamera(g,
                                CircleInWindow(w.width, w.height, 2.0 * g.m_PixelsPer_mm, diameter, centre));
}

QRect MinEnclosingGrayscaleBox(const ApertureGeometry& g, const PixelsInROI_Grayscale_Vector& list)
{
    if (list.isEmpty() || g.m_GrayWidth <= 0)
        return QRect();
    // Starts at a real pixel; starting at (0, 0) would hold the low corner there.
    QPoint low = ConvertIndexToCoord(g.m_GrayWidth, list.first());
    QPoint high = low;
    for (const int32_t i : list)
    {
        const QPoint p = ConvertIndexToCoord(g.m_GrayWidth, i);
        low = QPoint(std::min(low.x(), p.x()), std::min(low.y(), p.y()));
        high = QPoint(std::max(high.x(), p.x()), std::max(high.y(), p.y()));
    }
    return QRect(low, high);
}

int64_t MaskBytes(const ApertureGeometry& g)
{
    const Window w = PreviewWindow(g);
    // Bits run on from row to row without padding, and the total is rounded up: 10 x 3 pixels are
    // 30 bits and need 4 bytes. The cast comes first so that the product is formed in 64 bits.
    return (static_cast<int64_t>(w.width) * w.height + 7) / 8;
}

// Yields indices relative to the window, highest bit first: 0x40 in byte 1 is pixel 9.
PixelsInROI_Bayer_Vector MaskToList(const ApertureGeometry& g, const QByteArray& mask)
{
    const Window w = PreviewWindow(g);
    const int64_t pixels = static_cast<int64_t>(w.width) * w.height;
    if (mask.size() != MaskBytes(g))
        throw STATUS_BAD_INCOMING_DATA;
    PixelsInROI_Bayer_Vector list;
    for (int32_t i = 0; i < mask.size(); ++i)
    {
        const uint8_t byte = static_cast<uint8_t>(mask[i]);
        for (int32_t bit = 0; bit < 8 && byte != 0; ++bit)
        {
            const int64_t k = 8 * static_cast<int64_t>(i) + bit;
            // Ignores the filler bits of the last byte, such as bits 30 and 31 of a 30-pixel mask.
            if ((byte & (0x80u >> bit)) != 0 && k < pixels)
                list.append(static_cast<int32_t>(k));
        }
    }
    return list;
}

// Expects camera indices, unlike the list MaskToList returns, so the window's origin is taken off
// first.
QByteArray ListToMask(const ApertureGeometry& g, const PixelsInROI_Bayer_Vector& list)
{
    const Window w = PreviewWindow(g);
    QByteArray mask(static_cast<int>(MaskBytes(g)), '\0');
    if (g.m_RawWidth <= 0)
        return mask;
    for (const int32_t index : list)
    {
        if (index < 0)
            continue;
        const int32_t row = index / g.m_RawWidth - w.top;
        const int32_t col = index % g.m_RawWidth - w.left;
        // A column beyond the window would otherwise set the bit of a pixel in a neighbouring row.
        if (row < 0 || col < 0 || row >= w.height || col >= w.width)
            continue;
        const int32_t k = row * w.width + col;
        // Camera index 102101 from the example above is k = 641, so byte 80 receives 0x40. The OR
        // keeps bits already set and makes duplicates harmless.
        mask[k / 8] = static_cast<char>(static_cast<uint8_t>(mask[k / 8]) | (0x80u >> (k % 8)));
    }
    return mask;
}

// The cells of preview-window Bayer pixels, by their green-1 pixel, as preview
// grayscale indices. The window's own width is the row stride, so an odd
// window keeps its rows apart; its last odd column or row has no cell.
PixelsInROI_Grayscale_Vector BayerPreviewToGrayPreview(const ApertureGeometry& g,
                                                       const PixelsInROI_Bayer_Vector& list)
{
    const Window w = PreviewWindow(g);
    PixelsInROI_Grayscale_Vector out;
    if (w.width <= 0)
        return out;
    const int32_t grayWidth = w.width / 2;
    const int32_t grayHeight = w.height / 2;
    for (const int32_t k : list)
    {
        if (k < 0)
            continue;
        const int32_t row = k / w.width;
        const int32_t col = k % w.width;
        // In a window 5 wide, k = 12 is row 2, column 2 and gives cell 3 if the window has at
        // least 4 rows; column 4 belongs to no cell and is dropped.
        if (row % 2 == 0 && col % 2 == 0 && col / 2 < grayWidth && row / 2 < grayHeight)
            out.append((row / 2) * grayWidth + col / 2);
    }
    // The caller's list may be in any order, but ascending input already comes out ascending.
    if (!std::is_sorted(out.cbegin(), out.cend()))
        std::sort(out.begin(), out.end());
    return out;
}

// Camera grayscale pixels built for one geometry, at the same place of the
// preview window of another; pixels outside the new window are dropped.
PixelsInROI_Grayscale_Vector FollowPreviewWindow(const ApertureGeometry& from, const ApertureGeometry& to,
                                                 const PixelsInROI_Grayscale_Vector& list)
{
    PixelsInROI_Grayscale_Vector out;
    // An aperture never built against a real frame has width 0 here, which must not reach the
    // division into coordinates.
    if (from.m_GrayWidth <= 0)
        return out;
    const Window old = PreviewWindow(from);
    const Window now = PreviewWindow(to);
    for (const int32_t i : list)
    {
        const QPoint p = ConvertIndexToCoord(from.m_GrayWidth, i);
        const int32_t col = p.x() - old.left / 2;
        const int32_t row = p.y() - old.top / 2;
        // If the window's left edge moves from 100 to 140, camera column 60 is window column 10
        // and becomes 80. A dropped pixel is gone for good, even if the window grows again later.
        if (col >= 0 && row >= 0 && col < now.width / 2 && row < now.height / 2)
            out.append((row + now.top / 2) * to.m_GrayWidth + col + now.left / 2);
    }
    return out;
}

// The pixels a circle description stands for.
PixelsInROI_Grayscale_Vector CircleList(const ApertureGeometry& g, const ApertureInfo& info)
{
    // Returns before the centre is checked, so in this mode a centre outside the window does not
    // throw.
    if (VirtualApertureDisabled())
        return ConvertGrayRect_ToGrayROI(g.m_GrayWidth, g.m_GrayViewingWindow);
    return GrayCircle(g, info.m_Diameter, QPoint(info.m_Coord.x() / 2, info.m_Coord.y() / 2));
}

// The pixels a rectangle description stands for: its Bayer corners halved.
PixelsInROI_Grayscale_Vector RectList(const ApertureGeometry& g, const ApertureInfo& info)
{
    if (VirtualApertureDisabled())
        return ConvertGrayRect_ToGrayROI(g.m_GrayWidth, g.m_GrayViewingWindow);
    const QRect& r = info.m_Rect;
    // The corner and the size are halved separately so that rounding cannot widen the rectangle:
    // Bayer columns 11 to 20 become 5 to 9, five pixels for ten.
    const int32_t left = r.left() / 2;
    const int32_t top = r.top() / 2;
    const QRect gray(QPoint(left, top), QPoint(left + (r.right() - r.left() + 1) / 2 - 1,
                                               top + (r.bottom() - r.top() + 1) / 2 - 1));
    const Window w = PreviewWindow(g);
    return GrayPreviewToCamera(g, RectInWindow(w.width / 2, w.height / 2, gray));
}
} // namespace

// Update uses this to decide whether a mask has to move, so a new field that affects placement
// must be compared here too. The scale is compared exactly.
bool ApertureGeometry::operator==(const ApertureGeometry& other) const
{
    return m_PreviewBorders == other.m_PreviewBorders && m_GrayViewingWindow == other.m_GrayViewingWindow &&
           m_RawWidth == other.m_RawWidth && m_GrayWidth == other.m_GrayWidth &&
           m_PixelsPer_mm == other.m_PixelsPer_mm;
}

void Aperture::SetGeometry(const ApertureGeometry& geometry)
{
    std::lock_guard<std::mutex> lock(g_GeometryLock);
    g_Geometry = geometry;
}

ApertureGeometry Aperture::GetGeometry()
{
    std::lock_guard<std::mutex> lock(g_GeometryLock);
    return g_Geometry;
}

Aperture::Aperture()
{
    SetApertureType(eAperture12);
}

Aperture::Aperture(eAperture kind)
{
    SetApertureType(kind);
}

Aperture::Aperture(double diameter)
{
    Init(diameter, PreviewCentre(GetGeometry()));
}

Aperture::Aperture(double diameter, int32_t x, int32_t y)
{
    Init(diameter, QPoint(x, y));
}

Aperture::Aperture(double diameter, QPoint centre)
{
    Init(diameter, centre);
}

Aperture::Aperture(QRect rect)
{
    Init(rect);
}

// A mask description carries no pixels, so nothing is built for it. For circles the label is
// worked out again from the diameter rather than copied.
Aperture::Aperture(const ApertureInfo& info)
{
    if (info.m_ApertureType == eApertureRect)
        Init(info.m_Rect);
    else if (info.m_ApertureType != eApertureMask)
        Init(info.m_Diameter, info.m_Coord);
}

Aperture::Aperture(const QByteArray& mask)
{
    SetROI_BayerMask(mask);
}

// The diameter alone sets the label: 12.0 gives eAperture12, other values, 6.0 included, give
// eApertureCustomCircle. Working on a copy leaves the members untouched if Build throws.
void Aperture::Init(double diameter, QPoint centre)
{
    ApertureInfo info = m_apertureInfo;
    info.m_Diameter = diameter;
    info.m_Coord = centre;
    info.m_ApertureType = diameter == 12.0 ? eAperture12 : eApertureCustomCircle;
    Build(GetGeometry(), info);
}

// Diameter and centre stay stored, so a later SetDiameter or SetCoordinates turns the rectangle
// back into a circle from them.
void Aperture::SetRect(QRect rect)
{
    ApertureInfo info = m_apertureInfo;
    info.m_Rect = rect;
    info.m_ApertureType = eApertureRect;
    Build(GetGeometry(), info);
}

void Aperture::SetDiameter(double diameter)
{
    const ApertureGeometry g = GetGeometry();
    ApertureInfo info = m_apertureInfo;
    // A plate label needs the exact preview centre: 6.0 there is eAperture6, but one pixel off it
    // is eApertureCustomCircle. Test and build use the same snapshot.
    info.m_ApertureType =
        info.m_Coord == PreviewCentre(g) ? GetApertureFromDiameter(diameter) : eApertureCustomCircle;
    info.m_Diameter = diameter;
    Build(g, info);
}

void Aperture::SetCoordinates(QPoint centre)
{
    const ApertureGeometry g = GetGeometry();
    ApertureInfo info = m_apertureInfo;
    info.m_Coord = centre;
    info.m_ApertureType =
        centre == PreviewCentre(g) ? GetApertureFromDiameter(info.m_Diameter) : eApertureCustomCircle;
    Build(g, info);
}

void Aperture::SetApertureType(eAperture kind)
{
    Init(GetDiameterOfAperture(kind), PreviewCentre(GetGeometry()));
    // Has to follow Init, which would overwrite the label with its own choice.
    m_apertureInfo.m_ApertureType = kind;
}

// Leaves the description alone, so for a circle or rectangle the next Update replaces these pixels
// with the described ones.
void Aperture::SetROI_Grayscale(const PixelsInROI_Grayscale_Vector& list)
{
    SetROI_Grayscale(GetGeometry(), list);
}

void Aperture::SetROI_Bayer(const PixelsInROI_Bayer_Vector& list)
{
    const ApertureGeometry g = GetGeometry();
    SetROI_Grayscale(g, GrayPreviewToCamera(g, BayerPreviewToGrayPreview(g, list)));
}

void Aperture::SetROI_BayerMask(const QByteArray& mask)
{
    const ApertureGeometry g = GetGeometry();
    // Decoded before anything is stored, because a wrong length throws here.
    const PixelsInROI_Bayer_Vector list = MaskToList(g, mask);
    SetROI_Grayscale(g, GrayPreviewToCamera(g, BayerPreviewToGrayPreview(g, list)));
    m_apertureInfo.m_ApertureType = eApertureMask;
}

void Aperture::Update()
{
    const ApertureGeometry g = GetGeometry();
    switch (m_apertureInfo.m_ApertureType)
    {
    case eApertureMask:
        // A mask has no description to rebuild from, so its own pixels are carried over. Even with
        // an unchanged geometry the derived lists and boxes are computed again.
        SetROI_Grayscale(g, g == m_BuiltFor ? m_ROI_Grayscale
                                            : FollowPreviewWindow(m_BuiltFor, g, m_ROI_Grayscale));
        break;
    default:
        // The stored centre is relative to the window and is not recentred when the size changes.
        // If a shrunken window no longer holds it, this throws and the old pixels remain.
        Build(g, m_apertureInfo);
        break;
    }
}

void Aperture::Build(const ApertureGeometry& g, const ApertureInfo& info)
{
    // The lists first: a centre outside the window leaves everything as it was.
    PixelsInROI_Grayscale_Vector list =
        info.m_ApertureType == eApertureRect ? RectList(g, info) : CircleList(g, info);
    // When called from Update, info refers to this same member, so it must not be altered before
    // this point.
    m_apertureInfo = info;
    SetROI_Grayscale(g, std::move(list));
}

QByteArray Aperture::GetROI_BayerMask() const
{
    // Positions are worked out with the current shared geometry, so after SetGeometry call Update
    // first.
    return CalculateROI_BayerMask(m_ROI_Bayer);
}

bool Aperture::IsWithin12mmBox() const
{
    // An aperture without pixels counts as inside.
    if (m_ROI_Grayscale.isEmpty())
        return true;
    if (m_BuiltFor.m_GrayWidth <= 0)
        return false;
    return std::all_of(m_ROI_Grayscale.cbegin(), m_ROI_Grayscale.cend(),
                       [&](int32_t i) {
                           // The indices were formed with the width of the last build, so that
                           // width has to split them, not the current one.
                           return m_12mmBoxGrayscale.contains(ConvertIndexToCoord(m_BuiltFor.m_GrayWidth, i));
                       });
}

void Aperture::SetROI_Grayscale(const ApertureGeometry& g, PixelsInROI_Grayscale_Vector list)
{
    m_BuiltFor = g;
    const int32_t gw = g.m_GrayWidth;
    if (gw <= 0)
    {
        // Without a grayscale frame no pixel has a place.
        m_ROI_Grayscale.clear();
        m_ROI_Bayer.clear();
        m_ROI_12mmBoxGrayscale.clear();
        m_ROI_MinEnclosingBoxGrayscale.clear();
        m_ROI_MinEnclosingBoxBayer.clear();
        m_12mmBoxGrayscale = m_MinEnclosingBoxGrayscale = m_MinEnclosingBoxBayer = QRect();
        return;
    }
    // Circles and rectangles arrive in order already.
    if (!std::is_sorted(list.cbegin(), list.cend()))
        std::sort(list.begin(), list.end());
    const Window w = PreviewWindow(g);
    // Must come before the move on the next line, which gives the list away.
    m_ROI_Bayer = ConvertGrayscaleROI_ToBayerROI(gw, list);
    m_ROI_Grayscale = std::move(list);
    // Spans the whole preview window whatever the aperture's shape: left 100 and width 640 give
    // grayscale columns 50 to 369.
    m_MinEnclosingBoxGrayscale = QRect(QPoint(w.left / 2, w.top / 2),
                                       QPoint(w.left / 2 + w.width / 2 - 1, w.top / 2 + w.height / 2 - 1));
    // Centred on the preview, not on the aperture. At 11.5 pixels per mm it is 139 pixels wide,
    // from -69 to +69, unless the window cuts it.
    m_12mmBoxGrayscale = MinEnclosingGrayscaleBox(g, GrayCircle(g, 12.0, PreviewGrayCentre(g)));
    m_ROI_12mmBoxGrayscale = ConvertGrayRect_ToGrayROI(gw, m_12mmBoxGrayscale);
    m_ROI_MinEnclosingBoxGrayscale = ConvertGrayRect_ToGrayROI(gw, m_MinEnclosingBoxGrayscale);
    m_MinEnclosingBoxBayer = ConvertGrayRect_ToBayerRect(m_MinEnclosingBoxGrayscale);
    // Built from the grayscale list filled two lines earlier, so that order matters.
    m_ROI_MinEnclosingBoxBayer = ConvertGrayscaleROI_ToBayerROI(gw, m_ROI_MinEnclosingBoxGrayscale);
}

// Custom circles, rectangles and masks have no plate size and fall back to 12 mm.
double Aperture::GetDiameterOfAperture(eAperture kind)
{
    switch (kind)
    {
    case eAperture6:
        return 6.0;
    case eAperture2:
        return 2.0;
    default:
        return 12.0;
    }
}

eAperture Aperture::GetApertureFromDiameter(double diameter)
{
    // Exact comparison: 6.01 is a custom circle.
    if (diameter == 12.0)
        return eAperture12;
    if (diameter == 6.0)
        return eAperture6;
    if (diameter == 2.0)
        return eAperture2;
    return eApertureCustomCircle;
}

// The centre is in grayscale pixels, whereas an aperture's own coordinates are Bayer pixels.
PixelsInROI_Grayscale_Vector Aperture::CalculateGrayscaleROI(double diameter, QPoint centre)
{
    return GrayCircle(GetGeometry(), diameter, centre);
}

PixelsInROI_Grayscale_Vector Aperture::CalculateGrayscaleROI(double diameter)
{
    const ApertureGeometry g = GetGeometry();
    return GrayCircle(g, diameter, PreviewGrayCentre(g));
}

PixelsInROI_Grayscale_Vector Aperture::CalculateGrayscaleROI(double diameter, int32_t x, int32_t y)
{
    return CalculateGrayscaleROI(diameter, QPoint(x, y));
}

PixelsInROI_Grayscale_Vector Aperture::CalculateGrayscaleROI(eAperture kind)
{
    // Without this test both kinds would get the 12 mm fallback circle.
    if (kind == eApertureRect || kind == eApertureMask)
        return PixelsInROI_Grayscale_Vector();
    return CalculateGrayscaleROI(GetDiameterOfAperture(kind));
}

PixelsInROI_Grayscale_Vector Aperture::CalculateGrayscaleROI(QRect rect)
{
    const ApertureGeometry g = GetGeometry();
    const Window w = PreviewWindow(g);
    // Takes grayscale pixels, while SetRect takes Bayer pixels and halves them.
    return GrayPreviewToCamera(g, RectInWindow(w.width / 2, w.height / 2, rect));
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(double diameter, QPoint centre)
{
    return BayerCircle(GetGeometry(), diameter, centre);
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(double diameter)
{
    const ApertureGeometry g = GetGeometry();
    // The centre lies within the window by construction, so the range check cannot fail.
    return BayerCircle(g, diameter, PreviewCentre(g));
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(double diameter, int32_t x, int32_t y)
{
    return CalculateBayerROI(diameter, QPoint(x, y));
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(eAperture kind)
{
    if (kind == eApertureRect || kind == eApertureMask)
        return PixelsInROI_Bayer_Vector();
    return CalculateBayerROI(GetDiameterOfAperture(kind));
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(QRect rect)
{
    const ApertureGeometry g = GetGeometry();
    const Window w = PreviewWindow(g);
    return BayerPreviewToCamera(g, RectInWindow(w.width, w.height, rect));
}

PixelsInROI_Bayer_Vector Aperture::CalculateBayerROI(const QByteArray& mask)
{
    // To turn this list back into a mask, first pass it through
    // ConvertBayerPreviewROI_ToCameraROI, since CalculateROI_BayerMask expects camera indices.
    return MaskToList(GetGeometry(), mask);
}

QByteArray Aperture::CalculateROI_BayerMask(const PixelsInROI_Bayer_Vector& list)
{
    return ListToMask(GetGeometry(), list);
}

PixelsInROI_Grayscale_Vector
Aperture::ConvertGrayscalePreviewROI_ToCameraROI(const PixelsInROI_Grayscale_Vector& list)
{
    return GrayPreviewToCamera(GetGeometry(), list);
}

PixelsInROI_Bayer_Vector Aperture::ConvertBayerPreviewROI_ToCameraROI(const PixelsInROI_Bayer_Vector& list)
{
    return BayerPreviewToCamera(GetGeometry(), list);
}

QRect Aperture::DetermineMinEnclosingGrayscaleBox(const PixelsInROI_Grayscale_Vector& list)
{
    // The list must have been built with the current grayscale width, or its indices split into
    // wrong coordinates.
    return MinEnclosingGrayscaleBox(GetGeometry(), list);
}
