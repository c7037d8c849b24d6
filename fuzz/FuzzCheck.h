/*
 * Reports the place and text of a broken invariant on stderr, then aborts the process.
 */
#pragma once

// The fuzz targets' invariant check: a broken invariant is a crash the fuzzer keeps.

#include <cstdio>
#include <cstdlib>

// The condition runs exactly once and in every build, so it may hold calls that change state, such
// as a reader taking an argument. The do-while makes the macro one statement, fit for an if
// without braces.
#define FUZZ_CHECK(condition)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (!(condition))                                                                                    \
        {                                                                                                    \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition);           \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
