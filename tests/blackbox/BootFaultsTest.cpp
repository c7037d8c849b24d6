// The boot on a broken instrument: with a device missing or a factory file
// damaged, the boot still completes, TCP answers, and the log names what failed.

#include "blackbox/InstrumentHost.h"
#include "support/Wheel.h"

#include <QDir>
#include <QFile>

#include <ostream>

namespace
{
struct BootFault
{
    const char* what;
    const char* simConfig;   // "$ZEL_ROOT/sim/config.json", or null
    const char* factoryFile; // written into the factory folder, or null
    QByteArray content;
    const char* logged;  // an error line of the debug log holds this
    const char* measRun; // MEAS RUN's answer once the heaters are warm
};

void PrintTo(const BootFault& fault, std::ostream* os)
{
    *os << fault.what;
}

class BootFaultsTest : public InstrumentHost, public ::testing::WithParamInterface<BootFault>
{
};
} // namespace

TEST_P(BootFaultsTest, TheBootCompletesTcpAnswersAndTheLogNamesTheFailingPart)
{
    const BootFault& fault = GetParam();
    if (fault.simConfig)
        WriteSimFile("config.json", fault.simConfig);
    if (fault.factoryFile)
    {
        QDir().mkpath(TempRoot::Path() + "/factory");
        QFile file(TempRoot::Path() + "/factory/" + fault.factoryFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(fault.content);
    }
    // A learned wheel: its homing does not fail on its own.
    ProvisionedRoot::Write(TempRoot::Path());
    Boot();
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    const QString log = m_Fw.LogText();
    bool named = false;
    for (const QString& line : log.split('\n'))
        named = named || ((line.startsWith("ERROR - ") || line.startsWith("FATAL - ")) &&
                          line.contains(QLatin1String(fault.logged)));
    EXPECT_TRUE(named) << fault.what << "\n" << log.toStdString();

    // A measurement is refused at once: a fatal device failure is the
    // system's error, a broken factory file leaves it uncalibrated. Asked
    // again while the heaters warm and while the boot's own factory learn runs.
    QString run;
    EXPECT_TRUE(WaitFor(
        [&]
        {
            run = Command("MEAS RUN");
            return run != QLatin1String("MEAS 0xE6") && run != QLatin1String("MEAS 0x11");
        },
        60000, 20))
        << fault.what;
    EXPECT_EQ(run, QLatin1String(fault.measRun)) << fault.what;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootFaultsTest,
    ::testing::Values(
        BootFault{"i2c-1 absent",
                  R"({"faults": {"i2c-1": {"absent": true}}})",
                  nullptr,
                  {},
                  "Could not init EEPROM",
                  "MEAS 0xB8"},
        BootFault{"video0 absent",
                  R"({"faults": {"video0": {"absent": true}}})",
                  nullptr,
                  {},
                  "CameraManager",
                  "MEAS 0xB8"},
        BootFault{
            "ADC absent", R"({"faults": {"spidev0.0": {"absent": true}}})", nullptr, {}, "ADC", "MEAS 0xB8"},
        BootFault{"factorymanager.ini damaged", nullptr, "factorymanager.ini",
                  "[General]\nCAL_PLAQUE_REFLS_WHITE=0.9 0.91 0.9", "CAL_PLAQUE_REFLS_WHITE", "MEAS 0x85"},
        BootFault{"biasframe.bin truncated", nullptr, "biasframe.bin", QByteArray("\x01\x00\x00", 3),
                  "biasframe.bin", "MEAS 0x85"}),
    [](const ::testing::TestParamInfo<BootFault>& info) { return std::to_string(info.index); });
