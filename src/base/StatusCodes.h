/*
 * Gives operations one shared vocabulary of one-byte results and declares the functions that turn
 * such a byte into text and back. Failing code throws one of these constants, and reporting code
 * can pass the byte to StatusCodeToString for its number or to StatusCodeToNameString for its
 * name, which comes from statusDefs. StringToStatusCode goes the other way but reads numbers only,
 * so the text "STATUS_OK" comes back as 0xFF. A new constant therefore needs a row in the table as
 * well, or its byte prints as undefined.
 */
#pragma once

#include <QString>
#include <cstdint>

// One-byte status of every operation. Thrown by value as the one exception
// type for a status, and sent as the status byte of every response.
typedef uint8_t STATUS_T;

// The type is unsigned, so no status is below zero and a test such as status < 0 never holds. A
// comparison with a plain -1 fails even for 0xFF, because the byte is promoted to the int 255;
// compare with the named constants instead.
constexpr STATUS_T STATUS_OK = static_cast<STATUS_T>(0);                               // 0x00
// The cast gives the constant the exact type STATUS_T. Exception handlers match by type without
// integer conversion, so a thrown plain int 1 would pass by a catch (STATUS_T) handler.
constexpr STATUS_T STATUS_BAD_CMD = static_cast<STATUS_T>(1);                          // 0x01
constexpr STATUS_T STATUS_BAD_CMD_ARG = static_cast<STATUS_T>(2);                      // 0x02
constexpr STATUS_T STATUS_BAD_CMD_FORMAT = static_cast<STATUS_T>(3);                   // 0x03
constexpr STATUS_T STATUS_OP_TIMEOUT = static_cast<STATUS_T>(4);                       // 0x04
constexpr STATUS_T STATUS_OP_PENDING = static_cast<STATUS_T>(5);                       // 0x05
constexpr STATUS_T STATUS_OP_WRONG_MODE = static_cast<STATUS_T>(6);                    // 0x06
constexpr STATUS_T STATUS_OP_NONE_YET = static_cast<STATUS_T>(7);                      // 0x07
constexpr STATUS_T STATUS_OP_WRONG_OPERATION = static_cast<STATUS_T>(8);               // 0x08
constexpr STATUS_T STATUS_OP_INVALID_OPERATION = static_cast<STATUS_T>(9);             // 0x09
constexpr STATUS_T STATUS_OP_SECURITY_FAIL = static_cast<STATUS_T>(10);                // 0x0A
// 16 and 17 stand before 11 to 15, so declaration order is not numeric order. The byte can't serve
// as an index into the name table, nor can the table be searched by halving: row 16, counted from
// 0, is STATUS_SCP_INVALID_STOP_BYTE, whose byte is 14.
constexpr STATUS_T STATUS_OP_ABORTED = static_cast<STATUS_T>(16);                      // 0x10
constexpr STATUS_T STATUS_OP_IN_PROGRESS = static_cast<STATUS_T>(17);                  // 0x11
constexpr STATUS_T STATUS_SCP_PACKET_TOO_BIG = static_cast<STATUS_T>(11);              // 0x0B
constexpr STATUS_T STATUS_SCP_PACKET_TOO_SMALL = static_cast<STATUS_T>(12);            // 0x0C
constexpr STATUS_T STATUS_SCP_INVALID_START_BYTE = static_cast<STATUS_T>(13);          // 0x0D
constexpr STATUS_T STATUS_SCP_INVALID_STOP_BYTE = static_cast<STATUS_T>(14);           // 0x0E
constexpr STATUS_T STATUS_SCP_INVALID_PAYLOAD_LEN = static_cast<STATUS_T>(15);         // 0x0F
// The numbering has gaps: 18, 19 and 21 to 23 belong to no constant. Code that walks the byte
// range must expect such values; 18, for example, is named "UNDEFINED_0x12".
constexpr STATUS_T STATUS_SCP_BCP_ERROR = static_cast<STATUS_T>(20);                   // 0x14
constexpr STATUS_T STATUS_PARAM_BAD_NAME = static_cast<STATUS_T>(24);                  // 0x18
constexpr STATUS_T STATUS_PARAM_BAD_FILE = static_cast<STATUS_T>(25);                  // 0x19
constexpr STATUS_T STATUS_PARAM_BAD_RANGE = static_cast<STATUS_T>(26);                 // 0x1A
constexpr STATUS_T STATUS_PARAM_BAD_KEY = static_cast<STATUS_T>(27);                   // 0x1B
constexpr STATUS_T STATUS_TCP_WRITE_ERROR = static_cast<STATUS_T>(32);                 // 0x20
constexpr STATUS_T STATUS_USB_ERROR = static_cast<STATUS_T>(48);                       // 0x30
constexpr STATUS_T STATUS_USB_WRITE_ERROR = static_cast<STATUS_T>(49);                 // 0x31
// 64 to 98 are taken without a gap, so a new code can't be put between two neighbours here without
// renumbering, which would change the byte that receivers of a response see.
constexpr STATUS_T STATUS_GPIO_OPEN_FILE_ERROR = static_cast<STATUS_T>(64);            // 0x40
constexpr STATUS_T STATUS_I2C_OPEN_FILE_ERROR = static_cast<STATUS_T>(65);             // 0x41
constexpr STATUS_T STATUS_I2C_IOCTL_ERROR = static_cast<STATUS_T>(66);                 // 0x42
constexpr STATUS_T STATUS_I2C_READ_ERROR = static_cast<STATUS_T>(67);                  // 0x43
constexpr STATUS_T STATUS_I2C_WRITE_ERROR = static_cast<STATUS_T>(68);                 // 0x44
constexpr STATUS_T STATUS_SPI_OPEN_FILE_ERROR = static_cast<STATUS_T>(69);             // 0x45
constexpr STATUS_T STATUS_SPI_IOCTL_ERROR = static_cast<STATUS_T>(70);                 // 0x46
constexpr STATUS_T STATUS_MOTOR_RETURN_HOME_ERROR = static_cast<STATUS_T>(71);         // 0x47
constexpr STATUS_T STATUS_ADC_ERROR = static_cast<STATUS_T>(72);                       // 0x48
constexpr STATUS_T STATUS_MOTOR_CONTROLLER_ERROR = static_cast<STATUS_T>(73);          // 0x49
constexpr STATUS_T STATUS_MOTOR_IN_USE = static_cast<STATUS_T>(74);                    // 0x4A
constexpr STATUS_T STATUS_EEPROM_ERROR = static_cast<STATUS_T>(75);                    // 0x4B
constexpr STATUS_T STATUS_KEYPAD_OPEN_FILE_ERROR = static_cast<STATUS_T>(76);          // 0x4C
constexpr STATUS_T STATUS_SLIDER_WRONG_POSITION = static_cast<STATUS_T>(77);           // 0x4D
constexpr STATUS_T STATUS_CAMERA_SETUP_ERROR = static_cast<STATUS_T>(78);              // 0x4E
constexpr STATUS_T STATUS_CAMERA_BAD_CAPTURE_ERROR = static_cast<STATUS_T>(79);        // 0x4F
constexpr STATUS_T STATUS_CAMERA_FPGA_SETUP_ERROR = static_cast<STATUS_T>(80);         // 0x50
constexpr STATUS_T STATUS_MOTOR_HOME_SENSOR_ERROR = static_cast<STATUS_T>(81);         // 0x51
constexpr STATUS_T STATUS_CAM_COLOR_NOT_CALIBRATED = static_cast<STATUS_T>(82);        // 0x52
constexpr STATUS_T STATUS_CAM_EXP_NOT_CALIBRATED = static_cast<STATUS_T>(83);          // 0x53
constexpr STATUS_T STATUS_CAM_CENTER_NOT_CALIBRATED = static_cast<STATUS_T>(84);       // 0x54
constexpr STATUS_T STATUS_CAM_PIXELS_NOT_CALIBRATED = static_cast<STATUS_T>(85);       // 0x55
constexpr STATUS_T STATUS_CAM_CAL_ERROR = static_cast<STATUS_T>(86);                   // 0x56
constexpr STATUS_T STATUS_CAM_CONTRAST_ERROR = static_cast<STATUS_T>(87);              // 0x57
constexpr STATUS_T STATUS_CAM_SIZING_ERROR = static_cast<STATUS_T>(88);                // 0x58
constexpr STATUS_T STATUS_MOTOR_FAILED_INITIALIZATION = static_cast<STATUS_T>(89);     // 0x59
constexpr STATUS_T STATUS_CAM_BUSY = static_cast<STATUS_T>(90);                        // 0x5A
constexpr STATUS_T STATUS_ILLUMINATOR_ERROR = static_cast<STATUS_T>(91);               // 0x5B
constexpr STATUS_T STATUS_CAM_GAIN_ERROR = static_cast<STATUS_T>(92);                  // 0x5C
constexpr STATUS_T STATUS_CAM_EXPOSURE_ERROR = static_cast<STATUS_T>(93);              // 0x5D
constexpr STATUS_T STATUS_ODOMETER_ERROR = static_cast<STATUS_T>(94);                  // 0x5E
constexpr STATUS_T STATUS_LOW_POWER_MODE = static_cast<STATUS_T>(95);                  // 0x5F
constexpr STATUS_T STATUS_BAD_INCOMING_DATA = static_cast<STATUS_T>(96);               // 0x60
constexpr STATUS_T STATUS_TEMP_OUT_OF_RANGE = static_cast<STATUS_T>(97);               // 0x61
constexpr STATUS_T STATUS_POWER_SUPPLY_FAILURE = static_cast<STATUS_T>(98);            // 0x62
// 99 and 100 are skipped before this value, and 106 to 129 are unused after the run that ends at
// 105.
constexpr STATUS_T STATUS_APERTURE_WRONG_TYPE = static_cast<STATUS_T>(101);            // 0x65
constexpr STATUS_T STATUS_ADVANCED_MEASURE_ERROR = static_cast<STATUS_T>(102);         // 0x66
constexpr STATUS_T STATUS_APERTURE_SETTINGS_INVALID = static_cast<STATUS_T>(103);      // 0x67
constexpr STATUS_T STATUS_MOVEMENT_WARNING = static_cast<STATUS_T>(104);               // 0x68
constexpr STATUS_T STATUS_MOVEMENT_ERROR = static_cast<STATUS_T>(105);                 // 0x69
// From here on the byte is written as a negative number, which the conversion to an unsigned byte
// wraps modulo 256: -126 becomes 256 - 126 = 130, or 0x82. A positive 130 would be the same code,
// so check a new value against both halves of the list by its hex form.
constexpr STATUS_T STATUS_CAL_FAILED = static_cast<STATUS_T>(-126);                    // 0x82
constexpr STATUS_T STATUS_CAL_NEEDS_BLACK = static_cast<STATUS_T>(-124);               // 0x84
constexpr STATUS_T STATUS_CAL_NEEDS_WHITE = static_cast<STATUS_T>(-123);               // 0x85
constexpr STATUS_T STATUS_CAL_NEEDS_BLACK_FACTORY = static_cast<STATUS_T>(-122);       // 0x86
constexpr STATUS_T STATUS_CAL_NEEDS_WHITE_FACTORY = static_cast<STATUS_T>(-121);       // 0x87
constexpr STATUS_T STATUS_CAL_NEEDS_SIDE_SENSOR = static_cast<STATUS_T>(-120);         // 0x88
constexpr STATUS_T STATUS_CAL_NEEDS_SIDE_SENSOR_FACTORY = static_cast<STATUS_T>(-119); // 0x89
constexpr STATUS_T STATUS_CAL_EXPIRED = static_cast<STATUS_T>(-113);                   // 0x8F
constexpr STATUS_T STATUS_FILE_READ_FAIL = static_cast<STATUS_T>(-80);                 // 0xB0
constexpr STATUS_T STATUS_FILE_WRITE_FAIL = static_cast<STATUS_T>(-79);                // 0xB1
constexpr STATUS_T STATUS_FILE_DEL_FAIL = static_cast<STATUS_T>(-78);                  // 0xB2
constexpr STATUS_T STATUS_FILE_SEQUENCE_ERROR = static_cast<STATUS_T>(-77);            // 0xB3
constexpr STATUS_T STATUS_FILE_PATH_INVALID = static_cast<STATUS_T>(-76);              // 0xB4
constexpr STATUS_T STATUS_VOLUME_DEL_FAIL = static_cast<STATUS_T>(-75);                // 0xB5
// -74, the byte 0xB6, is left out just before this value. A range test from 0xB0 to 0xBA would
// therefore let in one byte that has no constant.
constexpr STATUS_T STATUS_BAD_FILE_NAME = static_cast<STATUS_T>(-73);                  // 0xB7
constexpr STATUS_T STATUS_SYSTEM_ERROR = static_cast<STATUS_T>(-72);                   // 0xB8
constexpr STATUS_T STATUS_BAD_CAMERA_FILE = static_cast<STATUS_T>(-71);                // 0xB9
constexpr STATUS_T STATUS_BAD_CAMERA_FRAME = static_cast<STATUS_T>(-70);               // 0xBA
// A receiver that reads the response byte as signed sees -31 here and one that reads it as
// unsigned sees 225. Both are the bits 0xE1, so convert to STATUS_T before comparing.
constexpr STATUS_T STATUS_INSTRUMENT_SHAKE_ERROR = static_cast<STATUS_T>(-31);         // 0xE1
constexpr STATUS_T STATUS_SERNUM_INVALID = static_cast<STATUS_T>(-30);                 // 0xE2
constexpr STATUS_T STATUS_SERNUM_ALREADY_SET = static_cast<STATUS_T>(-29);             // 0xE3
constexpr STATUS_T STATUS_SERNUM_NOT_SET = static_cast<STATUS_T>(-28);                 // 0xE4
constexpr STATUS_T STATUS_FAILED_TEMPERATURE_MEAS = static_cast<STATUS_T>(-27);        // 0xE5
constexpr STATUS_T STATUS_HEATER_CONTROL_FAILURE = static_cast<STATUS_T>(-26);         // 0xE6
constexpr STATUS_T STATUS_ACCELEROMETER_INIT_ERROR = static_cast<STATUS_T>(-25);       // 0xE7
constexpr STATUS_T STATUS_ACCELEROMETER_READ_ERROR = static_cast<STATUS_T>(-24);       // 0xE8
constexpr STATUS_T STATUS_LED_CONTROL_FAILURE = static_cast<STATUS_T>(-23);            // 0xE9
constexpr STATUS_T STATUS_INVALID_FILTER_WHEEL = static_cast<STATUS_T>(-22);           // 0xEA
constexpr STATUS_T STATUS_INCORRECT_POWER_ADAPTOR = static_cast<STATUS_T>(-21);        // 0xEB
constexpr STATUS_T STATUS_INSTRUMENT_PLAQUE_DIRTY = static_cast<STATUS_T>(-20);        // 0xEC
// TaskThread reports this when a worker's build throws something other than a STATUS_T, or when
// its thread ends or never starts without a recorded failure. WorkerInstance also puts it in place
// of any STATUS_T thrown by Task::Instance(), so its callers don't see the first cause.
constexpr STATUS_T STATUS_FAILED_TO_INIT = static_cast<STATUS_T>(-16);                 // 0xF0
constexpr STATUS_T STATUS_CPP_EXCEPTION = static_cast<STATUS_T>(-15);                  // 0xF1
constexpr STATUS_T STATUS_BOOM_BAD_OPTION_MIX = static_cast<STATUS_T>(-5);             // 0xFB
constexpr STATUS_T STATUS_BOOM_DIV_BY_0 = static_cast<STATUS_T>(-4);                   // 0xFC
constexpr STATUS_T STATUS_BOOM_NULL_PTR = static_cast<STATUS_T>(-3);                   // 0xFD
// Both lookups in StringTables.cpp throw this for a null table, for a count below 1 and for a
// search without a match. A handler can't tell an unknown word from a bad call by the status
// alone.
constexpr STATUS_T STATUS_BOOM_BAD_INDEX = static_cast<STATUS_T>(-2);                  // 0xFE
// StringToStatusCode returns this same byte for text that is not a number, so "abc" and "0xFF"
// give equal results. A caller that needs the difference has to check the text itself.
constexpr STATUS_T STATUS_BOOM_OTHER = static_cast<STATUS_T>(-1);                      // 0xFF

// Pairs a byte with its printable name. The name is a bare pointer that the row does not own, so
// it must point to storage that outlives the table, such as a string literal. If two rows ever
// shared a byte, the later name would never be returned.
struct StatusDef
{
    STATUS_T status;
    const char* name;
};

// The name table, one row per constant, in declaration order.
extern const StatusDef statusDefs[];
// The array is declared without a length, so sizeof can't give its size to code that only includes
// this header. Loops need this count, and valid indexes run from 0 to NUM_STATUS_DEFS - 1.
extern const int32_t NUM_STATUS_DEFS;

// "0x" and two upper-case hex digits.
QString StatusCodeToString(STATUS_T status);
// Name of the first row holding the byte, or "UNDEFINED_0x" and two hex digits.
QString StatusCodeToNameString(STATUS_T status);
// C-base integer parse (0x hex, leading 0 octal), cut to a byte; 0xFF when not a number.
STATUS_T StringToStatusCode(QString text);
