// Parsing a settings file of 1 MiB that a host made hostile, beside its anchor
// in the same run: reading the same file's bytes and splitting them into
// lines by hand (a loop over the bytes, each line its own byte array). Each
// hostile form costs the reader time linear in its bytes, so the ratio of
// the two is a constant of the form, whatever its size.

#include "base/IniSettings.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr int SIZE = 1024 * 1024;

QByteArray Repeated(const QByteArray& line)
{
    QByteArray out;
    out.reserve(SIZE + line.size());
    while (out.size() + line.size() <= SIZE)
        out += line;
    return out;
}

QByteArray Hostile(int form)
{
    switch (form)
    {
    case 0: // sections never closed
        return Repeated("[x\n");
    case 1: // short keys
    {
        QByteArray out = "[General]\n";
        for (int i = 0; out.size() < SIZE - 16; ++i)
            out += "K" + QByteArray::number(i) + "=1\n";
        return out;
    }
    case 2: // one line of streamed values, nested lists
        return "[General]\nX=" + Repeated("@Variant(\\0\\0\\0\\t\\0\\0\\0\\x1") + ")\n";
    case 3: // one line
        return "[General]\nX=" + Repeated("y") + "\n";
    case 4: // NUL bytes and bytes that are no UTF-8, after a byte order mark
        return "\xef\xbb\xbf[General]\n" + Repeated(QByteArray("K\0=\xc3\x28\xff\0\n", 9));
    case 5: // escapes
        return "[General]\nE=" + Repeated("\\x41\\101\\n\"q\"") + "\n";
    default: // one list of items with blanks around them
        return "[General]\nL=" + Repeated(" a ,") + "\n";
    }
}

const char* const FORMS[] = {"unclosed sections", "short keys", "nested variants",       "one line",
                             "NUL and no UTF-8",  "escapes",    "a list of 4-byte items"};
constexpr int NUM_FORMS = sizeof FORMS / sizeof FORMS[0];

// The form written to a file, as a host leaves it.
QString FileOf(int form)
{
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/%1.ini").arg(form);
    if (!QFile::exists(path))
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(Hostile(form));
    }
    return path;
}

QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The anchor: the file read, and its lines cut out by a loop over the bytes.
void BM_ReadAndSplitLines(benchmark::State& state)
{
    const QString path = FileOf(static_cast<int>(state.range(0)));
    state.SetLabel(FORMS[state.range(0)]);
    qint64 size = 0;
    for (auto _ : state)
    {
        const QByteArray bytes = Read(path);
        QVector<QByteArray> lines;
        int start = 0;
        for (int i = 0; i < bytes.size(); ++i)
        {
            if (bytes.at(i) == '\n')
            {
                lines.append(bytes.mid(start, i - start));
                start = i + 1;
            }
        }
        if (start < bytes.size())
            lines.append(bytes.mid(start));
        benchmark::DoNotOptimize(lines.size());
        size = bytes.size();
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The reader as IniFile runs it: the file read, then parsed.
void BM_ParseHostileFile(benchmark::State& state)
{
    const QString path = FileOf(static_cast<int>(state.range(0)));
    state.SetLabel(FORMS[state.range(0)]);
    qint64 size = 0;
    for (auto _ : state)
    {
        const QByteArray bytes = Read(path);
        const IniSettings parsed(bytes);
        benchmark::DoNotOptimize(parsed.status());
        size = bytes.size();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
} // namespace

BENCHMARK(BM_ReadAndSplitLines)->DenseRange(0, NUM_FORMS - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHostileFile)->DenseRange(0, NUM_FORMS - 1)->Unit(benchmark::kMillisecond);
