// The correction profile from a host: a fresh instrument's answers, the dates,
// and a stored and enabled profile kept across a restart.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QDateTime>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// Holds one firmware process and one client to it. The client is declared last and so destroyed
// first, before the process it is connected to.
class TrimwellBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override { Boot(); }

    // Used for the first start and for each restart. A failed ASSERT leaves only this function, so
    // after a failure within Restart the test body still runs on.
    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
    }
    // The client goes first, then the process must exit with 0. Boot makes a new client and asks
    // for the port again.
    void Restart()
    {
        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
        Boot();
    }
    // Clears the binary part before the packet is turned into a string, so the tests compare text
    // alone.
    QString Text(const QString& command)
    {
        SCP answer = AskPacket(*m_Host, command);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<CommandClient> m_Host;
};

QString Repeated(const char* value, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(QLatin1String(value));
    return parts.join(' ');
}
} // namespace

TEST_F(TrimwellBlackBoxTest, AFreshInstrumentHasAnExpiredEmptyProfile)
{
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 EMPTY DISABLED INACTIVE"));
    EXPECT_EQ(Text("TRIMWELL GET EXPIRED?"), QString("TRIMWELL 0x00 TRUE"));
    EXPECT_EQ(Text("TRIMWELL GET WHENCREATED"), QString("TRIMWELL 0x00 01:01:01 01/01/00"));
    EXPECT_EQ(Text("TRIMWELL GET SIGNATURE"), QString("TRIMWELL 0x07"));
    EXPECT_EQ(Text("TRIMWELL GET GLOSS"), QString("TRIMWELL 0x00 1.000000"));
    EXPECT_EQ(Text("TRIMWELL GET TIMEOUT"), QString("TRIMWELL 0x00 32"));

    EXPECT_EQ(Text("TRIMWELL SET WHENCREATED 7 4 19 13 5 0"), QString("TRIMWELL 0x00"));
    EXPECT_EQ(Text("TRIMWELL GET WHENCREATED"), QString("TRIMWELL 0x00 13:05:00 07/04/19"));
    // The expiration is the creation time plus the timeout of 32 days: 27 days lead from July 4 to
    // July 31, five more to August 5.
    EXPECT_EQ(Text("TRIMWELL GET EXPIRATIONDATE"), QString("TRIMWELL 0x00 13:05:00 08/05/19"));
    // The year has to have two digits, which is why the next test sends it modulo 100.
    EXPECT_EQ(Text("TRIMWELL SET WHENCREATED 7 4 2019 13 5 0"), QString("TRIMWELL 0x02"));
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 EMPTY DISABLED INACTIVE"));
}

TEST_F(TrimwellBlackBoxTest, AStoredAndEnabledProfileIsKeptAcrossARestart)
{
    // Taken once and reused below, so the dates read after the restart can be compared to the
    // second.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(Text(QString::asprintf("TRIMWELL SET WHENCREATED %d %d %d %d %d %d", now.date().month(),
                                     now.date().day(), now.date().year() % 100, now.time().hour(),
                                     now.time().minute(), now.time().second())),
              QString("TRIMWELL 0x00"));
    EXPECT_EQ(Text("TRIMWELL SET CORRECTION WHITE " + Repeated("1.1", 31)), QString("TRIMWELL 0x00"));
    EXPECT_EQ(Text("TRIMWELL STORE"), QString("TRIMWELL 0x00"));
    // Storing loads the profile but does not enable it; that takes the separate SET ENABLED.
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED DISABLED ACTIVE"));
    EXPECT_EQ(Text("TRIMWELL SET ENABLED"), QString("TRIMWELL 0x00"));
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED ENABLED ACTIVE"));
    EXPECT_EQ(Text("TRIMWELL GET EXPIRED?"), QString("TRIMWELL 0x00 FALSE"));

    Restart();
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED ENABLED ACTIVE"));
    EXPECT_EQ(Text("TRIMWELL GET EXPIRED?"), QString("TRIMWELL 0x00 FALSE"));
    // Values sent as 1.1 are read back with six decimals.
    EXPECT_EQ(Text("TRIMWELL GET CORRECTION WHITE"), "TRIMWELL 0x00 " + Repeated("1.100000", 31));
    EXPECT_EQ(Text("TRIMWELL GET WHENCREATED"), "TRIMWELL 0x00 " + now.toString("hh:mm:ss MM/dd/yy"));
    EXPECT_EQ(Text("TRIMWELL GET EXPIRATIONDATE"),
              "TRIMWELL 0x00 " + now.addDays(32).toString("hh:mm:ss MM/dd/yy"));

    // Any other change has to be stored and enabled again, also after a restart.
    EXPECT_EQ(Text("TRIMWELL SET GLOSS 0.5"), QString("TRIMWELL 0x00"));
    Restart();
    // The gloss of 0.5 was never stored, so 1.000000 returns, yet the change has switched the
    // profile off and that outlasts the restart.
    EXPECT_EQ(Text("TRIMWELL GET STATE"), QString("TRIMWELL 0x00 LOADED DISABLED ACTIVE"));
    EXPECT_EQ(Text("TRIMWELL GET GLOSS"), QString("TRIMWELL 0x00 1.000000"));
}
