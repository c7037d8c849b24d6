// A settings file of arbitrary bytes (a host can put one): read as QSettings
// itself reads the same bytes, and its values written as QSettings writes them.

#include "FuzzCheck.h"
#include "base/IniSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace
{
bool SameValue(const QVariant& a, const QVariant& b)
{
    return a.userType() == b.userType() && (a == b || a.toString() == b.toString());
}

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const IniSettings ours(bytes);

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
            FUZZ_CHECK(key.isEmpty() || SameValue(ours.value(key), qt.value(key)));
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
