#pragma once

// One command built from a row of the command table.

#include "HandlerDef.h"

#include <QString>

class AbstractCommandObject
{
public:
    AbstractCommandObject(const QString& noun, const QString& verb, CmdHandlerFunc handler,
                          eAccessLevel access, bool lowPowerEnabled);

    QString Noun() const { return m_CommandNoun; }
    QString Verb() const { return m_CommandVerb; }
    eAccessLevel Access() const { return m_CommandAccess; }
    bool LowPowerEnabled() const { return m_bLowPowerEnabled; }

    // Runs the handler on a copy of the packet and returns its response.
    SCP Exec(const SCP& packet) const { return m_CommandHandler(packet); }

private:
    QString m_CommandNoun;
    QString m_CommandVerb;
    CmdHandlerFunc m_CommandHandler;
    eAccessLevel m_CommandAccess;
    bool m_bLowPowerEnabled;
};
