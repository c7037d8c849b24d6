#include "IniFile.h"

#include "FileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

IniFile::IniFile(const QString& path) : IniFile(path, 0644)
{
    m_KeepMode = true;
}

IniFile::IniFile(const QString& path, mode_t mode) : m_Path(path), m_KeepMode(false), m_Mode(mode)
{
    // Read with the plain calls: a settings file is read at every password
    // check and every parameter's save.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int failure = fd < 0 && errno != ENOENT && errno != ENOTDIR ? errno : 0;
    if (fd >= 0)
    {
        char buffer[16384];
        for (;;)
        {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                m_Bytes.append(buffer, static_cast<int>(n));
            else if (n == 0)
                break;
            else if (errno != EINTR)
            {
                failure = errno;
                break;
            }
        }
        ::close(fd);
    }
    m_ReadFailed = failure != 0;
    if (m_ReadFailed)
        m_Error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(failure)));
}

IniSettings& IniFile::Settings()
{
    if (!m_Parsed)
    {
        m_Parsed = true;
        if (!m_ReadFailed)
            m_Settings = IniSettings(m_Bytes);
    }
    return m_Settings;
}

QSettings::Status IniFile::Status()
{
    if (m_ReadFailed || m_SaveFailed)
        return QSettings::AccessError;
    return Settings().status();
}

bool IniFile::Save()
{
    // What could not be read is not known: writing would lose it.
    if (m_ReadFailed)
        return false;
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
    if (!FileManager::WriteWhole(m_Path, bytes, mode, &error))
    {
        m_SaveFailed = true;
        m_Error = QStringLiteral("%1: %2").arg(m_Path, error);
        return false;
    }
    m_SaveFailed = false;
    m_Error.clear();
    m_Bytes = bytes;
    return true;
}
