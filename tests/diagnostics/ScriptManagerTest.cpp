// The script manager's uploads and downloads in process, on a fresh root:
// the packet sequences an upload takes and refuses, and the packet counts of
// a download at the sizes around the packet size.
#include "base/FileManager.h"
#include "base/Secrets.h"
#include "diagnostics/DAST_Manager.h"
#include "identity/Encryption.h"
#include "support/CipherOracle.h"
#include "support/StatusOf.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <vector>

namespace
{
// Used both for the secrets file and as the default key of Encipher; the uploads can be read only
// while the two agree.
const char* const SCRIPT_KEY_HEX = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

class ScriptManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFile secrets(Secrets::Path());
        ASSERT_TRUE(secrets.open(QIODevice::WriteOnly | QIODevice::Truncate));
        secrets.write(QByteArray("[General]\nUNIVERSAL_DAST_KEY=") + SCRIPT_KEY_HEX + "\n");
        // Closing flushes the key to disk, which has to happen before Encryption_Init.
        secrets.close();
        Encryption_Init();
        m_Manager = DAST_Manager::Instance();
    }

    // Builds a script with one step and version 7.1, which the version and listing tests expect.
    // Padding goes behind the JSON as spaces, which a JSON parser skips, so the size can be chosen
    // without changing the content.
    static QByteArray Script(const QString& type, const QString& name, int padTo = 0)
    {
        const QJsonObject step{{"step-description", "Only step"}, {"step-execute", "SEND \"version get\""}};
        const QJsonObject script{
            {"script-formatversion", "1.0"},
            {"script-type", type},
            {"script-version", "7.1"},
            {"script-name", name},
            {"script-description", "Uploaded"},
            {"instrument-models", QJsonArray{QJsonObject{{"instrument-model", "ZEL520"}}}},
            {"data", QJsonArray{step}}};
        // The compact form starts with {"script" without blanks or line feeds, which the check of
        // the stored file relies on.
        QByteArray text = QJsonDocument(QJsonObject{{"script", script}}).toJson(QJsonDocument::Compact);
        if (padTo > text.size())
            text += QByteArray(padTo - text.size(), ' ');
        return text;
    }
    static QByteArray Encipher(const QByteArray& text, const char* keyHex = SCRIPT_KEY_HEX)
    {
        Bytes plain(text.begin(), text.end());
        // Fills up to whole 16-byte blocks with zeros: 17 bytes become (17 + 15) / 16 * 16 = 32,
        // while 32 stay 32.
        plain.resize((plain.size() + 15) / 16 * 16, 0);
        const Bytes cipher = OracleEncrypt(FromHex(keyHex), plain, true);
        return QByteArray(reinterpret_cast<const char*>(cipher.data()), int(cipher.size()));
    }
    // A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
    static QByteArray Stored(FileVolume volume, const QString& name)
    {
        QFile f(FileNames::PathInVolume(volume, name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    DAST_Manager* m_Manager = nullptr;
    // GoogleTest builds a new fixture for each test, so these ids are new as well, and transfers
    // left open in the shared manager by an earlier test belong to other sources.
    const QUuid m_Host = QUuid::createUuid();
    const QUuid m_Other = QUuid::createUuid();
};

// One packet of an upload: who sends it, its count, "!", and which bytes.
struct Packet
{
    bool other;
    int32_t remaining;
    bool start;
    int from;
    int size;           // -1: to the end
    const char* answer; // "0x..": the status thrown; "=n": the value returned
};

struct UploadCase
{
    const char* name;
    QByteArray bytes;
    std::vector<Packet> packets;
    bool stored; // the script is stored as "mytest" in the diagnostics volume
};

TEST_F(ScriptManagerTest, UploadsCountDownByOneFromOneSourceWithinTheCipherBuffer)
{
    const QByteArray script = Encipher(Script("diagnostics", "MyTest"));
    const int n = script.size();
    // One byte short of the limit, so that Encipher's rounding to whole blocks lands exactly on
    // it, as the next line checks.
    const QByteArray largest = Encipher(Script("diagnostics", "MyTest", DAST_Manager::MAX_UPLOAD_BYTES - 1));
    ASSERT_EQ(largest.size(), DAST_Manager::MAX_UPLOAD_BYTES);
    const QByteArray tooLarge = largest + QByteArray(16, '\0');

    // A wrong count or a foreign source gets 0xB3 and leaves the upload where it was, so the right
    // packet can still follow. Going beyond the size limit ends the upload: its repeated last
    // packet then gets 0xB3. Answers with "=" are return values: -1 when the deciphered text is no
    // JSON, which a wrong key also leads to, and -2 for JSON that holds no script.
    const UploadCase cases[] = {
        {"one packet", script, {{false, 0, true, 0, -1, "=0"}}, true},
        {"three packets",
         script,
         {{false, 2, true, 0, 16, "=0"}, {false, 1, false, 16, 16, "=0"}, {false, 0, false, 32, -1, "=0"}},
         true},
        {"a gap is refused and changes nothing",
         script,
         {{false, 2, true, 0, 16, "=0"},
          {false, 0, false, 16, -1, "0xB3"},
          {false, 1, false, 16, 16, "=0"},
          {false, 0, false, 32, -1, "=0"}},
         true},
        {"a repeated count is refused",
         script,
         {{false, 1, true, 0, 16, "=0"}, {false, 1, false, 16, -1, "0xB3"}},
         false},
        {"nothing to continue",
         script,
         {{false, -1, false, 0, -1, "0xB3"}, {false, 0, false, 0, -1, "0xB3"}},
         false},
        {"another source cannot continue",
         script,
         {{false, 1, true, 0, 16, "=0"}, {true, 0, false, 16, -1, "0xB3"}, {false, 0, false, 16, -1, "=0"}},
         true},
        {"a new first packet starts again",
         script,
         {{false, 1, true, 0, 16, "=0"}, {false, 0, true, 0, -1, "=0"}},
         true},
        {"a negative count", script, {{false, -1, true, 0, -1, "0x02"}}, false},
        {"not whole blocks", script, {{false, 0, true, 0, n - 8, "0x0A"}}, false},
        {"the cipher buffer's size",
         largest,
         {{false, 1, true, 0, 60000, "=0"}, {false, 0, false, 60000, -1, "=0"}},
         true},
        {"beyond it, refused before it is stored",
         tooLarge,
         {{false, 1, true, 0, 60000, "=0"},
          {false, 0, false, 60000, -1, "0x0A"},
          {false, 0, false, 60000, -1, "0xB3"}},
         false},
        {"another key",
         Encipher(Script("diagnostics", "MyTest"), "00000000000000000000000000000001"),
         {{false, 0, true, 0, -1, "=-1"}},
         false},
        {"no JSON", Encipher("plain words"), {{false, 0, true, 0, -1, "=-1"}}, false},
        {"JSON but no script", Encipher("{\"script\": {\"a\": 1}}"), {{false, 0, true, 0, -1, "=-2"}}, false},
        {"a name that is no file name",
         Encipher(Script("diagnostics", "../MyTest")),
         {{false, 0, true, 0, -1, "0xB7"}},
         false},
    };
    for (const UploadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one manager and one file name, so what an earlier case stored or left
        // half done has to go first.
        QFile::remove(FileNames::PathInVolume(fvDIAGNOSTICS, "mytest"));
        m_Manager->ForgetSource(m_Host);
        m_Manager->ForgetSource(m_Other);
        for (const Packet& p : c.packets)
        {
            // A size of -1 makes mid take everything from the position to the end.
            const QByteArray part = c.bytes.mid(p.from, p.size);
            int32_t result = 0;
            const STATUS_T status = StatusOf(
                [&]
                { result = m_Manager->DAST_Put(p.other ? m_Other : m_Host, p.start, p.remaining, part); });
            // Brings both outcomes into the form of the table: a thrown status is cut to its first
            // four characters, such as "0xB3", and a normal return becomes "=" and the number.
            const QString answer =
                status != STATUS_OK ? StatusCodeToString(status).left(4) : QStringLiteral("=%1").arg(result);
            EXPECT_EQ(answer, QString(p.answer)) << p.remaining;
        }
        // The script calls itself "MyTest"; the file name is the lower case form.
        EXPECT_EQ(QFile::exists(FileNames::PathInVolume(fvDIAGNOSTICS, "mytest")), c.stored);
        if (c.stored)
        {
            QByteArray plain = Stored(fvDIAGNOSTICS, "mytest");
            EXPECT_TRUE(plain.startsWith("{\"script\""));
            // The stored script must not be writable by other users.
            EXPECT_EQ(QFile(FileNames::PathInVolume(fvDIAGNOSTICS, "mytest")).permissions() &
                          QFileDevice::WriteOther,
                      0);
            // The temporary file of the upload must be gone once the script is in place.
            EXPECT_FALSE(QFile::exists(FileNames::PathInVolume(fvDEV, "dast.temp.dast")));
        }
    }
}

TEST_F(ScriptManagerTest, AnUploadedSelfTestReplacesTheInstalledOne)
{
    const QByteArray text = Script("selftest", "Whatever");
    ASSERT_EQ(m_Manager->DAST_Put(m_Host, true, 0, Encipher(text)), 0);
    // A self test goes to a fixed file, whatever name it carries. The bytes equal the text before
    // enciphering, so the zeros that filled the last block have been taken off.
    EXPECT_EQ(Stored(fvSELFTEST, "selftest.dast"), text);
    QString version;
    EXPECT_EQ(m_Manager->ScriptQueryVersion(dastTypeSelfTest, "selftest.dast", &version), 0);
    EXPECT_EQ(version, QString("7.1"));
}

TEST_F(ScriptManagerTest, DownloadsTakeFloorOfSizeOverPacketPlusOnePackets)
{
    // Sizes around multiples of the packet size 4. For 8 bytes there are 8 / 4 + 1 = 3 packets of
    // 4, 4 and 0 bytes, with 2, 1 and 0 remaining; 10 bytes give 4, 4 and 2, and an empty file
    // still takes one empty packet.
    for (int size : {0, 1, 3, 4, 5, 8, 10})
    {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        // Different letters, so that a swapped or repeated packet shows in the joined result.
        for (int i = 0; i < size; ++i)
            bytes[i] = char('a' + i);
        FileManager::Instance()->SaveFile(fvDIAGNOSTICS, "sized", bytes, QFileDevice::ReadOwner);
        int32_t remaining = -1;
        QByteArray chunk;
        // The starting call uses up no data: the loop below still receives the file from its first
        // byte.
        ASSERT_EQ(m_Manager->ScriptGet(m_Host, dastTypeDiagnostics, "sized", true, 4, &remaining, &chunk), 0);
        // The file may change once the download has started: the packets keep to what it held.
        FileManager::Instance()->SaveFile(fvDIAGNOSTICS, "sized", "changed", QFileDevice::ReadOwner);
        const int packets = size / 4 + 1;
        QByteArray received;
        for (int k = 0; k < packets; ++k)
        {
            ASSERT_EQ(
                m_Manager->ScriptGet(m_Host, dastTypeDiagnostics, "sized", false, 4, &remaining, &chunk), 0);
            EXPECT_EQ(remaining, packets - 1 - k);
            // The last packet carries the rest, which is empty when the size is a multiple of 4.
            EXPECT_EQ(chunk.size(), k + 1 < packets ? 4 : size % 4);
            received += chunk;
        }
        EXPECT_EQ(received, bytes);
        // The packet with 0 remaining ended the download, so one more request has nothing to
        // continue.
        EXPECT_EQ(StatusOf(
                      [&] {
                          m_Manager->ScriptGet(m_Host, dastTypeDiagnostics, "sized", false, 4, &remaining,
                                               &chunk);
                      }),
                  STATUS_FILE_SEQUENCE_ERROR);
    }
}

TEST_F(ScriptManagerTest, EachSourceHasItsOwnDownloadOfOneItem)
{
    FileManager::Instance()->SaveFile(fvDIAGNOSTICS, "one", "0123456789", QFileDevice::ReadOwner);
    FileManager::Instance()->SaveFile(fvDIAGNOSTICS, "two", "abcdefghij", QFileDevice::ReadOwner);
    int32_t remaining = 0;
    QByteArray chunk;
    // The remaining count and the chunk are shared by all calls, so a chunk has to be checked
    // before the next call overwrites it.
    auto get = [&](const QUuid& source, const char* name, bool start)
    {
        return StatusOf(
            [&] { m_Manager->ScriptGet(source, dastTypeDiagnostics, name, start, 4, &remaining, &chunk); });
    };
    EXPECT_EQ(get(m_Host, "one", false), STATUS_FILE_SEQUENCE_ERROR);
    EXPECT_EQ(get(m_Host, "one", true), STATUS_OK);
    EXPECT_EQ(get(m_Other, "two", true), STATUS_OK);
    EXPECT_EQ(get(m_Host, "two", false), STATUS_FILE_SEQUENCE_ERROR) << "not the item this source started";
    EXPECT_EQ(get(m_Host, "one", false), STATUS_OK);
    // The first four bytes: neither the other source's start nor the refused request for "two"
    // moved this download.
    EXPECT_EQ(chunk, QByteArray("0123"));
    EXPECT_EQ(get(m_Other, "two", false), STATUS_OK);
    EXPECT_EQ(chunk, QByteArray("abcd"));
    m_Manager->ForgetSource(m_Host);
    // Forgetting a source drops its open download, so it has to start again.
    EXPECT_EQ(get(m_Host, "one", false), STATUS_FILE_SEQUENCE_ERROR);
    EXPECT_EQ(get(m_Host, "missing", true), STATUS_FILE_PATH_INVALID);
    // A name with a path in it is refused as a name, unlike a proper name without a file, which is
    // reported as an invalid path.
    EXPECT_EQ(get(m_Host, "../factory/factorymanager.ini", true), STATUS_BAD_FILE_NAME);
}
TEST_F(ScriptManagerTest, ListsPagesOfThirtyTwoWithDetailsOnRequest)
{
    // Two digits with a leading zero keep the order by name equal to the order by number.
    for (int i = 0; i < 40; ++i)
        FileManager::Instance()->SaveFile(fvDIAGNOSTICS, QString("s%1").arg(i, 2, 10, QChar('0')),
                                          Script("diagnostics", "listed"), QFileDevice::ReadOwner);
    QStringList page;
    ASSERT_EQ(m_Manager->DiagnosticsList(false, 0, &page), 0);
    // 32 names and the "..." that says more follow.
    ASSERT_EQ(page.size(), 33);
    EXPECT_EQ(page.first(), QString("s00"));
    EXPECT_EQ(page.at(31), QString("s31"));
    EXPECT_EQ(page.last(), QString("..."));
    ASSERT_EQ(m_Manager->DiagnosticsList(true, 1, &page), 0);
    // The rest of the 40, 40 - 32 = 8, and no "..." because this is the last page.
    ASSERT_EQ(page.size(), 8);
    // The list shows the file's name, not the name "listed" inside the script; 7.1 is the script's
    // version.
    EXPECT_EQ(page.first(), QString("s32 7.1 1"));
    EXPECT_EQ(page.last(), QString("s39 7.1 1"));
    // A page past the end is no error. The list passed in still held eight entries, so the call
    // must also empty it.
    ASSERT_EQ(m_Manager->DiagnosticsList(false, 2, &page), 0);
    EXPECT_TRUE(page.isEmpty());
}
} // namespace
