/*
 * Takes a GPIO object from Init through SetGPIO and GetGPIO to its destructor, on simulated sysfs
 * pins. The cases compare what the driver returns with the pin state or the trace kept by the
 * simulated board. An input is read from its value file, which gives 2 for the digit and the
 * newline; an output answers from the remembered level and gives 0.
 */
#include "BoardFixture.h"

#include "drivers/BoardPins.h"
#include "drivers/DriverIO.h"
#include "drivers/GPIO.h"
#include "sim/board/SimSysfsGpio.h"

#include <cerrno>
#include <memory>

using GPIOTest = BoardFixture;

TEST_F(GPIOTest, InputIsExportedWithEdgeAndReadsTheLivePin)
{
    GPIO pin;
    // The second argument makes the pin an input, the third picks the rising edge; false there
    // gives the falling one.
    ASSERT_EQ(pin.Init(GPIO1_12, true, true), 0);
    EXPECT_TRUE(SimBoard::Gpio().IsExported(GPIO1_12));
    EXPECT_FALSE(World().PinIsOutput(GPIO1_12));
    EXPECT_EQ(SimBoard::Gpio().Edge(GPIO1_12), QStringLiteral("rising"));

    bool level = false;
    World().SetPinInput(GPIO1_12, true);
    EXPECT_EQ(pin.GetGPIO(&level), 2);
    EXPECT_TRUE(level);
    World().SetPinInput(GPIO1_12, false);
    EXPECT_EQ(pin.GetGPIO(&level), 2);
    EXPECT_FALSE(level);
}

TEST_F(GPIOTest, FallingEdgeIsWritten)
{
    GPIO pin;
    ASSERT_EQ(pin.Init(GPIO1_15, true, false), 0);
    EXPECT_EQ(SimBoard::Gpio().Edge(GPIO1_15), QStringLiteral("falling"));
}

TEST_F(GPIOTest, OutputDrivesThePinAndAnswersTheRememberedLevel)
{
    GPIO pin;
    // GPIO4_8 is sysfs line (4 - 1) * 32 + 8 = 104, the number in the name of the fault set below.
    ASSERT_EQ(pin.Init(GPIO4_8, false, false), 0);
    EXPECT_TRUE(World().PinIsOutput(GPIO4_8));
    EXPECT_EQ(pin.SetGPIO(true), 1);
    EXPECT_TRUE(World().PinLevel(GPIO4_8));

    // The output's level comes from memory: a broken value file does not matter.
    World().SetFault(QStringLiteral("gpio104"), Failing(EIO));
    bool level = false;
    EXPECT_EQ(pin.GetGPIO(&level), 0);
    EXPECT_TRUE(level);

    // A failed write leaves the remembered level as it was.
    EXPECT_LT(pin.SetGPIO(false), 0);
    EXPECT_EQ(pin.GetGPIO(&level), 0);
    EXPECT_TRUE(level);
    EXPECT_TRUE(World().PinLevel(GPIO4_8));
}

TEST_F(GPIOTest, FailedInputReadLeavesTheOutputAlone)
{
    GPIO pin;
    ASSERT_EQ(pin.Init(GPIO1_14, true, true), 0);
    World().SetFault(QStringLiteral("gpio14"), Failing(EIO));
    // Starts as true so that a failed read which cleared it would show.
    bool level = true;
    EXPECT_LT(pin.GetGPIO(&level), 0);
    EXPECT_TRUE(level);
}

TEST_F(GPIOTest, PinLeftExportedIsTakenOverByUnexportAndRetry)
{
    // GPIO3_27 is line (3 - 1) * 32 + 27 = 91, hence 2 characters. The kernel refuses to export a
    // line twice, so the first export inside Init fails here.
    ASSERT_EQ(DriverWrite("/sys/class/gpio/export", static_cast<int>(GPIO3_27)), 2);
    GPIO pin;
    EXPECT_EQ(pin.Init(GPIO3_27, false, false), 0);
    EXPECT_EQ(pin.SetGPIO(true), 1);
    EXPECT_TRUE(World().PinLevel(GPIO3_27));
}

TEST_F(GPIOTest, ExportFailingTwiceIsReturnedAndNothingIsOpened)
{
    // The fault stands until it is cleared, so the retry fails like the first export.
    World().SetFault(QStringLiteral("gpio"), Failing(EIO));
    GPIO pin;
    EXPECT_LT(pin.Init(GPIO1_2, false, false), 0);
    World().ClearFaults();
    EXPECT_FALSE(SimBoard::Gpio().IsExported(GPIO1_2));
    EXPECT_EQ(pin.SetGPIO(true), -1);
}

TEST_F(GPIOTest, PinHeldByTheTriggerModuleCannotBeSetUp)
{
    ASSERT_EQ(DriverWrite("/sys/morva-trigger/trigger/gpio", static_cast<int>(GPIO5_13)), 3);
    GPIO pin;
    EXPECT_LT(pin.Init(GPIO5_13, false, false), 0);
}

TEST_F(GPIOTest, DestructorUnexports)
{
    {
        // The inner scope ends the object's life, so the export state can be looked at after its
        // destructor.
        GPIO pin;
        ASSERT_EQ(pin.Init(GPIO1_13, false, false), 0);
    }
    EXPECT_FALSE(SimBoard::Gpio().IsExported(GPIO1_13));
}

TEST_F(GPIOTest, WriteBeforeInitFails)
{
    GPIO pin;
    bool level = true;
    EXPECT_EQ(pin.SetGPIO(true), -1);
    EXPECT_EQ(pin.GetGPIO(&level), 0); // an output until set up: the remembered level
    EXPECT_FALSE(level);
}

TEST_F(GPIOTest, EdgesAreTraced)
{
    GPIO pin;
    ASSERT_EQ(pin.Init(GPIO1_2, false, false), 0);
    pin.SetGPIO(true);
    pin.SetGPIO(true);
    pin.SetGPIO(false);
    int edges = 0;
    for (const SimTraceEvent& event : Trace(QStringLiteral("gpio")))
        if (event.data.value(QStringLiteral("pin")).toInt() == static_cast<int>(GPIO1_2))
            ++edges;
    // The repeated SetGPIO(true) does not change the level, so three writes make two edges: up,
    // then down.
    EXPECT_EQ(edges, 2);
}
