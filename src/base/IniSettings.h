#pragma once

// The content of one settings file, held in memory in QSettings' INI form:
// parsed from the file's bytes and written back as the very bytes QSettings
// writes on this system for the same values (sections and keys in its sorted
// order, its escapes, the @ByteArray, @Variant and @DateTime forms, comma
// lists), so a file written by either reads the same in the other. Nothing of
// it goes through a file or through QSettings' process-wide cache of parsed
// files, which would serve a file rewritten with the same size within one tick
// of the file clock as it was.
//
// The member functions are QSettings' own, with its meaning, so that code
// written against QSettings reads the same.
//
// The bytes are a host's input (a host can put a settings file), so the
// reader differs from QSettings where QSettings trusts them: no streamed
// value is handed to a data stream. A "@Variant(" of a fixed-size number (the
// form a float is written in) is read by hand from exactly its bytes; any
// other "@Variant(" and every "@DateTime(" (no saver of ours writes one) stay
// the line's text and make the status FormatError. Nothing recurses, and each
// scan ends with its own line, so the time is linear in the bytes.

#include <QByteArray>
#include <QMap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

class IniSettings
{
public:
    IniSettings() = default;
    // Parses the bytes; status() is FormatError when a line could not be
    // read (the lines that could still count, as with QSettings) or held a
    // streamed value kept as its text. Never throws.
    explicit IniSettings(const QByteArray& bytes);

    // The file's bytes as QSettings would write them for the values held.
    QByteArray ToBytes() const;

    QSettings::Status status() const { return m_Status; }
    // Whether a value was set or removed since the bytes were parsed; a value
    // set to what the file holds in the same words (5 over the text "5") is
    // no change.
    bool Changed() const { return m_Changed; }

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);
    bool contains(const QString& key) const;
    // The key and every key below it; an empty key removes the current group.
    void remove(const QString& key);
    void clear();

    void beginGroup(const QString& prefix);
    void endGroup();
    QString group() const;
    QStringList allKeys() const;
    QStringList childKeys() const;
    QStringList childGroups() const;

private:
    enum Children
    {
        eAllKeys,
        eChildKeys,
        eChildGroups
    };

    QString ActualKey(const QString& key) const;
    QStringList ChildrenOf(Children which) const;
    void ParseSection(const QString& section, const QByteArray& data);

    QMap<QString, QVariant> m_Keys; // full keys ("group/key"), as QSettings orders them
    QString m_GroupPrefix;          // "a/b/" inside beginGroup("a/b")
    QStringList m_Groups;
    bool m_Utf8 = false; // the file began with a UTF-8 byte order mark
    bool m_Changed = false;
    QSettings::Status m_Status = QSettings::NoError;
};
