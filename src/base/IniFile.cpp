#include "base/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <atomic>

namespace
{
// A name the process never used before: its parsed content cannot be in
// QSettings' keeping.
QString CopyTemplate()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("%1/zel-ini-%2-%3-XXXXXX")
        .arg(QDir::tempPath())
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}
} // namespace

IniFile::IniFile(const QString& path) : m_Path(path), m_Copy(CopyTemplate())
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        m_Bytes = file.readAll();
    else if (file.exists())
        m_Status = QSettings::AccessError;
    if (m_Copy.open() && m_Copy.write(m_Bytes) == m_Bytes.size() && m_Copy.flush())
    {
        m_Copy.close();
        m_Settings = std::make_unique<QSettings>(m_Copy.fileName(), QSettings::IniFormat);
        // The copy is private: written in place, without a sync to the disk.
        m_Settings->setAtomicSyncRequired(false);
        return;
    }
    // No room for the copy: the file itself, as QSettings keeps it.
    m_Direct = true;
    m_Settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

IniFile::~IniFile() = default;

QSettings::Status IniFile::Status() const
{
    return m_Status != QSettings::NoError ? m_Status : m_Settings->status();
}

bool IniFile::Save()
{
    // A file that could not be parsed is still written: what could be read,
    // and the changes (as QSettings does).
    m_Settings->sync();
    if (m_Status == QSettings::AccessError || m_Settings->status() == QSettings::AccessError)
    {
        m_Status = QSettings::AccessError;
        return false;
    }
    if (m_Direct)
        return true;
    QFile copy(m_Copy.fileName());
    if (!copy.open(QIODevice::ReadOnly))
    {
        m_Status = QSettings::AccessError;
        return false;
    }
    const QByteArray bytes = copy.readAll();
    if (bytes == m_Bytes)
        return true;
    QSaveFile file(m_Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    {
        m_Status = QSettings::AccessError;
        return false;
    }
    m_Bytes = bytes;
    return true;
}
