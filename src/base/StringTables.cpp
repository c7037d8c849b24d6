/*
 * Holds the keyword tables that translate between words and numbers, and the two linear searches
 * that read them. A caller passes a table together with its NUM_ constant from the header;
 * GetValueFromList turns a word into an id and GetStringFromList turns an id back into a word.
 * Both compare the stored id or text and never use an id as an array index, so rows may stand in
 * any order and ids may have gaps. When rows share an id, their order decides which word comes
 * back.
 */
#include "StringTables.h"

#include "StatusCodes.h"

const StringLookupTableItem ICCE_Strings[16] = {
    {"ICCE_DELTAHFACTOR", 0},
    {"ICCE_BTHRESHFACTOR", 1},
    {"ICCE_DHTHRESH", 2},
    {"ICCE_FILTERPCT", 3},
    {"ICCE_FILTERRADIUS", 4},
    {"ICCE_FILTERCMINRADIUS", 5},
    {"ICCE_LOWPCT", 6},
    {"ICCE_HIPCT", 7},
    {"ICCE_MINHEIGHTDIVISORDEFAULT", 8},
    {"ICCE_MINDISTDEFAULT", 9},
    {"ICCE_MONOCHROMEHISTMINDIST", 10},
    {"ICCE_MONOCHROMERGBUINT8DIVISOR", 11},
    {"ICCE_MONOCHROMERGBUINT16DIVISOR", 12},
    {"ICCE_FILTERCMINUPPERRADIUS", 13},
    {"ICCE_UNIFORMITYEXPONENT", 14},
    {"ICCE_MINPIXELFRACTION", 15},
};

const StringLookupTableItem SliderPositions[3] = {
    {"MEAS", 0},
    {"CAL", 1},
    {"OTHER", 2},
};

const StringLookupTableItem MeasurementModes[4] = {
    {"AUTO", 0},
    {"SIMPLE", 1},
    {"SMART", 2},
    {"DCE", 3},
};

// The numeric words follow (number - 400) / 10, so "550" has id 15 and "700" has id 30. The named
// positions continue from 31, but BIAS, which has id 31, is listed after OPEN and BLANK, so row
// position and id differ there.
const StringLookupTableItem FilterWheelStrings[36] = {
    {"400", 0},  {"410", 1},   {"420", 2},    {"430", 3},   {"440", 4},          {"450", 5},
    {"460", 6},  {"470", 7},   {"480", 8},    {"490", 9},   {"500", 10},         {"510", 11},
    {"520", 12}, {"530", 13},  {"540", 14},   {"550", 15},  {"560", 16},         {"570", 17},
    {"580", 18}, {"590", 19},  {"600", 20},   {"610", 21},  {"620", 22},         {"630", 23},
    {"640", 24}, {"650", 25},  {"660", 26},   {"670", 27},  {"680", 28},         {"690", 29},
    {"700", 30}, {"OPEN", 32}, {"BLANK", 33}, {"BIAS", 31}, {"DARKCURRENT", 34}, {"HOME", 35},
};

// Ids run parallel to those of VolumeStrings, so one id gives both the path and the short name: 5
// is "/opt/zel/backup" here and "backup" there. A change to one table needs the same change in the
// other.
const StringLookupTableItem VolumePathStrings[9] = {
    {"/opt/zel/user", 0},        {"/opt/zel/factory", 1},   {"/opt/zel/fingerprint", 2},
    {"/opt/zel/dev", 3},         {"/opt/zel/version", 4},   {"/opt/zel/backup", 5},
    {"/opt/zel/diagnostics", 6}, {"/opt/zel/analytics", 7}, {"/opt/zel/selftest", 8},
};

const StringLookupTableItem VolumeStrings[9] = {
    {"user", 0},   {"factory", 1},     {"fingerprint", 2}, {"dev", 3},      {"version", 4},
    {"backup", 5}, {"diagnostics", 6}, {"analytics", 7},   {"selftest", 8},
};

const StringLookupTableItem GeometryStrings[1] = {
    {"TYPE", 0},
};

const StringLookupTableItem PowerStrings[2] = {
    {"LOWPOWER", 0},
    {"FULLPOWER", 1},
};

// No row has id 6, since ALL is 7. Looking up 6 throws, so a loop over ids 0 to 7 can't pass each
// one to GetStringFromList.
const StringLookupTableItem OdometerStrings[7] = {
    {"MEASUREMENTS", 0}, {"CALIBRATIONS", 1}, {"FILTERWHEEL", 2}, {"ILLUM1", 3},
    {"ILLUM2", 4},       {"ILLUM3", 5},       {"ALL", 7},
};

// The ids are those of the matching rows in AdcChannelStrings: INSTRUMENT has the 2 of UNITTEMP,
// LED1 to LED3 have the 6 to 8 of LED1TEMP to LED3TEMP, and ALL is 15 in both. Keep them in step.
const StringLookupTableItem TemperatureDeviceStrings[5] = {
    {"INSTRUMENT", 2}, {"LED1", 6}, {"LED2", 7}, {"LED3", 8}, {"ALL", 15},
};

const StringLookupTableItem AdcChannelStrings[16] = {
    {"POWER24", 0},  {"GLOSSSENSOR", 1}, {"UNITTEMP", 2},   {"POWER3", 3},  {"POWER6", 4},  {"POWER12", 5},
    {"LED1TEMP", 6}, {"LED2TEMP", 7},    {"LED3TEMP", 8},   {"USBVBUS", 9}, {"CAMERA", 10}, {"TEST1", 11},
    {"TEST2", 12},   {"TEST3", 13},      {"POWERDOWN", 14}, {"ALL", 15},
};

const StringLookupTableItem IllumChannelStrings[2] = {
    {"WHITE", 0},
    {"BLUE", 1},
};

const StringLookupTableItem CameraROI_Strings[8] = {
    {"CAMERA", 0},       {"FOVSSLEFT", 1},     {"FOVSSRIGHT", 2}, {"VIEWINGWINDOW", 3},
    {"CALPOSWINDOW", 4}, {"MEASPOSWINDOW", 5}, {"CALPOSHOLE", 6}, {"MEASPOSHOLE", 7},
};

// Two words share id 4, so either is accepted as input, but the reverse lookup of 4 stops at the
// first and yields "HEATERALL". IlluminatorStrings works the same way with "ILLUMALL".
const StringLookupTableItem HeaterStrings[5] = {
    {"HEATER1", 0}, {"HEATER2", 1}, {"HEATER3", 2}, {"HEATERALL", 4}, {"ALL", 4},
};

const StringLookupTableItem CrudStrings[7] = {
    {"CRUDCALWHITEL", 0}, {"CRUDCALWHITER", 1}, {"CRUDCALWHITEC", 2}, {"CRUDCALWHITELR", 3},
    {"CRUDCALSSL", 4},    {"CRUDCALSSR", 5},    {"CRUDCALSSLR", 6},
};

const StringLookupTableItem IlluminatorStrings[5] = {
    {"ILLUM1", 0}, {"ILLUM2", 1}, {"ILLUM3", 2}, {"ILLUMALL", 4}, {"ALL", 4},
};

const StringLookupTableItem LedModeStrings[3] = {
    {"SOLID", 0},
    {"BLINKING", 1},
    {"PULSING", 2},
};

const StringLookupTableItem LedStateStrings[8] = {
    {"OFF", 0},    {"RED", 1},     {"GREEN", 2}, {"BLUE", 3},
    {"YELLOW", 4}, {"MAGENTA", 5}, {"CYAN", 6},  {"WHITE", 7},
};

const StringLookupTableItem LedStrings[1] = {
    {"MAIN", 0},
};

const StringLookupTableItem ButtonBehaviorStrings[4] = {
    {"NOOP", 0},
    {"MEASUREAUTO", 1},
    {"MEASURESIMPLE", 2},
    {"MESSAGE", 3},
};

const StringLookupTableItem ButtonStrings[1] = {
    {"MEASURE", 0},
};

const StringLookupTableItem TriggerStrings[2] = {
    {"COMMAND", 0},
    {"BUTTON", 0},
};

const StringLookupTableItem CalPlaqueStrings[3] = {
    {"WHITE", 0},
    {"TRAP", 1},
    {"GREEN", 2},
};

const StringLookupTableItem AccelerometerStrings[3] = {
    {"NORMAL", 0},
    {"BACK", 1},
    {"OTHER", 2},
};

// The numeric words run against their ids: "12" is 0, "6" is 1 and "2" is 2. These words are text
// to be matched, so parsing one as a number does not give its id.
const StringLookupTableItem AperturePlateStrings[6] = {
    {"2", 2}, {"6", 1}, {"12", 0}, {"CUSTOMCIRCLE", 3}, {"RECTANGLE", 4}, {"MASK", 5},
};

const StringLookupTableItem MeasOptions[18] = {
    {"NUMBEROFFRAMES", 0}, {"RAWIMAGE", 1}, {"FRAMEDATA", 2}, {"RAWFRAME", 3},    {"EXPOSURE", 4},
    {"REFLS", 5},          {"DCE", 6},      {"SIMPLE", 7},    {"SMART", 8},       {"MODE", 9},
    {"SLIDER", 10},        {"WAVELENGTHS", 11}, {"TRIGGER", 12}, {"TEMP", 13},    {"APERTURE", 14},
    {"PIXELMASK", 15},     {"GLOSS", 16},   {"LABIMAGE", 17},
};

// The count must not exceed the table's real length, because the loop has no other end and a
// search without a match would read past the last row.
QString GetStringFromList(int32_t id, const StringLookupTableItem* table, int32_t count)
{
    if (table == nullptr || count < 1)
        throw STATUS_BOOM_BAD_INDEX;
    for (int32_t i = 0; i < count; ++i)
    {
        if (table[i].id == id)
            return QString::fromLatin1(table[i].item);
    }
    throw STATUS_BOOM_BAD_INDEX;
}

// No row is matched by a partial or padded word: "open" finds OPEN and returns 32 from
// FilterWheelStrings, while " open" throws.
int32_t GetValueFromList(QString word, const StringLookupTableItem* table, int32_t count)
{
    if (table == nullptr || count < 1)
        throw STATUS_BOOM_BAD_INDEX;
    // Both sides are upper-cased because some tables, such as VolumeStrings, hold lower-case text;
    // folding only the input would make those rows unreachable.
    const QString wanted = word.toUpper();
    for (int32_t i = 0; i < count; ++i)
    {
        if (QString::fromLatin1(table[i].item).toUpper() == wanted)
            return table[i].id;
    }
    throw STATUS_BOOM_BAD_INDEX;
}
