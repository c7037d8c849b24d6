/*
 * Starts the board before each test and stops it afterwards, and gives derived fixtures short ways
 * to its world, trace and faults.
 */
#pragma once

// A running simulated board for each test, taken away again at its end.

#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"

#include <gtest/gtest.h>

class BoardFixture : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body.
    void SetUp() override { ASSERT_TRUE(SimBoard::Start()); }
    void TearDown() override { SimBoard::Stop(); }

    SimWorld& World() { return SimBoard::World(); }
    // Counts from event 0, the whole trace.
    std::vector<SimTraceEvent> Trace(const QString& kind) { return World().TraceSince(0, kind); }
    static SimFault Failing(int error, int after = 0, int count = 0)
    {
        SimFault fault;
        fault.error = error;
        fault.after = after;
        fault.count = count;
        return fault;
    }
    static SimFault Absent()
    {
        SimFault fault;
        fault.absent = true;
        return fault;
    }
};
