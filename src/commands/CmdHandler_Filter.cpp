#include "CmdHandler_Filter.h"

#include "CommandTable.h"
#include "base/OperatorTask.h"
#include "base/StringTables.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"

#include <QMutexLocker>

namespace
{
// The kind words before the C-detection columns, in the store's family order.
const StringLookupTableItem FilterKindStrings[] = {
    {"CALEXPOSURE", eFactoryCalExposure},
    {"FLEXPROFILE", eFactoryFlexProfile},
    {"MEASEXPOSURE", eFactoryMeasExposure},
    {"LAMPOFFEXPOSURE", eFactoryLampOffExposure},
    {"LAMPSTABILIZATION", eFactoryLampStabilization},
    {"FOVSSCALSCALEMEAS", eFactoryFovssCalScaleMeas},
    {"FOVSSCALSCALEFACTORY", eFactoryFovssCalScaleFactory},
    {"CALWHITESCALE", eFactoryCalWhiteScale},
    {"MEASILLUMINTENSITYBLUE1", eFactoryIntensityBlue1},
    {"MEASILLUMINTENSITYBLUE2", eFactoryIntensityBlue2},
    {"MEASILLUMINTENSITYBLUE3", eFactoryIntensityBlue3},
    {"MEASILLUMINTENSITYWHITE1", eFactoryIntensityWhite1},
    {"MEASILLUMINTENSITYWHITE2", eFactoryIntensityWhite2},
    {"MEASILLUMINTENSITYWHITE3", eFactoryIntensityWhite3},
    {"CWL", eFactoryCWL},
    {"CRUDBCRA", eFactoryCrudBCRA},
};
constexpr int32_t NUM_FILTERS = eFilterWheel700 + 1;

// An unknown kind is a bad argument, not a bad index.
eFactoryValue Kind(const QString& word)
{
    for (const StringLookupTableItem& row : FilterKindStrings)
        if (word == QLatin1String(row.item))
            return static_cast<eFactoryValue>(row.id);
    for (const StringLookupTableItem& row : CrudStrings)
        if (word == QLatin1String(row.item))
            return static_cast<eFactoryValue>(eFactoryCrudFirst + row.id);
    throw STATUS_BAD_CMD_ARG;
}

// "ALL": the 31 filters, 690 nm too. A filter word its position; the other
// positions of the wheel select nothing. Another word is STATUS_BOOM_BAD_INDEX.
QVector<eFilterWheel> Positions(const QString& word, bool* all)
{
    QVector<eFilterWheel> positions;
    *all = word == QLatin1String("ALL");
    if (*all)
    {
        for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
            positions.append(static_cast<eFilterWheel>(p));
        return positions;
    }
    const int32_t position = GetValueFromList(word, FilterWheelStrings, NUM_FILTERWHEELSTRINGS);
    if (position <= eFilterWheel700)
        positions.append(static_cast<eFilterWheel>(position));
    return positions;
}
} // namespace

void RegisterFilterCommands()
{
    CommandTable::Add(129, {"FILTER", "GET", CmdHandler_FilterGet, eAccessFactory, false});
    CommandTable::Add(130, {"FILTER", "SET", CmdHandler_FilterSet, eAccessFactory, false});
}

SCP CmdHandler_FilterGet(SCP packet)
{
    const QString kind = packet.NextArgString().toUpper();
    bool all = false;
    const QVector<eFilterWheel> positions = Positions(packet.NextArgString().toUpper(), &all);
    packet.Respond(STATUS_OK, true);
    if (positions.isEmpty())
        return packet;
    const eFactoryValue value = Kind(kind);
    const FactoryDataManager* factory = FactoryDataManager::Instance();
    for (eFilterWheel position : positions)
        packet.AppendArgDouble(factory->GetValue(value, position), 4);
    return packet;
}

SCP CmdHandler_FilterSet(SCP packet)
{
    const QString kind = packet.NextArgString().toUpper();
    bool all = false;
    const QVector<eFilterWheel> positions = Positions(packet.NextArgString().toUpper(), &all);
    DoubleVector values;
    while (packet.NextArgIsDouble())
        values.append(packet.NextArgDouble());
    if ((values.size() != 1 && values.size() != NUM_FILTERS) || (all && values.size() != NUM_FILTERS))
        throw STATUS_BAD_CMD_ARG;
    // Everything is checked before anything changes: a refused command changes nothing.
    const eFactoryValue value = positions.isEmpty() ? eFactoryCalExposure : Kind(kind);
    packet.RefuseLeftovers();
    // The exposures, lamp settings and scales a running measurement or
    // calibration takes its frames and makes its result with; held from the
    // check to the end of the change (see ThrowIfCameraInUse).
    QMutexLocker lock(&cameraLock);
    OperatorTask::ThrowIfCameraInUse();
    // A single position given 31 values takes the first.
    values.resize(positions.size());
    if (!positions.isEmpty())
        FactoryDataManager::Instance()->SetValues(value, positions, values);
    packet.Respond(STATUS_OK, true);
    return packet;
}
