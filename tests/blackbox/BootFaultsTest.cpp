// The boot on a broken instrument: with a device missing or a factory file
// damaged, the boot still completes, TCP answers, and the log names what failed.

#include "blackbox/InstrumentHost.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <ostream>

namespace
{
struct BootFault
{
    const char* what;
    const char* simConfig;   // "$ZEL_ROOT/sim/config.json", or null
    const char* factoryFile; // written into the factory folder, or null
    QByteArray content;
    const char* logged; // an error line of the debug log holds this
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
    Boot();
    EXPECT_EQ(Command("POWER GET"), "POWER 0x00 FULLPOWER");
    const QString log = m_Fw.LogText();
    bool named = false;
    for (const QString& line : log.split('\n'))
        named = named || ((line.startsWith("ERROR - ") || line.startsWith("FATAL - ")) &&
                          line.contains(QLatin1String(fault.logged)));
    EXPECT_TRUE(named) << fault.what << "\n" << log.toStdString();

    // A measurement is refused with a status, or starts and ends with one.
    const QString run = Command("MEAS RUN");
    ASSERT_TRUE(QRegularExpression("^MEAS 0x[0-9A-F]{2}( 1000 20000)?$").match(run).hasMatch())
        << fault.what << ": " << run.toStdString();
    if (run.section(' ', 1, 1) == QLatin1String("0x05"))
    {
        QString done;
        EXPECT_TRUE(
            WaitFor([&] { return (done = Command("MEAS DONE?")) != QLatin1String("MEAS 0x05"); }, 60000, 20))
            << fault.what;
        EXPECT_TRUE(QRegularExpression("^MEAS 0x[0-9A-F]{2}$").match(done).hasMatch()) << done.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BootFaultsTest,
    ::testing::Values(
        BootFault{"i2c-1 absent",
                  R"({"faults": {"i2c-1": {"absent": true}}})",
                  nullptr,
                  {},
                  "Could not init EEPROM"},
        BootFault{
            "video0 absent", R"({"faults": {"video0": {"absent": true}}})", nullptr, {}, "CameraManager"},
        BootFault{"ADC absent", R"({"faults": {"spidev0.0": {"absent": true}}})", nullptr, {}, "ADC"},
        BootFault{"factorymanager.ini damaged", nullptr, "factorymanager.ini",
                  "[General]\nCAL_PLAQUE_REFLS_WHITE=0.9 0.91 0.9", "CAL_PLAQUE_REFLS_WHITE"},
        BootFault{"biasframe.bin truncated", nullptr, "biasframe.bin", QByteArray("\x01\x00\x00", 3),
                  "biasframe.bin"}),
    [](const ::testing::TestParamInfo<BootFault>& info) { return std::to_string(info.index); });
