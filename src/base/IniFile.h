#pragma once

#include <QSettings>
#include <QString>
#include <QTemporaryFile>

#include <memory>

// A settings file as its bytes are now. QSettings keeps what it parsed of a
// file for the next QSettings on the same path, and reads the file again only
// when its size or its time of change differ: a file rewritten with the same
// size within one tick of the file clock (a FILE PUT or a RESTORE, then the
// reload; a save, then a load) would read as it was. Here the bytes are read
// each time into a private copy no QSettings has seen, and a save writes the
// copy's content over the file, whole.
class IniFile
{
public:
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // The content, read and changed through QSettings.
    QSettings& Settings() { return *m_Settings; }
    // The file's path, for messages.
    const QString& FileName() const { return m_Path; }
    // AccessError when the file could not be read or a save failed,
    // FormatError when it could not be parsed (the lines read still count).
    QSettings::Status Status() const;
    // Writes the changes over the file: beside it, then renamed over, so the
    // file is whole before and after (its permissions are kept). A save that
    // changes no byte leaves the file alone. Returns whether the file holds them
    // (also when it could not all be parsed: it then holds what could).
    bool Save();

private:
    QString m_Path;
    QByteArray m_Bytes;
    QSettings::Status m_Status = QSettings::NoError;
    bool m_Direct = false; // no copy could be made
    QTemporaryFile m_Copy;
    std::unique_ptr<QSettings> m_Settings; // destroyed before the copy
};
