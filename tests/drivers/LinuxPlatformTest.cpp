// The drivers on the board's back end on a machine without the board: every
// device is reported missing, nothing crashes.
#include "drivers/DriverIO.h"
#include "drivers/GPIO.h"
#include "drivers/I2C_SMBus.h"
#include "drivers/LinuxOSBackend.h"
#include "drivers/OSCalls.h"
#include "drivers/PWM.h"
#include "drivers/SPI.h"
#include "drivers/Trigger.h"

#include "base/InstallRoot.h"
#include "base/StatusCodes.h"
#include "hardware/EEPROM_Manager.h"

#include <QFileInfo>

#include <cstdlib>
#include <gtest/gtest.h>

class LinuxPlatformTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each case runs in a process of its own, so the platform is read here first.
        setenv("ZEL_PLATFORM", "linux", 1);
        ASSERT_EQ(InstallRoot::Platform(), InstallRoot::ePlatform::Linux);
        // Skipping in SetUp also keeps the test body from running, so on the board these cases do
        // not touch its devices.
        if (QFileInfo::exists(QStringLiteral("/sys/morva-trigger/trigger")))
            GTEST_SKIP() << "this machine is the board";
    }
};

TEST_F(LinuxPlatformTest, CallsGoToTheKernel)
{
    // The cast gives null for any other back end, so a wrong choice shows here and not only
    // through odd driver results.
    EXPECT_NE(dynamic_cast<LinuxOSBackend*>(&OSCalls::Backend()), nullptr);
}

TEST_F(LinuxPlatformTest, DevicesAreReportedMissing)
{
    SPI spi;
    EXPECT_EQ(spi.Init(0, 1), -1);
    I2C_SMBus i2c;
    EXPECT_EQ(i2c.Init(1, 0x50), -1);
    uint8_t byte = 0;
    // After a failed Init the driver must still answer with an error.
    EXPECT_LT(i2c.Read(0, &byte, 1), 0);
    Trigger trigger;
    EXPECT_LT(trigger.Init(141, true), 0);
    EXPECT_EQ(trigger.TriggerPulse(1), -1);
    // An ordinary machine can have PWM or GPIO classes of its own. Init could then succeed and
    // change real outputs, so these two drivers are tried only where the class directory is
    // missing.
    if (!QFileInfo::exists(QStringLiteral("/sys/class/pwm")))
    {
        PWM pwm;
        EXPECT_LT(pwm.Init(0), 0);
    }
    if (!QFileInfo::exists(QStringLiteral("/sys/class/gpio")))
    {
        GPIO gpio;
        EXPECT_LT(gpio.Init(14, true, true), 0);
    }
}

TEST_F(LinuxPlatformTest, EepromManagerStartsWithoutTheDevice)
{
    uint8_t bytes[4] = {};
    EEPROM_Manager* manager = EEPROM_Manager::Instance();
    ASSERT_NE(manager, nullptr);
    // The manager exists even without its device; the failure comes from Read as a thrown status,
    // and a Read that returns normally is reported as a test failure.
    try
    {
        manager->Read(0, bytes, 4);
        ADD_FAILURE() << "read without a device";
    }
    catch (STATUS_T status)
    {
        EXPECT_EQ(status, STATUS_EEPROM_ERROR);
    }
}
