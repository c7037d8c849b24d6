/*
 * Keeps reported errors in a list guarded by m_Lock, so threads can add entries while others read.
 * Entries are turned into text only when read.
 */
#include "ErrorLog.h"

#include "Singleton.h"

#include <QMutexLocker>

namespace
{
// Any thread may report the first error.
LazySingleton<ErrorLog> s_ErrorLog;
} // namespace

ErrorLog::ErrorLog(QObject* parent) : XObject(parent) {}

ErrorLog* ErrorLog::Instance()
{
    return s_ErrorLog.Get([] { return new ErrorLog(); });
}

void ErrorLog::AddEntry(QString errorString, STATUS_T errorCode)
{
    QMutexLocker lock(&m_Lock);
    // Only the last entry is compared, so codes A, A, B, A leave A, B, A. An empty log counts as
    // STATUS_OK, so that code cannot be its first entry.
    const STATUS_T last = m_ErrorLog.isEmpty() ? STATUS_OK : m_ErrorLog.last().m_ErrorCode;
    if (errorCode == last)
        return;
    m_ErrorLog.append(LogEntry{errorString, errorCode, false});
}

// Called with m_Lock held; the mutex is not recursive, so this must not lock it again.
QString ErrorLog::EntryToString(const LogEntry& entry) const
{
    return QStringLiteral("%1 - %2 - %3")
        .arg(StatusCodeToString(entry.m_ErrorCode), StatusCodeToNameString(entry.m_ErrorCode),
             entry.m_ErrorString);
}

QString ErrorLog::ConvertLogEntryToString(uint32_t index) const
{
    QMutexLocker lock(&m_Lock);
    if (index >= static_cast<uint32_t>(m_ErrorLog.size()))
        return QString();
    return EntryToString(m_ErrorLog.at(static_cast<int>(index)));
}

QStringList ErrorLog::GetErrorsAll()
{
    QMutexLocker lock(&m_Lock);
    QStringList texts;
    for (LogEntry& entry : m_ErrorLog)
    {
        texts.append(EntryToString(entry));
        entry.m_Viewed = true;
    }
    return texts;
}

QStringList ErrorLog::GetErrorsNew()
{
    QMutexLocker lock(&m_Lock);
    QStringList texts;
    for (LogEntry& entry : m_ErrorLog)
    {
        if (entry.m_Viewed)
            continue;
        texts.append(EntryToString(entry));
        entry.m_Viewed = true;
    }
    return texts;
}

void ErrorLog::Clear()
{
    QMutexLocker lock(&m_Lock);
    // This also forgets the last code, so the same error is recorded again afterwards.
    m_ErrorLog.clear();
}

int ErrorLog::Count() const
{
    QMutexLocker lock(&m_Lock);
    return m_ErrorLog.size();
}
