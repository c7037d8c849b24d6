#pragma once

// The instrument's named integer tunables: defaults, ranges and access levels
// fixed in g_ParamDefs, current values in three "params.ini" layers (user,
// factory, and dev for the OEM and developer levels).

#include "Instrument.h"
#include "StatusCodes.h"
#include "StringTables.h"
#include "XObjectWithSettings.h"

#include <QMap>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

struct ParamDef
{
    const char* m_Name;
    int32_t m_Defaultval;
    int32_t m_Minimum;
    int32_t m_Maximum;
    eAccessLevel m_Access;
    const StringLookupTableItem* m_Lookup;
    uint32_t m_NumLookup;
    bool m_bEmitEvent;
};

struct ParamEntry
{
    const ParamDef* m_Def;
    int32_t m_Val;
};

typedef QMap<QString, ParamEntry> ParamList;

constexpr uint32_t NUM_PARAM_DEFS = 122;
extern const ParamDef g_ParamDefs[NUM_PARAM_DEFS];

class ParamManager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const PARAMS_FILE; // "params.ini"

    static ParamManager* Instance();

    // The file that holds the parameters of a level.
    static QString FileForLevel(eAccessLevel level);

    // C conventions: "0x" hexadecimal, a leading "0" octal, else decimal.
    // False for a text that is not a number or does not fit 32 bits.
    static bool ParseCInteger(const QString& text, int32_t* value);

    // No access check; an unknown name throws STATUS_PARAM_BAD_NAME.
    int32_t GetInt(const QString& name) const;
    // No access check; out of range throws STATUS_PARAM_BAD_RANGE. Saves.
    void SetInt(const QString& name, int32_t value);
    // A parameter above the level in force answers STATUS_PARAM_BAD_NAME.
    QString GetString(const QString& name) const;
    // The path of PARAM SET: access check, C-style number, then SetInt.
    void SetString(const QString& name, const QString& value);
    void SetToDefault(const QString& name);
    // Every name, in alphabetical order.
    QStringList GetAllParams() const;

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;
    virtual void SetAllToDefaultsAndSave();
    virtual void SetAllToDefaults(eAccessLevel level);

    void ResetToFactory();
    void SetModelFeatures() {}

    // Logs what the first load found (values out of range, damaged files);
    // the logger calls it once its file is open, the first load having come
    // before the log could start.
    void LogFirstLoad();

signals:
    void ParamUpdates();

private:
    explicit ParamManager(QObject* parent);

    const ParamEntry& Entry(const QString& upperName) const;
    struct Report
    {
        QStringList m_Warnings; // values outside their rows
        QStringList m_Damage;   // files damaged or refused, their defaults in force
    };
    // Reads the three files over the defaults; returns what to log once no
    // lock is held.
    Report LoadFiles();
    void LogReport(const Report& report);

    ParamList m_Params;
    mutable QReadWriteLock m_ParamsLock;
    QMutex m_FileLock; // one load or save at a time
    // Each layer's bytes and its parameters' values after the last save that
    // held: while both are as they were, a save would write the same bytes.
    struct SavedLayer
    {
        bool m_Valid = false;
        QByteArray m_Bytes;
        QVector<int32_t> m_Values;
    };
    SavedLayer m_Saved[3];
    Report m_Pending;
    QMutex m_PendingLock; // held for the hand-over alone
};
