// The MEAS commands from a host on an instrument that has never been
// calibrated: what is refused, in which order, and what answers at once.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class MeasBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_TRUE(WaitForBootLearn(*m_Host));
    }
    QString Text(const QString& command)
    {
        SCP answer = AskPacket(*m_Host, command);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<CommandClient> m_Host;
};
} // namespace

TEST_F(MeasBlackBoxTest, AnUncalibratedInstrumentRefusesInTheOrderOfItsChecks)
{
    const struct
    {
        const char* command;
        const char* answer;
    } cases[] = {
        {"MEAS DONE?", "MEAS 0x07"},
        {"MEAS GET REFLS", "MEAS 0x07"},
        // The calibrations are checked before the slider.
        {"MEAS RUN", "MEAS 0x85"},
        {"MEAS RUN FORCE SIMPLE", "MEAS 0x85"},
        {"MEAS RUN SMART", "MEAS 0x02"},
        // Arguments before the trigger.
        {"MEAS RUN SIMPLE FORCE X", "MEAS 0x03"},
        {"MEAS SET PIXELMASK", "MEAS 0x00"},
        {"MEAS SET MODE", "MEAS 0x02"},
        {"MEAS SET", "MEAS 0x03"},
        // An unknown numeric option is refused as it is read, before the status.
        {"MEAS GET 18", "MEAS 0x02"},
        {"MEAS GET -1", "MEAS 0x02"},
        {"MEAS GET NOSUCH", "MEAS 0x03"},
        {"MEAS GET MODE", "MEAS 0x07"},
        // The cube's own frames are for the factory: unknown to a user.
        {"MEAS EXTRACT NUMBEROFFRAMES 550", "MEAS 0x01"},
    };
    // Until the heaters are warm every start is refused for them first.
    ASSERT_TRUE(
        WaitFor([&] { return Text(QStringLiteral("MEAS RUN")) != QLatin1String("MEAS 0xE6"); }, 60000, 100));
    for (const auto& c : cases)
        EXPECT_EQ(Text(QLatin1String(c.command)), QLatin1String(c.answer)) << c.command;
}
