// A settings file of arbitrary bytes (a host can put one): the reader never
// throws, and what it reads is what QSettings itself reads of the same bytes,
// value by value and element by element, except the streamed values it keeps
// as their text (which QSettings would hand to its data stream, so it is not
// run on those); its values are written as QSettings writes them. The lane
// runs this with a bound on every single allocation (scripts/fuzz), so a
// reader that allocates what a file claims is a finding, as is a recursion
// that overruns the stack.

#include "FuzzCheck.h"
#include "base/IniSettings.h"
#include "tests/support/SameVariant.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unistd.h>

namespace
{
QString FreshPath()
{
    // In memory where the machine has it: QSettings syncs each file it writes.
    static const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static const QString dir = base + QStringLiteral("/zel-fuzz-settings-%1").arg(::getpid());
    static int n = 0;
    QDir().mkpath(dir);
    return dir + QStringLiteral("/%1.ini").arg(++n);
}

bool KeptAsText(const QVariant& v)
{
    // The form QSettings streams: the text begins with it and ends with ')'.
    const QString text = v.toString();
    return v.userType() == QMetaType::QString && text.endsWith(QLatin1Char(')')) &&
           (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")));
}

// Whether the reader kept a streamed value of the file as its text.
bool KeptAny(const IniSettings& settings)
{
    for (const QString& key : settings.allKeys())
    {
        const QVariant v = settings.value(key);
        if (KeptAsText(v))
            return true;
        if (v.userType() == QMetaType::QVariantList)
        {
            for (const QVariant& item : v.toList())
                if (KeptAsText(item))
                    return true;
        }
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::unique_ptr<IniSettings> parsed;
    try
    {
        parsed = std::make_unique<IniSettings>(bytes);
    }
    catch (...)
    {
        FUZZ_CHECK(!"the reader threw");
    }
    const IniSettings& ours = *parsed;

    // A kept value marks the file damaged. A damaged file that may hold a
    // streamed value (an '@', or an escape that makes one), even under a key
    // a later line set again, is not for QSettings, which would stream it.
    // What is written back of it reads without a fault too.
    FUZZ_CHECK(!KeptAny(ours) || ours.status() == QSettings::FormatError);
    if (ours.status() == QSettings::FormatError && (bytes.contains('@') || bytes.contains('\\')))
    {
        std::unique_ptr<IniSettings> again;
        try
        {
            again = std::make_unique<IniSettings>(ours.ToBytes());
        }
        catch (...)
        {
            FUZZ_CHECK(!"the reader threw on what the writer wrote");
        }
        FUZZ_CHECK(again != nullptr);
        return 0;
    }

    // QSettings on a path it never saw, so nothing of its cache takes part.
    const QString path = FreshPath();
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    {
        QSettings qt(path, QSettings::IniFormat);
        const QStringList keys = qt.allKeys();
        FUZZ_CHECK(ours.allKeys() == keys);
        FUZZ_CHECK(ours.status() == qt.status());
        for (const QString& key : keys)
            FUZZ_CHECK(key.isEmpty() || SameVariant(ours.value(key), qt.value(key)));
    }
    QFile::remove(path);

    // What QSettings writes for the same values is what we write.
    const QString out = FreshPath();
    {
        QSettings qt(out, QSettings::IniFormat);
        for (const QString& key : ours.allKeys())
        {
            if (!key.isEmpty())
                qt.setValue(key, ours.value(key));
        }
    }
    IniSettings written;
    for (const QString& key : ours.allKeys())
    {
        if (!key.isEmpty())
            written.setValue(key, ours.value(key));
    }
    QFile file(out);
    const QByteArray theirs = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    QFile::remove(out);
    FUZZ_CHECK(written.ToBytes() == theirs);
    return 0;
}
