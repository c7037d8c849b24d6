// The colour engine's parameter sets from a host: kept in the factory file across
// restarts, read and written with the FILE commands.
#include "blackbox/FirmwareProcess.h"
#include "host/client/CommandClient.h"
#include "support/HostAsk.h"
#include "support/TempRoot.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

namespace
{
// Cases run at factory level against a firmware process rooted in the temp directory. The client
// is declared after the process, so it is destroyed first.
class ICCEBlackBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FirmwareProcess::WriteTestSecrets(TempRoot::Path()));
        Boot();
    }

    void Boot()
    {
        ASSERT_TRUE(m_Fw.StartAndWaitForBoot()) << m_Fw.LogText().toStdString();
        m_Host = std::make_unique<CommandClient>();
        ASSERT_TRUE(m_Host->Connect("127.0.0.1", m_Fw.TcpPort())) << m_Host->ErrorString().toStdString();
        ASSERT_EQ(Text("ACCESS SET level factory test-fac-pw"), QString("ACCESS 0x00"));
    }
    // The new process starts on the same root, so what it answers afterwards about the sets must
    // come from what was kept there.
    void Restart()
    {
        m_Host.reset();
        ASSERT_EQ(m_Fw.Terminate(), 0);
        Boot();
    }
    QString Text(const QString& command, const QByteArray& binary = QByteArray())
    {
        // The binary part is cleared so that the comparison covers the answer's text alone.
        SCP answer = AskPacket(*m_Host, command, binary);
        answer.ClearBinary();
        return QString::fromUtf8(answer.GetFullSCP());
    }
    QByteArray GetFactoryFile()
    {
        // The checks here are EXPECT because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(Text("FILE GET factory iccemanager.ini !"), QString("FILE 0x00"));
        SCP answer = AskPacket(*m_Host, "FILE GET factory iccemanager.ini");
        EXPECT_EQ(answer.GetStatus(), STATUS_OK);
        EXPECT_EQ(answer.GetArgInt(0), 0); // one packet
        return answer.GetBinary();
    }

    FirmwareProcess m_Fw{TempRoot::Path()};
    std::unique_ptr<CommandClient> m_Host;
};
} // namespace

TEST_F(ICCEBlackBoxTest, AValueSetSurvivesARestartUntilItsSetIsRestored)
{
    EXPECT_EQ(Text("ICCE GET PARAM STANDARD ICCE_MINPIXELFRACTION"), QString("ICCE 0x00 0.0278"));
    EXPECT_EQ(Text("ICCE SET PARAM NORMALMAP ICCE_HIPCT 0.8"), QString("ICCE 0x00"));
    const QByteArray file = GetFactoryFile();
    int keys = 0;
    // Adds 1 for a line that is a parameter entry; section headers and blank lines add 0.
    for (const QByteArray& line : file.split('\n'))
        keys += line.startsWith("ICCE_") && line.contains('=');
    EXPECT_EQ(keys, 32) << file.toStdString();
    // The newlines on both sides make this match a whole line, not the tail of a longer key or
    // value.
    EXPECT_TRUE(file.contains("\nICCE_HIPCT_NORMALMAP=0.8\n")) << file.toStdString();
    EXPECT_TRUE(file.contains("\nICCE_FILTERCMINUPPERRADIUS=4\n")) << file.toStdString();

    Restart();
    EXPECT_EQ(Text("ICCE GET PARAM NORMALMAP ICCE_HIPCT"), QString("ICCE 0x00 0.8000"));
    // The other set's value must be untouched by the change to NORMALMAP.
    EXPECT_EQ(Text("ICCE GET PARAM STANDARD ICCE_HIPCT"), QString("ICCE 0x00 0.9500"));
    EXPECT_EQ(Text("ICCE SET PARAM NORMALMAP DEFAULTS"), QString("ICCE 0x00"));
    EXPECT_EQ(Text("ICCE GET PARAM NORMALMAP ICCE_HIPCT"), QString("ICCE 0x00 0.7500"));

    // This second connection never asks for factory level, and the command is refused to it
    // although m_Host still holds that level.
    auto user = std::make_unique<CommandClient>();
    ASSERT_TRUE(user->Connect("127.0.0.1", m_Fw.TcpPort()));
    EXPECT_EQ(AskPacket(*user, "ICCE GET PARAM STANDARD ICCE_HIPCT").GetStatus(), STATUS_BAD_CMD);
}

TEST_F(ICCEBlackBoxTest, AFilePutByTheHostLoadsAtTheNextStart)
{
    // The file holds one key without a set suffix. It must change STANDARD only, while NORMALMAP
    // and the parameters the file leaves out still answer with values of their own.
    EXPECT_EQ(Text("FILE PUT factory iccemanager.ini 0 !", "[General]\nICCE_FILTERPCT=0.6\n"),
              QString("FILE 0x00"));
    Restart();
    EXPECT_EQ(Text("ICCE GET PARAM STANDARD ICCE_FILTERPCT"), QString("ICCE 0x00 0.6000"));
    EXPECT_EQ(Text("ICCE GET PARAM NORMALMAP ICCE_FILTERPCT"), QString("ICCE 0x00 0.5000"));
    EXPECT_EQ(Text("ICCE GET PARAM STANDARD 13"), QString("ICCE 0x00 4.0000"));
    EXPECT_EQ(Text("ICCE GET PARAM NORMALMAP 13"), QString("ICCE 0x00 2.0000"));
}
