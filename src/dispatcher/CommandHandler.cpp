#include "CommandHandler.h"
#include "commands/CommandContext.h"

#include "CommandHandlerTask.h"
#include "base/Access.h"
#include "base/InstrumentHelpers.h"
#include "base/PowerState.h"
#include "commands/CommandObjectFactory.h"
#include "commands/CommandTable.h"

#include <QMutexLocker>

#include <exception>

std::atomic<CommandHandler*> CommandHandler::s_Instance{nullptr};

CommandHandler::CommandHandler(QObject* parent)
    : XObject(parent), m_pFactory(CommandObjectFactory::Instance())
{
    RegisterCommandRows();
    for (int32_t id = 0; id < m_pFactory->NumCmdIds(); ++id)
    {
        AbstractCommandObject* object = m_pFactory->Manufacture(id);
        if (object != nullptr)
            m_Warehouse.Store(object->Noun(), object->Verb(), object);
    }
    Debug(QStringLiteral("Command Handler Init Complete"), DEBUG_INT);
}

CommandHandler* CommandHandler::Instance()
{
    return WorkerInstance<CommandHandlerTask>(s_Instance);
}

void CommandHandler::OnCommand(CommandData data)
{
    const ResponseData response = Dispatch(data);
    emit Response(response);
}

void CommandHandler::OnSourceGone(QUuid entityId)
{
    QMutexLocker lock(&m_Lock);
    m_SourceLevels.remove(entityId);
    CommandTable::ForgetSource(entityId);
}

ResponseData CommandHandler::Dispatch(const CommandData& data)
{
    QMutexLocker lock(&m_Lock);
    emit Command(data);
    const SCP command = data.m_SCP;
    const bool fromScript = command.GetCommConnection() == eCommConnectionDAST;
    const eAccessLevel before = Access::GetAccess();
    // A command runs inside another when that one's handler lets the command
    // thread's events run (the shell bridge's wait): the one it interrupted
    // then goes on at its own level.
    const bool nested = m_Depth > 0;
    struct Depth
    {
        int& depth;
        ~Depth() { --depth; }
    } depth{++m_Depth};

    // Each source works at its own level: put it in force for the command and
    // keep what the command leaves behind. A script's command runs raised and
    // is put back afterwards, success or failure.
    if (!fromScript)
        Access::SetAccessIgnorePassword(
            static_cast<eAccessLevel>(m_SourceLevels.value(data.m_EntityID, eAccessUser)));

    ResponseData response;
    response.m_EntityID = data.m_EntityID;
    {
        const CommandContext::Scope scope(data.m_EntityID);
        response.m_SCP = Run(command);
        response.m_QuitAfterAnswer = CommandContext::TakeQuitAfterAnswer();
    }
    // A script's answer goes to the script, not to a transport: nothing to wait for.
    if (fromScript && response.m_QuitAfterAnswer)
    {
        response.m_QuitAfterAnswer = false;
        ExitProgram(0);
    }

    if (fromScript)
    {
        Access::SetAccessIgnorePassword(before);
    }
    else
    {
        m_SourceLevels.insert(data.m_EntityID, Access::GetAccess());
        if (nested)
            Access::SetAccessIgnorePassword(before);
    }
    return response;
}

SCP CommandHandler::Run(const SCP& command)
{
    STATUS_T status = STATUS_OK;
    try
    {
        emit RestartTimer();
        const AbstractCommandObject* object = m_Warehouse.Locate(command.Noun(), command.Verb());
        if (command.GetCommConnection() == eCommConnectionDAST)
            Access::SetAccessIgnorePassword(eAccessDeveloper);
        Access::VerifyAccess(object->Access(), STATUS_BAD_CMD);
        if (PowerState::Current() == ePowerModeLow && !object->LowPowerEnabled())
            throw STATUS_LOW_POWER_MODE;
        return object->Exec(command);
    }
    catch (STATUS_T thrown)
    {
        status = thrown;
    }
    catch (int thrown)
    {
        status = static_cast<STATUS_T>(thrown & 0xFF);
    }
    catch (const std::exception& e)
    {
        status = STATUS_CPP_EXCEPTION;
        Error(QStringLiteral("CommandHandler Exception: %1").arg(QString::fromUtf8(e.what())), status, this);
    }
    catch (...)
    {
        status = STATUS_CPP_EXCEPTION;
        Error("CommandHandler Unknown C++ Failure", status, this);
    }
    SCP response = command;
    response.Respond(status, false);
    return response;
}
