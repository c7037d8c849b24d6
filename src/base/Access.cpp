/*
 * Keeps one process-wide access level in an atomic and compares it numerically, so a higher level
 * includes the rights of those below it. SetAccess is the checked way to change it and asks
 * PasswordRequired whether a wrong password matters; SetAccessIgnorePassword stores directly. The
 * factory lock is a separate flag, which SetAccess sets when a level below factory is taken.
 */
#include "Access.h"

#include "Secrets.h"

// The names must be lower case, because GetLevelId lowers its input before comparing.
const StringLookupTableItem AccessStrings[4] = {
    {"user", eAccessUser},
    {"oem", eAccessOEM},
    {"factory", eAccessFactory},
    {"developer", eAccessDeveloper},
};

const char* const Access::DEVELOPER_PASSWORD_KEY = "DEVELOPER_PASSWORD";
const char* const Access::FACTORY_PASSWORD_KEY = "FACTORY_PASSWORD";

std::atomic<int32_t> Access::m_CurrentLevel{eAccessUser};
std::atomic<bool> Access::m_Locked{false};

namespace
{
bool PasswordMatches(const char* key, const QString& password)
{
    return Secrets::Matches(password.toUtf8(), Secrets::Value(QString::fromLatin1(key)));
}
} // namespace

void Access::VerifyAccess(eAccessLevel level, STATUS_T status)
{
    // The status is the caller's, so each use can report its own error.
    if (m_CurrentLevel.load() < static_cast<int32_t>(level))
        throw status;
}

bool Access::IsAccess(eAccessLevel level)
{
    return m_CurrentLevel.load() >= static_cast<int32_t>(level);
}

eAccessLevel Access::GetAccess()
{
    return static_cast<eAccessLevel>(m_CurrentLevel.load());
}

void Access::SetAccess(eAccessLevel level, const QString& password)
{
    if (level == eAccessDeveloper)
    {
        // The password is checked even when the level would allow skipping
        // it, so the answer takes the same time either way.
        const bool ok = PasswordMatches(DEVELOPER_PASSWORD_KEY, password);
        if (!ok && PasswordRequired(level))
            throw STATUS_BAD_CMD_ARG;
        m_CurrentLevel.store(eAccessDeveloper);
        return;
    }
    if (level == eAccessFactory)
    {
        const bool ok = PasswordMatches(FACTORY_PASSWORD_KEY, password);
        if (!ok && PasswordRequired(level))
            throw STATUS_BAD_CMD_ARG;
        m_CurrentLevel.store(eAccessFactory);
        return;
    }
    // Taking user or OEM level also sets the factory lock; SetAccess does not clear it again when
    // the level rises.
    if (level < eAccessFactory)
        m_Locked.store(true);
    m_CurrentLevel.store(level);
}

bool Access::PasswordRequired(eAccessLevel level)
{
    const int32_t current = m_CurrentLevel.load();
    // Developer needs its password from every level below it, and factory from user or OEM.
    // Staying at the same level, or stepping down from developer to factory, needs none.
    return (level == eAccessDeveloper && current <= eAccessFactory) ||
           (level == eAccessFactory && current <= eAccessOEM);
}

void Access::SetAccessIgnorePassword(eAccessLevel level)
{
    m_CurrentLevel.store(level);
}

QString Access::GetName(eAccessLevel level)
{
    // The range is checked before the table lookup, so a bad level throws here.
    if (level < eAccessUser || level >= NUM_ACCESS_LEVEL)
        throw STATUS_BOOM_BAD_INDEX;
    return GetStringFromList(level, AccessStrings, NUM_ACCESSSTRINGS);
}

eAccessLevel Access::GetLevelId(const QString& name)
{
    // Case does not matter: "OEM" finds the row "oem".
    const QString lower = name.toLower();
    for (const StringLookupTableItem& row : AccessStrings)
    {
        if (lower == QLatin1String(row.item))
            return static_cast<eAccessLevel>(row.id);
    }
    throw STATUS_BOOM_BAD_INDEX;
}

void Access::SetFactoryAccessLocked()
{
    m_Locked.store(true);
}

void Access::SetFactoryAccessUnlocked()
{
    m_Locked.store(false);
}

bool Access::IsFactoryAccessLocked()
{
    return m_Locked.load();
}
