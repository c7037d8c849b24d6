/*
 * Reads and sets the measuring aperture as a circle, a rectangle or a mask. SET checks the host's
 * shape against the 12 mm circle or box before handing it to ApertureManager, circles and
 * rectangles as queued updates and masks directly. GET has a queued update applied first and then
 * answers from one snapshot, so the type and the coordinates belong together. When the instrument
 * lies on its back, vertical positions from the host are mirrored about the preview centre before
 * they are queued.
 */
#include "CmdHandler_Aperture.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "base/StatusCodes.h"
#include "camera/ApertureManager.h"
#include "camera/PreviewManager.h"
#include "instrument/AccelerometerManager.h"

#include <algorithm>
#include <cmath>

namespace
{
// The measuring area: the 12 mm circle about the preview centre.
constexpr double MEASURING_DIAMETER_MM = 12.0;
// The smallest diameter SET accepts; the largest is the measuring area itself.
constexpr double MIN_DIAMETER_MM = 2.0;

// On its back the instrument shows the preview upside down against the
// camera: vertical positions are mirrored about the centre row.
bool OnItsBack()
{
    return AccelerometerManager::Instance()->GetAccelerometerData().m_Position == eAccelerometerPositionBack;
}

int32_t Mirrored(int32_t y, const QPoint& centre)
{
    // With the centre at row 240, row 200 becomes 280, and mirroring 280 gives 200 again, so one
    // function serves both directions.
    return 2 * centre.y() - y;
}

// The pixels of a 1 mm circle: the smallest rectangle a host may ask for.
int32_t MinRectangularPixels(double pixelsPerMm)
{
    const double radius = 0.5 * pixelsPerMm;
    // The area is cut to whole pixels: at 20 pixels per mm the radius is 10 and 314.16 becomes
    // 314.
    return static_cast<int32_t>(M_PI * radius * radius);
}

void AppendBox(SCP& packet, const QRect& box, int32_t scale)
{
    packet.AppendArgInt(box.left() * scale);
    packet.AppendArgInt(box.top() * scale);
    // QRect's right and bottom are the last pixels inside, hence the + 1. A box from 10 to 19 at
    // scale 2 answers left 20 and width 20.
    packet.AppendArgInt((box.right() - box.left() + 1) * scale);
    packet.AppendArgInt((box.bottom() - box.top() + 1) * scale);
}

// A plate answers its diameter, a custom circle its centre too.
void AppendCircle(SCP& packet, const ApertureInfo& info)
{
    packet.AppendArgDouble(info.m_Diameter, 4);
    if (info.m_ApertureType != eApertureCustomCircle)
        return;
    const QPoint centre = PreviewManager::Instance()->GetPreviewImageCenterpoint();
    packet.AppendArgInt(info.m_Coord.x());
    // The centre is stored in camera rows, so it is mirrored back to what the host sees.
    packet.AppendArgInt(OnItsBack() ? Mirrored(info.m_Coord.y(), centre) : info.m_Coord.y());
}

bool IsCircle(eAperture kind)
{
    // Plates and custom circles both count as circles, and so would any kind added later unless it
    // is excluded here.
    return kind != eApertureRect && kind != eApertureMask;
}

void SetDiameter(SCP& packet, ApertureManager* manager)
{
    const double diameter = packet.NextArgDouble();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(diameter >= MIN_DIAMETER_MM && diameter <= MEASURING_DIAMETER_MM))
        throw STATUS_APERTURE_SETTINGS_INVALID;
    PreviewManager* preview = PreviewManager::Instance();
    const QPoint centre = preview->GetPreviewImageCenterpoint();
    // A diameter alone means a circle about the preview centre; otherwise exactly x and y must
    // follow.
    if (packet.NumArgsRemaining() == 0)
    {
        manager->QueueApertureUpdate(diameter, centre);
        return;
    }
    if (packet.NumArgsRemaining() != 2)
        throw STATUS_BAD_CMD_ARG;
    const int32_t x = packet.NextArgInt();
    const int32_t y = packet.NextArgInt();
    // Pixels per millimetre: the radii in the check below are turned into pixels to match the
    // coordinates.
    const double p = preview->GetPixelsPer_mm();
    // Mirroring keeps the distance to the centre, so the host's y is checked.
    if (!CheckIsCircleWithinCircle(centre.x(), centre.y(), 0.5 * MEASURING_DIAMETER_MM * p, x, y,
                                   0.5 * diameter * p))
        throw STATUS_APERTURE_SETTINGS_INVALID;
    manager->QueueApertureUpdate(diameter, QPoint(x, OnItsBack() ? Mirrored(y, centre) : y));
}

void SetRectangle(SCP& packet, ApertureManager* manager)
{
    const int32_t left = packet.NextArgInt();
    const int32_t top = packet.NextArgInt();
    const int32_t width = packet.NextArgInt();
    const int32_t height = packet.NextArgInt();
    packet.RefuseLeftovers();
    PreviewManager* preview = PreviewManager::Instance();
    const QPoint centre = preview->GetPreviewImageCenterpoint();
    const double p = preview->GetPixelsPer_mm();
    // A rectangle inside the 12 mm area is far smaller than these bounds, so
    // nothing below overflows once they hold.
    const int32_t limit = 1 << 20;
    if (width < 1 || height < 1 || width > limit || height > limit || std::abs(left) > limit ||
        std::abs(top) > limit)
        throw STATUS_APERTURE_SETTINGS_INVALID;
    // The corners are inclusive: left 10 and width 5 give right 14.
    QRect rect(QPoint(left, top), QPoint(left + width - 1, top + height - 1));
    // Both edges mirrored: the same rows of the camera as the host saw them.
    if (OnItsBack())
        rect = QRect(QPoint(rect.left(), Mirrored(rect.bottom(), centre)),
                     QPoint(rect.right(), Mirrored(rect.top(), centre)));
    if (!CheckIsRectWithinCircle(centre.x(), centre.y(), 0.5 * MEASURING_DIAMETER_MM * p, rect))
        throw STATUS_APERTURE_SETTINGS_INVALID;
    // The product is taken in 64 bits, since two sides at the limit of 2^20 would give 2^40.
    if (MinRectangularPixels(p) > static_cast<int64_t>(width) * height)
        throw STATUS_APERTURE_SETTINGS_INVALID;
    manager->QueueApertureUpdate(rect);
}

void SetMask(SCP& packet, ApertureManager* manager)
{
    packet.RefuseLeftovers();
    ApertureManager::RefreshGeometry();
    // The mask comes from the packet's binary part, not from its arguments.
    const Aperture aperture(packet.GetBinary());
    // The measurement looks no further than the 12 mm box.
    if (!aperture.IsWithin12mmBox())
        throw STATUS_APERTURE_SETTINGS_INVALID;
    manager->SetAperture(aperture);
}
} // namespace

bool CheckIsCircleWithinCircle(double cx, double cy, double R, double x, double y, double r)
{
    // Touching from inside still counts as within: an offset of (24, 32) is a distance of 40, and
    // with r = 20 it just fits R = 60.
    return std::hypot(x - cx, y - cy) + r <= R;
}

bool CheckIsRectWithinCircle(double cx, double cy, double R, const QRect& rect)
{
    // The farther edge on each axis gives the farthest corner. With the centre at 100, edges at 70
    // and 120 give 30. Fractions are dropped, so 30.7 counts as 30.
    const double dx = std::trunc(std::max(cx - rect.left(), rect.right() - cx));
    const double dy = std::trunc(std::max(cy - rect.top(), rect.bottom() - cy));
    return R * R >= dx * dx + dy * dy;
}

void RegisterApertureCommands()
{
    CommandTable::Add(11, {"APERTURE", "GET", CmdHandler_ApertureGet, eAccessUser, false});
    CommandTable::Add(12, {"APERTURE", "SET", CmdHandler_ApertureSet, eAccessUser, false});
}

SCP CmdHandler_ApertureGet(SCP packet)
{
    // A missing word means CURRENT, which also names the type; the words for one shape answer its
    // values alone.
    const QString word = packet.NextArgString(QStringLiteral("CURRENT")).toUpper();
    packet.Respond(STATUS_OK, true);
    ApertureManager* manager = ApertureManager::Instance();
    // A queued update refused during an operation answers that status.
    manager->UpdateApertureIfDirty();
    const Aperture aperture = manager->GetApertureSnapshot();
    const ApertureInfo info = aperture.GetApertureInfo();
    const eAperture kind = info.m_ApertureType;

    if (word == QLatin1String("CURRENT"))
    {
        if (kind == eApertureRect)
        {
            packet.AppendArgString(QStringLiteral("RECTANGLE"));
            AppendBox(packet, info.m_Rect, 1);
        }
        else if (kind == eApertureMask)
        {
            packet.AppendArgString(QStringLiteral("MASK"));
            packet.SetBinary(aperture.GetROI_BayerMask());
        }
        else
        {
            packet.AppendArgString(QStringLiteral("DIAMETER"));
            AppendCircle(packet, info);
        }
    }
    else if (word == QLatin1String("DIAMETER"))
    {
        if (!IsCircle(kind))
            throw STATUS_APERTURE_WRONG_TYPE;
        AppendCircle(packet, info);
    }
    else if (word == QLatin1String("RECTANGLE"))
    {
        if (kind != eApertureRect)
            throw STATUS_APERTURE_WRONG_TYPE;
        AppendBox(packet, info.m_Rect, 1);
    }
    else if (word == QLatin1String("MASK"))
    {
        // Answered for every aperture type, unlike DIAMETER and RECTANGLE, which need a matching
        // one.
        packet.SetBinary(aperture.GetROI_BayerMask());
    }
    else if (word == QLatin1String("12MMBOXGRAYSCALE") || word == QLatin1String("12MMBOXBAYER"))
    {
        // Failing the access check gives the same status as an unknown word.
        Access::VerifyAccess(eAccessDeveloper, STATUS_BAD_CMD_ARG);
        // The Bayer box is the grayscale box with position and size doubled.
        AppendBox(packet, aperture.Get12mmBoxGrayscale(), word == QLatin1String("12MMBOXBAYER") ? 2 : 1);
    }
    else if (word == QLatin1String("MINRECTANGULARPIXELS"))
    {
        // The same limit SetRectangle checks, so a host can ask for it beforehand.
        packet.AppendArgInt(MinRectangularPixels(PreviewManager::Instance()->GetPixelsPer_mm()));
    }
    else
    {
        throw STATUS_BAD_CMD_ARG;
    }
    return packet;
}

SCP CmdHandler_ApertureSet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    ApertureManager* manager = ApertureManager::Instance();
    if (word == QLatin1String("DIAMETER"))
        SetDiameter(packet, manager);
    else if (word == QLatin1String("RECTANGLE"))
        SetRectangle(packet, manager);
    else if (word == QLatin1String("MASK"))
        SetMask(packet, manager);
    else
        throw STATUS_BAD_CMD_ARG;
    // The helpers throw on refusal, so OK is set only after the manager has taken the new
    // aperture.
    packet.Respond(STATUS_OK, true);
    return packet;
}
