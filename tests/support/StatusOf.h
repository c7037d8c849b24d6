#pragma once

#include "base/StatusCodes.h"

#include <functional>

// The status a call throws, or STATUS_OK when it returns.
STATUS_T StatusOf(const std::function<void()>& call);
