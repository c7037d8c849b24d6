/*
 * Turns a status thrown by a call into a return value; exceptions of other types pass through to
 * the caller.
 */
#include "support/StatusOf.h"

STATUS_T StatusOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (STATUS_T status)
    {
        return status;
    }
    return STATUS_OK;
}
