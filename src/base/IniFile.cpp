#include "IniFile.h"

#include "FileManager.h"

#include <QFile>

#include <sys/stat.h>

IniFile::IniFile(const QString& path) : IniFile(path, 0644)
{
    m_KeepMode = true;
}

IniFile::IniFile(const QString& path, mode_t mode) : m_Path(path), m_KeepMode(false), m_Mode(mode)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
    {
        m_Bytes = file.readAll();
        m_ReadFailed = file.error() != QFileDevice::NoError;
    }
    else
        m_ReadFailed = file.exists();
    if (m_ReadFailed)
        m_Error = QStringLiteral("%1: %2").arg(path, file.errorString());
    else
        m_Settings = IniSettings(m_Bytes);
}

QSettings::Status IniFile::Status() const
{
    if (m_ReadFailed || m_SaveFailed)
        return QSettings::AccessError;
    return m_Settings.status();
}

bool IniFile::Save()
{
    // What could not be read is not known: writing would lose it.
    if (m_ReadFailed)
        return false;
    // As with QSettings, a file is written only after a change.
    if (!m_Settings.Changed())
        return true;
    const QByteArray bytes = m_Settings.ToBytes();
    if (bytes == m_Bytes)
        return true;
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
