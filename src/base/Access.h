#pragma once

// The access level in force: which commands, parameters and identity entries
// may be used. Lower levels are taken freely; factory and developer need
// their passwords (kept in the secrets file, never in the code).

#include "Instrument.h"
#include "StatusCodes.h"
#include "StringTables.h"

#include <QString>

#include <atomic>

extern const StringLookupTableItem AccessStrings[4];
constexpr int32_t NUM_ACCESSSTRINGS = 4;

class Access
{
public:
    // Keys of the two passwords in the secrets file.
    static const char* const DEVELOPER_PASSWORD_KEY;
    static const char* const FACTORY_PASSWORD_KEY;

    // Throws `status` when the level in force is below `level`.
    static void VerifyAccess(eAccessLevel level, STATUS_T status);
    static bool IsAccess(eAccessLevel level);

    static eAccessLevel GetAccess();
    // Factory and developer need their password unless the level in force is
    // already above them; a wrong password throws STATUS_BAD_CMD_ARG.
    static void SetAccess(eAccessLevel level, const QString& password);
    // Whether SetAccess to this level needs the right password at the level in force.
    static bool PasswordRequired(eAccessLevel level);
    // Puts a level in force without any check: the dispatcher's raise and
    // restore around a script's command, and its per-connection levels.
    static void SetAccessIgnorePassword(eAccessLevel level);

    // Names of the levels 0 to 3; anything else throws STATUS_BOOM_BAD_INDEX.
    static QString GetName(eAccessLevel level);
    static eAccessLevel GetLevelId(const QString& name);

    static void SetFactoryAccessLocked();
    static void SetFactoryAccessUnlocked();
    static bool IsFactoryAccessLocked();

private:
    static std::atomic<int32_t> m_CurrentLevel;
    static std::atomic<bool> m_Locked;
};
