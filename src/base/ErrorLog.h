#pragma once

// The errors reported through Error and Fatal, kept in memory for the ERROR
// commands. A run of errors with the same code keeps only its first entry.

#include "StatusCodes.h"
#include "XObject.h"

#include <QMutex>
#include <QStringList>
#include <QVector>

struct LogEntry
{
    QString m_ErrorString;
    STATUS_T m_ErrorCode = STATUS_OK;
    bool m_Viewed = false;
};

class ErrorLog : public XObject
{
    Q_OBJECT

public:
    static ErrorLog* Instance();

    // "0xNN - NAME - text"; empty for an index past the end.
    QString ConvertLogEntryToString(uint32_t index) const;
    // All entries, oldest first; marks them viewed.
    QStringList GetErrorsAll();
    // The entries not yet viewed, oldest first; marks them viewed.
    QStringList GetErrorsNew();
    void Clear();
    int Count() const;

public slots:
    void AddEntry(QString errorString, STATUS_T errorCode);

private:
    explicit ErrorLog(QObject* parent = nullptr);
    QString EntryToString(const LogEntry& entry) const;

    mutable QMutex m_Lock;
    QVector<LogEntry> m_ErrorLog;
};
