#pragma once

// What travels between the command sources and the dispatcher in queued
// signals, and the random identity that tells the sources apart.

#include "SCP.h"

#include <QMetaType>
#include <QUuid>

// Gives each command source a random (version 4) id of its own.
class EntityIDProvider
{
public:
    EntityIDProvider() : m_MyEntityID(QUuid::createUuid()) {}
    QUuid GetMyEntityID() const { return m_MyEntityID; }

protected:
    QUuid m_MyEntityID;
};

// A command on its way to the dispatcher.
struct CommandData
{
    QUuid m_EntityID;
    eCommConnection m_ConnectionID = SCP_NO_COMM_CONNECTION;
    SCP m_SCP;
};

// A response on its way back to the source that sent the command.
struct ResponseData
{
    QUuid m_EntityID;
    SCP m_SCP;
    // The process is to end once this answer has been written (the reset family).
    bool m_QuitAfterAnswer = false;
};

Q_DECLARE_METATYPE(SCP)
Q_DECLARE_METATYPE(CommandData)
Q_DECLARE_METATYPE(ResponseData)

// Registers CommandData and ResponseData (and SCP) for queued connections;
// start-up calls it once before any source or the dispatcher exists.
void RegisterCommunicationMetaTypes();
