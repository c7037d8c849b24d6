#pragma once

#include "IniSettings.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <sys/types.h>

// A settings file as its bytes are now: read whole each time one is made and
// parsed in memory (no copy of it anywhere, nothing of QSettings' cache of
// parsed files, which would serve a file rewritten with the same size within
// one tick of the file clock as it was), and saved whole or not at all.
class IniFile
{
public:
    // A save keeps the file's mode (0644 for a new file)...
    explicit IniFile(const QString& path);
    // ... or gives it `mode`.
    IniFile(const QString& path, mode_t mode);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The content, read and changed as through QSettings (parsed on the first ask).
    IniSettings& Settings();
    // The file's bytes as read, or as the last save wrote them.
    const QByteArray& Bytes() const { return m_Bytes; }
    // The file's path, for messages.
    const QString& FileName() const { return m_Path; }
    // AccessError when the file could not be read or a save failed,
    // FormatError when it could not be parsed (the lines read still count).
    QSettings::Status Status();
    // Writes the changes over the file: a temporary file beside it, renamed
    // over it once every write and the sync to the disk succeeded, so the file
    // is whole before and after. A save that changes no byte writes nothing. A
    // file that could not all be parsed is written with what could (as
    // QSettings does); one that could not be read is never written. False when
    // the file does not hold the changes: ErrorString() says why (the path and
    // the system's reason), and the file is as it was.
    bool Save();
    QString ErrorString() const { return m_Error; }

private:
    QString m_Path;
    bool m_KeepMode;
    mode_t m_Mode;
    QByteArray m_Bytes; // as read, or as last saved
    bool m_ReadFailed = false;
    bool m_SaveFailed = false;
    QString m_Error;
    bool m_Parsed = false;
    IniSettings m_Settings;
};
