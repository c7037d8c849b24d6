/*
 * Indexes command objects by a case-sensitive text key, with a fallback to the noun's "*" entry.
 */
#include "CommandObjectWarehouse.h"

void CommandObjectWarehouse::Store(const QString& noun, const QString& verb, AbstractCommandObject* object)
{
    m_Handlers.insert(noun + QLatin1Char('-') + verb, object);
}

AbstractCommandObject* CommandObjectWarehouse::Locate(const QString& noun, const QString& verb) const
{
    auto it = m_Handlers.constFind(noun + QLatin1Char('-') + verb);
    if (it != m_Handlers.constEnd())
        return it.value();
    const auto fallback = m_Handlers.constFind(noun + QLatin1String("-*"));
    // With VERSION-* and VERSION-GET stored, VERSION alone finds the first, while VERSION with SET
    // throws.
    if (fallback != m_Handlers.constEnd() && (verb.isEmpty() || noun.toUpper() == QLatin1String("HELP")))
        return fallback.value();
    throw STATUS_BAD_CMD;
}
