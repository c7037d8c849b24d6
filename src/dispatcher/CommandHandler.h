#pragma once

// The dispatcher: runs every command of every source one at a time on the
// command thread, applies the access-level and low-power gates, turns any
// failure into the response's status and broadcasts the response.

#include "base/XObject.h"
#include "commands/CommandObjectWarehouse.h"
#include "protocol/EventDefs.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QUuid>

#include <atomic>

class CommandObjectFactory;

class CommandHandler : public XObject
{
    Q_OBJECT

public:
    // The dispatcher on the command thread, starting it on first use.
    // Throws STATUS_FAILED_TO_INIT when it could not be built.
    static CommandHandler* Instance();

    // Runs one command now, on the calling thread; what OnCommand does.
    ResponseData Dispatch(const CommandData& data);

signals:
    void Command(CommandData data);
    void Response(ResponseData response);
    // Every received packet pets the power manager's watchdog through this.
    void RestartTimer();

public slots:
    void OnCommand(CommandData data);
    // A source that has gone (a closed connection) loses its access level.
    void OnSourceGone(QUuid entityId);

private:
    explicit CommandHandler(QObject* parent = nullptr);
    friend class CommandHandlerTask;

    SCP Run(const SCP& command);

    static std::atomic<CommandHandler*> s_Instance;

    CommandObjectFactory* m_pFactory;
    CommandObjectWarehouse m_Warehouse;
    QRecursiveMutex m_Lock;
    // The access level of each connected source; a source starts at user level.
    QHash<QUuid, int32_t> m_SourceLevels;
    // Commands now running on the command thread, one inside another.
    int m_Depth = 0;
};
