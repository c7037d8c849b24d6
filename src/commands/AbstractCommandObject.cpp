/*
 * Fills a command's fields from the constructor's arguments unchecked; with no setters, they
 * change only when the whole object is assigned.
 */
#include "AbstractCommandObject.h"

AbstractCommandObject::AbstractCommandObject(const QString& noun, const QString& verb, CmdHandlerFunc handler,
                                             eAccessLevel access, bool lowPowerEnabled)
    : m_CommandNoun(noun), m_CommandVerb(verb), m_CommandHandler(handler), m_CommandAccess(access),
      m_bLowPowerEnabled(lowPowerEnabled)
{
}
