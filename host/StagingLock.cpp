#include "host/StagingLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Takers that each meet a file just removed by a holder letting go: far more than two processes make.
constexpr int MAX_TRIES = 1000;

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

StagingLock::StagingLock(const QString& path) : m_Path(path)
{
    const QByteArray file = QFile::encodeName(path);
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt)
    {
        // Made here, or there already; a missing parent made too.
        if (::mkdir(folderName.constData(), 0755) != 0 && errno != EEXIST && !QDir().mkpath(folder))
        {
            m_Error = QStringLiteral("cannot make %1").arg(folder);
            return;
        }
        const int fd = ::open(file.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            if (errno == ENOENT)
                continue; // the folder went as its last holder let go
            m_Error = SystemError();
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            m_Busy = errno == EWOULDBLOCK;
            m_Error = SystemError();
            ::close(fd);
            return;
        }
        // The file locked must be the one the path names: a holder may have removed it meanwhile.
        struct stat locked;
        struct stat named;
        if (::fstat(fd, &locked) == 0 && ::stat(file.constData(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
        {
            m_Fd = fd;
            return;
        }
        ::close(fd);
    }
    m_Error = QStringLiteral("the lock file kept being replaced");
}

StagingLock::~StagingLock()
{
    Release();
}

void StagingLock::Release()
{
    if (m_Fd < 0)
        return;
    // Removed while still held: a taker that opened it meanwhile sees that it is gone.
    ::unlink(QFile::encodeName(m_Path).constData());
    ::close(m_Fd);
    m_Fd = -1;
    QDir().rmdir(QFileInfo(m_Path).absolutePath());
}
