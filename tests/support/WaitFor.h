#pragma once

#include <functional>

// Polls `done` until it holds, handling the calling thread's events between
// polls (queued signals reach the test's objects); false when `timeoutMs` pass.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000, int pollMs = 2);
