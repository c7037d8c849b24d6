// The frame scanner of a command source: pieces, several frames per arrival,
// garbage, bad stop bytes, zero and absurd lengths; and the response writer.

#include "BufferSource.h"

#include "base/ErrorLog.h"
#include "protocol/BCP.h"

#include <gtest/gtest.h>

namespace
{
QByteArray Frame(const QByteArray& payload)
{
    return WrapBCP(payload);
}

// Takes numbers so that zero bytes and values above 0x7F can be written plainly. A string literal
// converted to a QByteArray would end at its first zero.
QByteArray Raw(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out += char(b);
    return out;
}

struct ScanCase
{
    const char* name;
    QList<QByteArray> arrivals;   // one ReadyRead per entry
    QList<int> commandsAfter;     // commands emitted after each arrival (cumulative)
    QStringList nouns;            // nouns of all commands, in order
    FrameScanner::eScanState end; // state after the last arrival
    // Limits the whole frame, not the payload: 58 bytes and 6 of framing just fit into 64.
    int32_t maxTransfer;
};

class CommScanTest : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(CommScanTest, Scans)
{
    const ScanCase& c = GetParam();
    BufferSource source(c.maxTransfer);
    for (int i = 0; i < c.arrivals.size(); ++i)
    {
        source.Feed(c.arrivals.at(i));
        // Checked straight after Feed() with no event loop in between, so arrivals this small must
        // be scanned within the ReadyRead signal. commandsAfter needs one entry for each arrival.
        EXPECT_EQ(source.commands.size(), c.commandsAfter.at(i)) << "after arrival " << i;
    }
    QStringList nouns;
    for (const CommandData& d : source.commands)
    {
        nouns << d.m_SCP.Noun();
        // The command carries its source's ID, by which OnResponse() later tells its own responses
        // from those of other sources.
        EXPECT_EQ(d.m_EntityID, source.GetMyEntityID());
        EXPECT_EQ(d.m_SCP.GetCommConnection(), eCommConnectionTCP);
    }
    EXPECT_EQ(nouns, c.nouns);
    EXPECT_EQ(source.ScanState(), c.end);
}

// Two stray bytes and then a frame built by hand, so this case does not depend on WrapBCP(). Its
// length of 5 counts the blank after HELP.
const QByteArray kHelp = Raw({0x41, 0x42, 0x7E, 0, 0, 0, 5}) + "HELP " + Raw({0x7F});
const QByteArray kVersion = Frame("VERSION GET");
// The largest 32-bit value, so the transfer size does not get in the way. The length 0x7FFFFFF0
// with its framing is still below it and must be refused all the same, or the scanner would wait
// for 2 GB.
constexpr int32_t kBig = 2147483647;

// A frame is 0x7E, a four-byte length with the high byte first, the payload and 0x7F. A case ends
// in the state for the part still awaited: a next frame cut after two bytes has its start and one
// length byte, so the scanner is seeking the length. After a refused length, scanning resumes
// behind the header, so a valid frame further on is still found.
INSTANTIATE_TEST_SUITE_P(
    Frames, CommScanTest,
    ::testing::Values(
        ScanCase{"garbage_before_start", {kHelp}, {1}, {"HELP"}, FrameScanner::eScanStateSeekStartBit, kBig},
        ScanCase{"only_garbage", {"abc\x7F\x00"}, {0}, {}, FrameScanner::eScanStateSeekStartBit, kBig},
        ScanCase{"zero_length",
                 {Raw({0x7E, 0, 0, 0, 0, 0x7F})},
                 {1},
                 {""},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig},
        ScanCase{"in_pieces",
                 {Raw({0x7E}), Raw({0, 0}), Raw({0, 11}) + "VERS", "ION GET", Raw({0x7F})},
                 {0, 0, 0, 0, 1},
                 {"VERSION"},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig},
        ScanCase{"piece_waits_for_stop_byte",
                 {kVersion.left(kVersion.size() - 1)},
                 {0},
                 {},
                 FrameScanner::eScanStateSeekStopBit,
                 kBig},
        ScanCase{"two_frames_one_chunk",
                 {kVersion + Frame("PARAM GET X")},
                 {2},
                 {"VERSION", "PARAM"},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig},
        ScanCase{"tail_and_next_frame_in_one_chunk",
                 {kVersion.left(3), kVersion.mid(3) + Frame("ACCESS GET LEVEL") + Frame("A").left(2)},
                 {0, 2},
                 {"VERSION", "ACCESS"},
                 FrameScanner::eScanStateSeekLength,
                 kBig},
        // The payload holds a complete frame; it must not be searched after the bad stop byte.
        ScanCase{"bad_stop_byte",
                 {Raw({0x7E, 0, 0, 0, 6, 0x7E, 0, 0, 0, 0, 0x7F, 0x05}) + kVersion},
                 {1},
                 {"VERSION"},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig},
        ScanCase{"length_above_transfer_size",
                 {Raw({0x7E, 0, 0, 0, 100}) + QByteArray(100, 'x') + Raw({0x7F}) + Frame("PARAM GET X")},
                 {1},
                 {"PARAM"},
                 FrameScanner::eScanStateSeekStartBit,
                 64},
        ScanCase{"frame_at_transfer_size",
                 {Frame(QByteArray(58, 'Z'))},
                 {1},
                 {QString(58, 'Z')},
                 FrameScanner::eScanStateSeekStartBit,
                 64},
        ScanCase{"absurd_length",
                 {Raw({0x7E, 0xFF, 0xFF, 0xFF, 0xFF}) + "junk" + kVersion},
                 {1},
                 {"VERSION"},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig},
        ScanCase{"absurd_length_then_frame_later",
                 {Raw({0x7E, 0x7F, 0xFF, 0xFF, 0xF0}), kVersion},
                 {0, 1},
                 {"VERSION"},
                 FrameScanner::eScanStateSeekStartBit,
                 kBig}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(CommFrameScanner, UnreadablePayloadIsLoggedAndNextFrameStillHandled)
{
    BufferSource source;
    // The leading bar marks an enciphered payload, which cannot be parsed with no cipher
    // installed. The error must stay inside the scanner: the frame is dropped without an answer
    // and the one behind it is handled.
    source.Feed(Frame("|0123456789abcdef") + kVersion);
    ASSERT_EQ(source.commands.size(), 1);
    EXPECT_EQ(source.commands.at(0).m_SCP.Noun(), "VERSION");
    EXPECT_TRUE(source.written.isEmpty());
}

TEST(CommFrameWriter, WrapsPayloadBigEndian)
{
    // 0x0102 is 258, so the length bytes are 0, 0, 1, 2, and a swapped byte order would show.
    EXPECT_EQ(WrapBCP(QByteArray(0x0102, 'a')).left(5), Raw({0x7E, 0, 0, 1, 2}));
    EXPECT_EQ(WrapBCP("").toHex(), "7e000000007f");
    EXPECT_EQ(GetBCPPayloadSize(WrapBCP(QByteArray(300, 'a'))), 300u);
    // The header announces one byte but none follows, so the size is reported as 0.
    EXPECT_EQ(GetBCPPayloadSize(Raw({0x7E, 0, 0, 0, 1})), 0u);
    EXPECT_TRUE(IsBCPValid(WrapBCP("x")));
    // A frame must end at its stop byte. Even a single zero behind it makes the buffer invalid.
    EXPECT_FALSE(IsBCPValid(WrapBCP("x") + Raw({0})));
    EXPECT_FALSE(IsBCPValid(Raw({0x7E, 0, 0, 0, 1, 'x', 0x05})));
    EXPECT_EQ(UnwrapBCP(WrapBCP("PARAM GET X")), "PARAM GET X");
    EXPECT_THROW(UnwrapBCP(Raw({0x7E, 0, 0})), STATUS_T);
}

// Responses: the source's own only, the pad byte, the size limit, a failed write.
ResponseData ResponseOfSize(const BufferSource& source, int frameSize)
{
    // For 63 bytes the argument gets 63 - 6 - 7 = 50 letters. The size must be at least 14,
    // because an empty argument is not appended and its blank would be missing.
    ResponseData r;
    r.m_EntityID = source.GetMyEntityID();
    r.m_SCP.SetFullSCP("X 0x00");
    // "X 0x00 " is 7 bytes; one argument fills the rest.
    r.m_SCP.AppendArgString(QString(frameSize - BCP_OVERHEAD - 7, 'a'));
    return r;
}

TEST(CommResponseWriter, PadsFramesOfMultiplesOf64)
{
    BufferSource source;
    // 64 and 128 are exact multiples and grow by one zero byte behind the stop byte. 63 and 65 lie
    // next to a multiple and go out unchanged.
    for (int size : {63, 64, 65, 128})
        source.OnResponse(ResponseOfSize(source, size));
    ASSERT_EQ(source.written.size(), 4);
    EXPECT_EQ(source.written.at(0).size(), 63);
    EXPECT_EQ(source.written.at(1).size(), 65);
    EXPECT_EQ(source.written.at(1).right(2), Raw({0x7F, 0}));
    EXPECT_EQ(source.written.at(2).size(), 65);
    EXPECT_EQ(source.written.at(2).right(1), Raw({0x7F}));
    EXPECT_EQ(source.written.at(3).size(), 129);
}

TEST(CommResponseWriter, IgnoresResponsesOfOtherSources)
{
    BufferSource source;
    BufferSource other;
    source.OnResponse(ResponseOfSize(other, 40));
    EXPECT_TRUE(source.written.isEmpty());
}

TEST(CommResponseWriter, TooLargeBecomesInterfaceError)
{
    BufferSource source(100);
    ResponseData r = ResponseOfSize(source, 90);
    // The frame of 90 bytes would fit the limit of 100, and the binary part pushes it over.
    r.m_SCP.SetBinary(QByteArray(20, 'b'));
    source.OnResponse(r);
    ASSERT_EQ(source.written.size(), 1);
    // The replacement keeps the noun, so the sender can match it, and drops the arguments and the
    // binary part.
    EXPECT_EQ(source.written.at(0), WrapBCP("X 0x20"));
}

TEST(CommResponseWriter, FailedWriteIsLogged)
{
    BufferSource source;
    source.failWrites = true;
    source.OnResponse(ResponseOfSize(source, 40));
    EXPECT_TRUE(source.written.isEmpty());
    // The response could not be sent, so the log is where the failure shows.
    EXPECT_TRUE(ErrorLog::Instance()->GetErrorsAll().join('\n').contains("Error: 0x20"));
}
} // namespace
