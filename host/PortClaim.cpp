#include "host/PortClaim.h"

#include <QString>
#include <QTcpServer>

#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <unistd.h>

quint16 PortClaim::Claim(int* lockFd)
{
    // A port the kernel hands out to client sockets could be taken by one while
    // the firmware starts or restarts, and another process's probe could pick it
    // meanwhile: the claimant would then speak to someone else's firmware.
    constexpr int FIRST = 20000;
    constexpr int COUNT = 12000; // below the usual ephemeral range, 32768 up
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 4 * COUNT; ++attempt)
    {
        const int port = FIRST + static_cast<int>(random() % COUNT);
        const QByteArray lockPath = QStringLiteral("/tmp/zel-test-port-%1.lock").arg(port).toLocal8Bit();
        const int fd = ::open(lockPath.constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0)
            continue;
        QTcpServer probe;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            probe.listen(QHostAddress::Any, static_cast<quint16>(port)))
        {
            *lockFd = fd;
            return static_cast<quint16>(port);
        }
        ::close(fd);
    }
    return 0;
}
