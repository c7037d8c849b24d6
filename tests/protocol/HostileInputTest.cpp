// A command source under hostile input: floods of start bytes and absurd
// lengths cost little, are logged a line at a time, are answered once, and
// end the connection where the transport can end it.

#include "BufferSource.h"

#include "base/Debug.h"
#include "base/FileNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

namespace
{
// A source whose transport can be closed, counting the closes.
class ClosableSource : public BufferSource
{
public:
    int closes = 0;

protected:
    bool CloseConnection() override
    {
        ++closes;
        return true;
    }
};

void Drain(BufferSource& source)
{
    QElapsedTimer guard;
    guard.start();
    while (source.BytesAvailable() > 0 && guard.elapsed() < 60000)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

int SkipLines()
{
    DebugLog("end of test", nullptr, true, WARN_INT);
    QFile f(FileNames::PathInVolume(fvUSER, FileNames::DEBUG_LOG_FILE));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return QString::fromUtf8(f.readAll()).count(QStringLiteral("without a valid frame skipped"));
}

const QByteArray kVersion = WrapBCP("VERSION GET");
const QByteArray kTooBig = WrapBCP("UNKNOWN 0x0B");
} // namespace

TEST(HostileInput, StartByteFloodIsAnsweredOnceAndLoggedALineASecond)
{
    BufferSource source;
    QElapsedTimer timer;
    timer.start();
    // Each start byte announces 0x7E7E7E7E bytes, far above the limit; a whole
    // number of refused headers, so the stream ends between them.
    source.Feed(QByteArray(5 * 400000, '\x7E'));
    Drain(source);
    const qint64 seconds = timer.elapsed() / 1000;
    ASSERT_EQ(source.BytesAvailable(), 0);
    EXPECT_EQ(source.written, QList<QByteArray>({kTooBig}));
    EXPECT_TRUE(source.commands.isEmpty());
    const int lines = SkipLines();
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 1 + seconds);

    // A valid frame is handled, and the next bad length is answered again.
    source.Feed(kVersion + QByteArray("\x7E\xFF\xFF\xFF\xFF", 5) + QByteArray("\x7E\xFF\xFF\xFF\xFF", 5));
    ASSERT_EQ(source.commands.size(), 1);
    EXPECT_EQ(source.commands.at(0).m_SCP.Noun(), QString("VERSION"));
    EXPECT_EQ(source.written, QList<QByteArray>({kTooBig, kTooBig}));
}

TEST(HostileInput, FrameInPiecesIsNotGarbage)
{
    BufferSource source;
    for (int i = 0; i < kVersion.size(); ++i)
        source.Feed(kVersion.mid(i, 1));
    ASSERT_EQ(source.commands.size(), 1);
    EXPECT_EQ(SkipLines(), 0);
}

TEST(HostileInput, LongGarbageWithoutAFrameClosesWhereTheTransportCan)
{
    ClosableSource source;
    // Garbage without start bytes, then bad stop bytes: neither resets the count.
    source.Feed(QByteArray(GARBAGE_CLOSE_LIMIT / 2, 'x'));
    Drain(source);
    EXPECT_EQ(source.closes, 0);
    QByteArray badStop = WrapBCP(QByteArray(1000, 'y'));
    badStop[badStop.size() - 1] = 'z';
    QByteArray bad;
    while (bad.size() < GARBAGE_CLOSE_LIMIT / 2 + 2000)
        bad += badStop;
    source.Feed(bad + kVersion);
    Drain(source);
    EXPECT_EQ(source.closes, 1);
    // Nothing more is taken from a closed source.
    EXPECT_TRUE(source.commands.isEmpty());

    // A valid frame in between starts the count again.
    ClosableSource other;
    for (int i = 0; i < 4; ++i)
    {
        other.Feed(QByteArray(GARBAGE_CLOSE_LIMIT / 2, 'x') + kVersion);
        Drain(other);
    }
    EXPECT_EQ(other.closes, 0);
    EXPECT_EQ(other.commands.size(), 4);
}
