// Frame scanner plus packet parse over a stream of mixed frames: short
// commands, answers with results, binary packets and stray bytes.

#include "protocol/BCP.h"
#include "protocol/FrameScanner.h"
#include "protocol/SCP.h"

#include <benchmark/benchmark.h>

namespace
{
// The byte source of the scanner over one buffer, taken from the front.
class StreamSource
{
public:
    explicit StreamSource(const QByteArray& bytes) : m_Bytes(bytes) {}
    int64_t BytesAvailable() const { return m_Bytes.size() - m_Pos; }
    QByteArray Read(int64_t n)
    {
        // Clamps to what is left, so a request past the end gives a shorter array, and an empty
        // one once the buffer is used up.
        const int take = int(qMin<int64_t>(n, BytesAvailable()));
        // Wraps the bytes without copying them, which keeps the source's own cost out of the
        // timing. The result is valid only while m_Bytes lives unchanged.
        const QByteArray out = QByteArray::fromRawData(m_Bytes.constData() + m_Pos, take);
        m_Pos += take;
        return out;
    }
    void Rewind() { m_Pos = 0; }

private:
    QByteArray m_Bytes;
    int m_Pos = 0;
};

QByteArray MixedStream(int binarySize)
{
    // The step of 31 is odd, so each run of 256 bytes holds every byte value once, starting 7, 38,
    // 69. With size 0 the two binary packets end at their '|'.
    QByteArray binary(binarySize, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 31 + 7);
    QByteArray stream;
    for (int i = 0; i < 64; ++i)
    {
        stream += WrapBCP("PARAM GET CALWHITETIMEOUT");
        stream += WrapBCP("MEAS 0x00 12.50 -3.25 7.00 0x00FF \n  A\n  B");
        // The explicit length is needed because the literal starts with a zero byte and would
        // otherwise give an empty array.
        stream += QByteArray("\x00\x01", 2); // pad and stray bytes
        stream += WrapBCP("FILE PUT user image.bin 3 |" + binary);
        stream += WrapBCP("CAMERA 0x00 640 480 |" + binary);
        stream += WrapBCP("ACCESS SET LEVEL factory secret");
    }
    return stream;
}

void BM_ScanAndParse(benchmark::State& state)
{
    const QByteArray stream = MixedStream(int(state.range(0)));
    StreamSource source(stream);
    FrameScanner scanner;
    QByteArray payload;
    SCP packet;
    for (auto _ : state)
    {
        source.Rewind();
        int64_t frames = 0;
        for (;;)
        {
            const FrameScanner::eScanResult r = scanner.Next(source, 10000000, &payload);
            // The pass ends only when the scanner asks for more than the source has; any other
            // result that is not a frame just scans on.
            if (r == FrameScanner::eScanNeedMore)
                break;
            if (r == FrameScanner::eScanFrame)
            {
                packet.SetFullSCP(payload);
                benchmark::DoNotOptimize(packet);
                ++frames;
            }
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_ScanAndParse)->Arg(0)->Arg(512)->Arg(16384)->Arg(262144);
} // namespace
