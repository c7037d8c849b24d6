// One poll of a wheel move (position counter, pulses to go, speed: three
// register reads through the OS-call seam into the simulated controller),
// standing and while the wheel turns, beside three plain memory reads.

#include "hardware/Motor.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
Motor& SetUpMotor()
{
    static Motor* motor = []
    {
        SimBoard::Start();
        auto* m = new Motor();
        m->Init(0, 1, 2340, 5025, 2, 2, EIGHTH, true);
        return m;
    }();
    return *motor;
}

void Poll(benchmark::State& state, Motor& motor)
{
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(motor.GetCurrentPosition());
        benchmark::DoNotOptimize(motor.GetRemainingPulses());
        benchmark::DoNotOptimize(motor.IsMoving());
    }
}

void BM_PollStanding(benchmark::State& state)
{
    Poll(state, SetUpMotor());
}
BENCHMARK(BM_PollStanding);

void BM_PollTurning(benchmark::State& state)
{
    Motor& motor = SetUpMotor();
    // Slow, so that the move outlasts the measurement and each poll works out its pulses.
    SimBoard::World().SetTimeScale(0.01);
    motor.EnableMotorDriver(true);
    motor.SetStepsToMove(0);
    motor.SetMoveMethod(Motor::MOTOR_MOVE_CONTINUOUS);
    motor.SetDirection(Motor::MOTOR_DIRECTION_FORWARD);
    motor.SetStartMethod(Motor::START_ACCEL);
    Poll(state, motor);
    motor.StopMotor(Motor::MOTOR_STOP_IMMEDIATE);
    SimBoard::World().SetTimeScale(SimWorld::DEFAULT_TIME_SCALE);
}
BENCHMARK(BM_PollTurning);

// The anchor: the same three values from memory.
void BM_PlainLoop(benchmark::State& state)
{
    volatile uint32_t registers[3] = {1, 2, 3};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(registers[0]);
        benchmark::DoNotOptimize(registers[1]);
        benchmark::DoNotOptimize(registers[2] != 0);
    }
}
BENCHMARK(BM_PlainLoop);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The board keeps its files under the root: a fresh one.
    QTemporaryDir root;
    qputenv("ZEL_ROOT", root.path().toLocal8Bit());
    qputenv("ZEL_PLATFORM", "sim");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SimBoard::Stop();
    return 0;
}
