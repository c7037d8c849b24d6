#pragma once

#include <QString>
#include <cstdint>

// One row of a keyword table: a command or settings word and the enumeration value it stands for.
struct StringLookupTableItem
{
    const char* item;
    const int32_t id;
};

// Text of the first row carrying the id; throws STATUS_BOOM_BAD_INDEX when none does.
QString GetStringFromList(int32_t id, const StringLookupTableItem* table, int32_t count);
// Id of the first row whose text matches the word without regard to case;
// throws STATUS_BOOM_BAD_INDEX when none does.
int32_t GetValueFromList(QString word, const StringLookupTableItem* table, int32_t count);

extern const StringLookupTableItem ICCE_Strings[16];
constexpr int32_t NUM_ICCE_STRINGS = 16;
extern const StringLookupTableItem SliderPositions[3];
constexpr int32_t NUM_SLIDERPOSITIONS = 3;
extern const StringLookupTableItem MeasurementModes[4];
constexpr int32_t NUM_MEASUREMENTMODES = 4;
extern const StringLookupTableItem FilterWheelStrings[36];
constexpr int32_t NUM_FILTERWHEELSTRINGS = 36;
extern const StringLookupTableItem VolumePathStrings[9];
constexpr int32_t NUM_VOLUMEPATHSTRINGS = 9;
extern const StringLookupTableItem VolumeStrings[9];
constexpr int32_t NUM_VOLUMESTRINGS = 9;
extern const StringLookupTableItem GeometryStrings[1];
constexpr int32_t NUM_GEOMETRYSTRINGS = 1;
extern const StringLookupTableItem PowerStrings[2];
constexpr int32_t NUM_POWERSTRINGS = 2;
extern const StringLookupTableItem OdometerStrings[7];
constexpr int32_t NUM_ODOMETERSTRINGS = 7;
extern const StringLookupTableItem TemperatureDeviceStrings[5];
constexpr int32_t NUM_TEMPERATUREDEVICESTRINGS = 5;
extern const StringLookupTableItem AdcChannelStrings[16];
constexpr int32_t NUM_ADCCHANNELSTRINGS = 16;
extern const StringLookupTableItem IllumChannelStrings[2];
constexpr int32_t NUM_ILLUMCHANNELSTRINGS = 2;
extern const StringLookupTableItem CameraROI_Strings[8];
constexpr int32_t NUM_CAMERAROI_STRINGS = 8;
extern const StringLookupTableItem HeaterStrings[5];
constexpr int32_t NUM_HEATERSTRINGS = 5;
extern const StringLookupTableItem CrudStrings[7];
constexpr int32_t NUM_CRUDSTRINGS = 7;
extern const StringLookupTableItem IlluminatorStrings[5];
constexpr int32_t NUM_ILLUMINATORSTRINGS = 5;
extern const StringLookupTableItem LedModeStrings[3];
constexpr int32_t NUM_LEDMODESTRINGS = 3;
extern const StringLookupTableItem LedStateStrings[8];
constexpr int32_t NUM_LEDSTATESTRINGS = 8;
extern const StringLookupTableItem LedStrings[1];
constexpr int32_t NUM_LEDSTRINGS = 1;
extern const StringLookupTableItem ButtonBehaviorStrings[4];
constexpr int32_t NUM_BUTTONBEHAVIORSTRINGS = 4;
extern const StringLookupTableItem ButtonStrings[1];
constexpr int32_t NUM_BUTTONSTRINGS = 1;
extern const StringLookupTableItem TriggerStrings[2];
constexpr int32_t NUM_TRIGGERSTRINGS = 2;
extern const StringLookupTableItem CalPlaqueStrings[3];
constexpr int32_t NUM_CALPLAQUESTRINGS = 3;
extern const StringLookupTableItem AccelerometerStrings[3];
constexpr int32_t NUM_ACCELEROMETERSTRINGS = 3;
extern const StringLookupTableItem AperturePlateStrings[6];
constexpr int32_t NUM_APERTUREPLATESTRINGS = 6;
// The options of MEAS GET and MEAS SET.
extern const StringLookupTableItem MeasOptions[18];
constexpr int32_t NUM_MEASOPTIONS = 18;
