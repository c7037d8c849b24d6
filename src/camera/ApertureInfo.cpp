/*
 * Looks up the keyword of an aperture's kind in the shared string table.
 */
#include "ApertureInfo.h"

#include "base/StringTables.h"

QString ApertureInfo::GetApertureName() const
{
    return GetStringFromList(m_ApertureType, AperturePlateStrings, NUM_APERTUREPLATESTRINGS);
}
