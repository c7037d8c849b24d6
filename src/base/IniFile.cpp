#include "IniFile.h"

#include "Debug.h"
#include "FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What the file is, when it is not a regular one.
QString KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString TooLarge(qint64 size)
{
    return QStringLiteral("%1 bytes, more than the %2 a settings file may hold")
        .arg(size)
        .arg(IniFile::MAX_BYTES);
}
} // namespace

IniFile::IniFile(const QString& path) : IniFile(path, 0644)
{
    m_KeepMode = true;
}

IniFile::IniFile(const QString& path, mode_t mode, Report report)
    : m_Path(path), m_Lock(FileManager::LockSettingsFile(path)), m_KeepMode(false), m_Mode(mode),
      m_Report(report)
{
    Read();
}

IniFile::~IniFile()
{
    // Reported once the file's lock is given back: the first line of the log
    // starts the logger, which reads settings files of its own.
    const QString damage = m_Report == eReportDamage ? DamageString() : QString();
    if (m_Lock.owns_lock())
        m_Lock.unlock();
    if (!damage.isEmpty())
        Error(QStringLiteral("Settings file %1; the defaults stand for what it could not give").arg(damage),
              STATUS_FILE_READ_FAIL, nullptr);
}

void IniFile::Read()
{
    // Read with the plain calls: a settings file is read at every password
    // check and every parameter's save. Looked at before it is opened, so a
    // FIFO or a device is never opened at all; opened without following a
    // link and without waiting, then looked at again, in case it changed.
    const QByteArray native = QFile::encodeName(m_Path);
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0)
    {
        if (errno != ENOENT && errno != ENOTDIR)
        {
            m_ReadFailed = true;
            m_Error = QStringLiteral("%1: %2").arg(m_Path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return;
    }
    if (!S_ISREG(st.st_mode))
    {
        m_Refused = KindOf(st.st_mode);
        return;
    }
    if (st.st_size > MAX_BYTES)
    {
        m_Refused = TooLarge(st.st_size);
        return;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ELOOP)
            m_Refused = KindOf(S_IFLNK);
        else if (errno != ENOENT && errno != ENOTDIR)
        {
            m_ReadFailed = true;
            m_Error = QStringLiteral("%1: %2").arg(m_Path, QString::fromLocal8Bit(std::strerror(errno)));
        }
        return;
    }
    int failure = 0;
    if (::fstat(fd, &st) != 0)
        failure = errno;
    else if (!S_ISREG(st.st_mode))
        m_Refused = KindOf(st.st_mode);
    else
    {
        // One byte past the limit tells a file that grew beyond it.
        m_Bytes.reserve(static_cast<int>(qMin<qint64>(st.st_size, MAX_BYTES)) + 1);
        char buffer[16384];
        for (;;)
        {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
            {
                if (m_Bytes.size() + n > MAX_BYTES)
                {
                    m_Refused = TooLarge(m_Bytes.size() + n);
                    m_Bytes.clear();
                    m_Bytes.squeeze();
                    break;
                }
                m_Bytes.append(buffer, static_cast<int>(n));
            }
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                failure = errno;
                break;
            }
        }
    }
    ::close(fd);
    m_ReadFailed = failure != 0;
    if (m_ReadFailed)
        m_Error = QStringLiteral("%1: %2").arg(m_Path, QString::fromLocal8Bit(std::strerror(failure)));
    else if (!m_Refused.isEmpty())
        m_Bytes.clear();
}

IniSettings& IniFile::Settings()
{
    if (!m_Parsed)
    {
        m_Parsed = true;
        if (!m_ReadFailed && m_Refused.isEmpty())
            m_Settings = IniSettings(m_Bytes);
    }
    return m_Settings;
}

QSettings::Status IniFile::Status()
{
    if (m_ReadFailed || m_SaveFailed)
        return QSettings::AccessError;
    if (!m_Refused.isEmpty())
        return QSettings::FormatError;
    return Settings().status();
}

QString IniFile::DamageString()
{
    if (!m_Refused.isEmpty())
        return QStringLiteral("%1 is refused: %2").arg(m_Path, m_Refused);
    // Damage is known once the content was asked for.
    if (!m_ReadFailed && m_Parsed && m_Settings.status() == QSettings::FormatError)
        return QStringLiteral("%1 is damaged: a line could not be read").arg(m_Path);
    return QString();
}

bool IniFile::Save()
{
    // What could not be read is not known: writing would lose it. A refused
    // file stays as the host left it, for the host to mend (and a link is
    // neither replaced nor written through).
    if (m_ReadFailed)
        return false;
    if (!m_Refused.isEmpty())
    {
        m_Error = QStringLiteral("%1 is refused: %2").arg(m_Path, m_Refused);
        return false;
    }
    // As with QSettings, a file is written only after a change.
    if (!m_Parsed || !m_Settings.Changed())
        return true;
    const QByteArray bytes = m_Settings.ToBytes();
    if (bytes == m_Bytes)
        return true;
    // A file's first save may be the first of its folder.
    QDir().mkpath(QFileInfo(m_Path).absolutePath());
    mode_t mode = m_Mode;
    struct stat st = {};
    if (m_KeepMode && ::stat(QFile::encodeName(m_Path).constData(), &st) == 0)
        mode = st.st_mode & 0775; // never writable by all
    QString error;
    bool placed = false;
    if (!FileManager::WriteWhole(m_Path, bytes, mode, &error, &placed))
    {
        m_SaveFailed = true;
        m_Error = QStringLiteral("%1: %2").arg(m_Path, error);
        // A file in place is what the next read finds, synced or not.
        if (placed)
            m_Bytes = bytes;
        return false;
    }
    m_SaveFailed = false;
    m_Error.clear();
    m_Bytes = bytes;
    return true;
}
