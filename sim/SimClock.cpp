/*
 * Keeps simulated time as a millisecond offset to the host clock, so it runs on between calls and
 * is restored from a small text file.
 */
#include "SimClock.h"

#include "base/FileManager.h"
#include "base/InstallRoot.h"
#include "base/SystemClock.h"

#include <QDir>
#include <QFile>

QString SimClock::FilePath()
{
    return InstallRoot::PathOf(QStringLiteral("sim/clock"));
}

void SimClock::Load()
{
    QFile file(FilePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool ok = false;
    const qint64 offset = file.readAll().trimmed().toLongLong(&ok);
    if (ok)
        SystemClock::SetOffsetMs(offset);
}

void SimClock::Set(const QDateTime& time)
{
    // Measured against the host clock, not SystemClock, so an offset already in force is not
    // counted again.
    const qint64 offset = time.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch();
    SystemClock::SetOffsetMs(offset);
    QDir().mkpath(InstallRoot::PathOf(QStringLiteral("sim")));
    FileManager::Instance()->SaveFile(FilePath(), QByteArray::number(offset) + '\n',
                                      QFileDevice::ReadOther | QFileDevice::WriteOther);
}
