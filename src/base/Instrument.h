#pragma once

// Instrument-wide enumerations and records shared by every subsystem.

#include <QVector>
#include <cstdint>

typedef QVector<double> DoubleVector;

enum eAccessLevel : int32_t
{
    eAccessLockout = -1,
    eAccessUser = 0,
    eAccessOEM = 1,
    eAccessFactory = 2,
    eAccessDeveloper = 3,
    NUM_ACCESS_LEVEL = 4,
};

enum eCommConnection : int32_t
{
    eCommConnectionTCP = 0,
    eCommConnectionUSB = 1,
    eCommConnectionGUI = 2,
    eCommConnectionUDP = 3,
    eCommConnectionDAST = 4,
};

enum eConnectionState : int32_t
{
    eConnectionStateUninitialized = 0,
    eConnectionStateDisconnected = 1,
    eConnectionStateConnected = 2,
    eConnectionStateUndefined = 3,
};

enum eFilterWheel : int32_t
{
    eFilterWheel400 = 0,
    eFilterWheel410,
    eFilterWheel420,
    eFilterWheel430,
    eFilterWheel440,
    eFilterWheel450,
    eFilterWheel460,
    eFilterWheel470,
    eFilterWheel480,
    eFilterWheel490,
    eFilterWheel500,
    eFilterWheel510,
    eFilterWheel520,
    eFilterWheel530,
    eFilterWheel540,
    eFilterWheel550,
    eFilterWheel560,
    eFilterWheel570,
    eFilterWheel580,
    eFilterWheel590,
    eFilterWheel600,
    eFilterWheel610,
    eFilterWheel620,
    eFilterWheel630,
    eFilterWheel640,
    eFilterWheel650,
    eFilterWheel660,
    eFilterWheel670,
    eFilterWheel680,
    eFilterWheel690,
    eFilterWheel700 = 30,
    eFilterWheelBIAS = 31,
    eFilterWheelOPEN = 32,
    eFilterWheelBLANK = 33,
    eFilterWheelDARKCURRENT = 34,
    eFilterWheelHOME = 35,
    NUM_FILTER_WHEEL_POSITIONS = 36,
};

// The three illuminators; the keyword tables add "all".
enum eIlluminator : int32_t
{
    eIlluminator1 = 0,
    eIlluminator2 = 1,
    eIlluminator3 = 2,
    NUM_ILLUMINATORS = 3,
    eIlluminatorAll = 4,
    ILLUMINATORS_FULL_TABLE = 5,
};

// The two channels of each illuminator's converter.
enum eIlluminatorChannel : int32_t
{
    eIllum_Channel_White = 0,
    eIllum_Channel_Blue = 1,
};
constexpr int32_t NUM_ILLUMINATOR_CHANNELS = 2;

// The usage counters, in their EEPROM order.
enum eODOMETER : int32_t
{
    ODOMETER_MEAS = 0,
    ODOMETER_CAL = 1,
    ODOMETER_WHEEL = 2,
    ODOMETER_ILLUM1 = 3,
    ODOMETER_ILLUM2 = 4,
    ODOMETER_ILLUM3 = 5,
    NUM_ODOMETERS = 6,
    eOdometerAll = 7,
    ODOMETERS_FULL_TABLE = 8,
};

enum ePowerMode : int32_t
{
    ePowerModeLow = 0,
    ePowerModeFull = 1,
};

enum eLED : int32_t
{
    eLED_Main = 0,
    NUM_LEDS = 1,
};

enum eLED_State : int32_t
{
    eLED_StateOff = 0,
    eLED_StateRed = 1,
    eLED_StateGreen = 2,
    eLED_StateBlue = 3,
    eLED_StateYellow = 4,
    eLED_StateMagenta = 5,
    eLED_StateCyan = 6,
    eLED_StateWhite = 7,
    NUM_LED_STATES = 8,
};

enum eLED_Mode : int32_t
{
    eLED_ModeSolid = 0,
    eLED_ModeBlinking = 1,
    eLED_ModePulsing = 2,
    NUM_LED_MODES = 3,
};

// The status-LED indication of a running operation.
struct LedBlinkInfo
{
    eLED_State state;
    eLED_Mode mode;
};

// The long operations, run one at a time on the operation thread.
enum OperationId : int32_t
{
    OP_MOTOR_LEARN = 0,
    OP_MOTOR_SEEK = 1,
    OP_MOTOR_HOME = 2,
    OP_CAMERA_CALIBRATE = 3,
    OP_POWER_GOTO = 4,
    OP_DIAGNOSTICS = 5,
    OP_ANALYTICS = 6,
    OP_SELFTEST = 7,
    OP_FACTORY_LEARN = 8,
    OP_MEAS = 9,
    OP_CAL_WHITE = 10,
    OP_CAL_SIDESENSOR = 11,
    OP_CAL_BLACK = 12,
    OP_CAL_PLAQUE = 13,
    OP_MEAS_RECALCULATE = 14,
    NUM_OPERATIONS = 15,
};

// The converter's inputs: 0 to 10 analog, 11 to 13 its test inputs, 14 its
// power-down command; "all" in the keyword tables.
enum eAdcChannel : int32_t
{
    ePower24 = 0,
    eGlossSensor = 1,
    eUnitTemp = 2,
    ePower3 = 3,
    ePower6 = 4,
    ePower12 = 5,
    eLed1Temp = 6,
    eLed2Temp = 7,
    eLed3Temp = 8,
    eUsbVbus = 9,
    eCamera = 10,
    eTest1 = 11,
    eTest2 = 12,
    eTest3 = 13,
    ePowerDown = 14,
    eAllChannels = 15,
    NUM_ADC_CHANNELS = 16,
};
constexpr int32_t NUM_ACTIVE_ADC_CHANNELS = 11;

// The three illuminator heaters; heater n warms illuminator n.
enum eHEATER : int32_t
{
    HEATER_1 = 0,
    HEATER_2 = 1,
    HEATER_3 = 2,
    NUM_HEATERS = 3,
    eHeaterAll = 4,
    HEATERS_FULL_TABLE = 5,
};

enum HeaterState : int32_t
{
    HEATER_POWERUP = 0,
    HEATER_DISABLED = 1,
    HEATER_FULL_POWER = 2,
    HEATER_HALF_POWER = 3,
    HEATER_STEADY = 4,
    HEATER_OVERHEATED = 5,
    HEATER_MANUAL_CTRL = 6,
};

// How a measurement was started. Both starts share the value 0 and the
// trigger table is searched with a count of 1, so every start is "COMMAND".
enum eTrigger : int32_t
{
    eTriggerCommand = 0,
    eTriggerButton = 0,
    NUM_TRIGGERS = 1,
};

// The mode asked for, and the one the results have (auto until decided).
enum eMeasurementMode : int32_t
{
    eMeasurementModeAuto = 0,
    eMeasurementModeSimple = 1,
    eMeasurementModeSmart = 2,
    eMeasurementModeDCE = 3,
    NUM_MEASUREMENT_MODES = 4,
};

// Where the sample-window slider stands.
enum eSliderPosition : int32_t
{
    eSliderPositionMeas = 0,
    eSliderPositionCal = 1,
    eSliderPositionOther = 2,
};

// One reflectance curve: a value per wavelength (nanometres), equally long.
struct Refls
{
    DoubleVector m_Refls;
    DoubleVector m_Wavelengths;
};
