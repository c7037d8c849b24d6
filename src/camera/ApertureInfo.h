#pragma once

// The aperture kinds and the plain description of an aperture that travels
// between the aperture, its manager and the measurement. Positions are in
// the live preview window's Bayer pixels.

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

enum eAperture : int32_t
{
    eAperture12 = 0,
    eAperture6 = 1,
    eAperture2 = 2,
    eApertureCustomCircle = 3,
    eApertureRect = 4,
    eApertureMask = 5,
    NUM_APERTURES = 6,
};

class ApertureInfo
{
public:
    ApertureInfo() = default;

    double GetDiameter() const { return m_Diameter; }
    int32_t GetCoordinateX() const { return m_Coord.x(); }
    int32_t GetCoordinateY() const { return m_Coord.y(); }
    QPoint GetCoordinates() const { return m_Coord; }
    QRect GetRect() const { return m_Rect; }
    eAperture GetApertureType() const { return m_ApertureType; }
    // The kind's keyword; a kind outside the table throws STATUS_BOOM_BAD_INDEX.
    QString GetApertureName() const;

    double m_Diameter = 12.0; // millimetres
    QPoint m_Coord;           // circle centre
    QRect m_Rect;             // corners inclusive; null: (0, 0) to (-1, -1)
    eAperture m_ApertureType = eAperture12;
};
