/*
 * Registers the types that queued signals copy between threads.
 */
#include "EventDefs.h"

void RegisterCommunicationMetaTypes()
{
    qRegisterMetaType<SCP>("SCP");
    qRegisterMetaType<CommandData>("CommandData");
    qRegisterMetaType<ResponseData>("ResponseData");
}
