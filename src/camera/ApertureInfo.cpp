#include "ApertureInfo.h"

#include "core/StringTables.h"

QString ApertureInfo::GetApertureName() const
{
    return GetStringFromList(m_ApertureType, AperturePlateStrings, NUM_APERTUREPLATESTRINGS);
}
