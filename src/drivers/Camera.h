#pragma once

// The image sensor (MT9P006 or MT9M032) over I2C: finds the chip, writes its
// set-up, window, bin/skip, gains, offsets and exposure, fires the trigger
// for one frame and switches standby. No lock: the camera manager serialises
// its calls. Operations answer a negative errno on failure, as the device
// classes do; SetBinSkip throws a status.

#include "GPIO.h"
#include "I2C.h"
#include "Trigger.h"

#include <cstdint>
#include <memory>

constexpr uint32_t I2C_CAM_BUS = 1;
constexpr uint8_t I2C_ADDR_MT9P006 = 0x5D;
constexpr uint8_t I2C_ADDR_MT9M032 = 0x5C;
constexpr uint16_t MT9P006_ID = 0x1801;
constexpr uint16_t MT9M032_ID = 0x1402;
constexpr uint16_t MAX_IMAGE_WIDTH_MT9P006 = 2608;
constexpr uint16_t MAX_IMAGE_HEIGHT_MT9P006 = 1952;
constexpr uint16_t MAX_IMAGE_WIDTH_MT9M032 = 1472;
constexpr uint16_t MAX_IMAGE_HEIGHT_MT9M032 = 1096;
constexpr uint16_t DEFAULT_IMAGE_WIDTH_MT9P006 = 2608;
constexpr uint16_t DEFAULT_IMAGE_HEIGHT_MT9P006 = 1952;
constexpr uint16_t DEFAULT_IMAGE_WIDTH_MT9M032 = 1440;
constexpr uint16_t DEFAULT_IMAGE_HEIGHT_MT9M032 = 1080;
constexpr uint16_t BLACK_BOUNDARY_MT9P006_TOP = 50;
constexpr uint16_t BLACK_BOUNDARY_MT9P006_RIGHT = 10;
constexpr uint32_t SHUTTEROVERHEAD = 426;
constexpr uint32_t MINIMAL_H_BLANK = 900;
constexpr uint16_t DEFAULT_GAIN = 16;
constexpr uint16_t DEFAULT_OFFSET = 32;
constexpr uint8_t REGISTER_GAIN_GREEN1 = 0x2B;
constexpr uint8_t REGISTER_GAIN_BLUE = 0x2C;
constexpr uint8_t REGISTER_GAIN_RED = 0x2D;
constexpr uint8_t REGISTER_GAIN_GREEN2 = 0x2E;
constexpr uint8_t REGISTER_OFFSET_GREEN1 = 0x60;
constexpr uint8_t REGISTER_OFFSET_GREEN2 = 0x61;
constexpr uint8_t REGISTER_OFFSET_RED = 0x63;
constexpr uint8_t REGISTER_OFFSET_BLUE = 0x64;

class Camera
{
public:
    Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Again after a power cycle: the lines stay open, the bus is reopened.
    int Init();
    int ConfigureMT9P006();
    int ConfigureMT9M032();

    int GetRegister(uint8_t reg, uint16_t* value);
    // 10 ms after every write, whether or not it succeeded.
    int SetRegister(uint8_t reg, uint16_t value);
    int SetEnCamOSC(bool enabled);

    int SetBorders(uint16_t left, uint16_t top, uint16_t width, uint16_t height);
    int GetBorders(uint16_t* left, uint16_t* top, uint16_t* width, uint16_t* height);
    int GetMaxWidth(uint16_t* w);
    int GetMaxHeight(uint16_t* h);
    void SetBinSkip(uint8_t factor);
    int GetBinSkip(uint8_t* factor);
    int SetIntegrationRows(uint32_t rows);
    int GetIntegrationRows(uint32_t* rows);
    int Integrationtime2Rows(double t, uint32_t* rows);
    int Rows2Integrationtime(uint32_t rows, double* t);
    int ConvertDesiredIntegrationTimeToActual(double t, double* actual);
    int SetIntegrationTime(double t, double* actual);
    int GetIntegrationTime(double* t);
    // Rewrites the rows only when t differs from the last time asked for.
    int AcquireImage(double t, double* actual);
    int AcquireImage();
    uint32_t SetTriggerTime_us(uint32_t us);
    uint32_t GetTriggerTime_us() const { return m_TriggerTime_us; }
    bool IsInitialized() const { return m_bInitialized; }

    int SetRedGain(uint16_t v) { return SetRegister(REGISTER_GAIN_RED, v); }
    int SetGreen1Gain(uint16_t v) { return SetRegister(REGISTER_GAIN_GREEN1, v); }
    int SetGreen2Gain(uint16_t v) { return SetRegister(REGISTER_GAIN_GREEN2, v); }
    int SetBlueGain(uint16_t v) { return SetRegister(REGISTER_GAIN_BLUE, v); }
    int GetRedGain(uint16_t* v) { return GetRegister(REGISTER_GAIN_RED, v); }
    int GetGreen1Gain(uint16_t* v) { return GetRegister(REGISTER_GAIN_GREEN1, v); }
    int GetGreen2Gain(uint16_t* v) { return GetRegister(REGISTER_GAIN_GREEN2, v); }
    int GetBlueGain(uint16_t* v) { return GetRegister(REGISTER_GAIN_BLUE, v); }
    int SetRedOffset(uint16_t v) { return SetRegister(REGISTER_OFFSET_RED, v); }
    int SetGreen1Offset(uint16_t v) { return SetRegister(REGISTER_OFFSET_GREEN1, v); }
    int SetGreen2Offset(uint16_t v) { return SetRegister(REGISTER_OFFSET_GREEN2, v); }
    int SetBlueOffset(uint16_t v) { return SetRegister(REGISTER_OFFSET_BLUE, v); }
    int GetRedOffset(uint16_t* v) { return GetRegister(REGISTER_OFFSET_RED, v); }
    int GetGreen1Offset(uint16_t* v) { return GetRegister(REGISTER_OFFSET_GREEN1, v); }
    int GetGreen2Offset(uint16_t* v) { return GetRegister(REGISTER_OFFSET_GREEN2, v); }
    int GetBlueOffset(uint16_t* v) { return GetRegister(REGISTER_OFFSET_BLUE, v); }

    int EnterStandby();
    int ExitStandby();
    int GetI2CAddress(uint8_t* address);

private:
    int OpenSensor(uint8_t address);
    int SetRunning(bool running);

    bool m_bInitialized = false;
    std::unique_ptr<I2C> m_I2C_Cam;
    uint16_t m_CamID = 0;
    uint32_t m_PixelClock = 0;
    uint8_t m_I2C_Address = 0;
    GPIO m_GPIO_CamReset;
    Trigger m_Trigger;
    uint32_t m_TriggerTime_us = 500;
    GPIO m_GPIO_EnCamOSC;
    uint32_t m_Width = 0;
    double m_IntegrationTimeActual = 0.00625;
    double m_IntegrationTimeDesired = 0.00625;
    bool m_bStandby = false;
    // The lines and the trigger module are opened once; a later Init drives them again.
    bool m_bLinesOpen = false;
};
