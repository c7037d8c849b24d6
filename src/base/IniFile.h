#pragma once

#include "IniSettings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <mutex>
#include <sys/types.h>

// A settings file as its bytes are now: read whole each time one is made and
// parsed in memory (no copy of it anywhere, nothing of QSettings' cache of
// parsed files, which would serve a file rewritten with the same size within
// one tick of the file clock as it was), and saved whole or not at all.
//
// A host can write settings files, so what is read is outside input: only a
// regular file of at most MAX_BYTES is read (a link, a FIFO, a device or a
// folder is refused without being opened or waited on), and a refused file is
// never written over. For one of the firmware's settings files the file's
// lock is held from the read to the end of the object, so the read, the change
// and the save are one step against every other writer of the file.
class IniFile
{
public:
    // Far above the largest file the firmware writes (some 23 kB).
    static constexpr qint64 MAX_BYTES = 1024 * 1024;

    enum Report
    {
        eReportDamage, // a damaged or refused file is named in an error line
        eQuiet         // the caller reports it (before the log can start)
    };

    // A save keeps the file's mode (0644 for a new file)...
    explicit IniFile(const QString& path);
    // ... or gives it `mode`.
    IniFile(const QString& path, mode_t mode, Report report = eReportDamage);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The content, read and changed as through QSettings (parsed on the first ask).
    IniSettings& Settings();
    // The file's bytes as read, or as the last save wrote them.
    const QByteArray& Bytes() const { return m_Bytes; }
    // The file's path, for messages.
    const QString& FileName() const { return m_Path; }
    // AccessError when the file could not be read or a save failed,
    // FormatError when it was refused or could not all be parsed (the lines
    // read still count).
    QSettings::Status Status();
    // Why the file counts as damaged (its path and the reason), or empty.
    QString DamageString();
    // Writes the changes over the file: a temporary file beside it, renamed
    // over it once every write and the sync to the disk succeeded, so the file
    // is whole before and after. A save that changes no byte writes nothing. A
    // file that could not all be parsed is written with what could (as
    // QSettings does); one that could not be read, or was refused, is never
    // written. False when the file does not hold the changes (or they may not
    // have reached the disk): ErrorString() says why (the path and the
    // system's reason).
    bool Save();
    QString ErrorString() const { return m_Error; }

private:
    void Read();

    QString m_Path;
    std::unique_lock<std::recursive_mutex> m_Lock; // before the read
    bool m_KeepMode;
    mode_t m_Mode;
    Report m_Report;
    QByteArray m_Bytes; // as read, or as last saved
    bool m_ReadFailed = false;
    QString m_Refused; // why the file was not read
    bool m_SaveFailed = false;
    QString m_Error;
    bool m_Parsed = false;
    IniSettings m_Settings;
};
