// The recalculation of a measured cube in the firmware booted in process
// (calibrated from the simulated factory's cubes, a measured 50 % patch in
// the cube): trigger, validation, the pipelines of the 30 positions on the
// pool, their second pass and the completion, against the 0.5 s goal; beside
// it the same cube's positions run through the pipeline alone, in line.

#include "base/ParamManager.h"
#include "instrument/HeaterManager.h"
#include "instrument/MotorManager.h"
#include "measure/CalcPipeline.h"
#include "measure/ImageCubeHandler.h"
#include "measure/MeasRecalculate.h"
#include "measure/ProcessMask.h"
#include "sim/board/SimControlServer.h"
#include "sim/factory/SimProvision.h"
#include "support/FactoryCalibrations.h"
#include "support/InProcessBoot.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{
constexpr uint32_t RECALCULATE_SIMPLE = ProcessMask::RECALCULATE | ProcessMask::MODE_SIMPLE;

// The run to its end; its final status.
STATUS_T RunToEnd(Measure* object, uint32_t mask)
{
    try
    {
        object->Trigger(eTriggerCommand, mask);
    }
    catch (STATUS_T refused)
    {
        return refused;
    }
    STATUS_T status = STATUS_OP_PENDING;
    // The main thread's events run meanwhile, as the firmware's do.
    while ((status = object->GetProgress()) == STATUS_OP_PENDING)
    {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    }
    return status;
}

QJsonObject Control(const char* op, QJsonObject request = QJsonObject())
{
    request.insert(QStringLiteral("op"), QLatin1String(op));
    return SimControlServer::Handle(request);
}

// Booted, calibrated, a patch measured: empty when ready, else what failed.
QString Prepare()
{
    const QString error = SimProvision::WriteFactoryData(TempRoot::Path());
    if (!error.isEmpty())
        return error;
    InProcessBoot::Run();
    WaitFor([] { return HeaterManager::Instance()->InTolerance(); }, 60000);
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHEATERTOL"), 1);
    MotorManager* wheel = MotorManager::Instance();
    wheel->SetMotorHomeOffset(Control("wheel.get").value("home_offset").toInt());
    wheel->Home();
    if (FactoryCalibrations::Fill() != STATUS_OK)
        return QStringLiteral("the calibrations failed");
    Control("scene.set",
            QJsonObject{{"scene", QJsonObject{{"type", "head"}, {"slider", "MEAS"}, {"sample", "flat50"}}}});
    const STATUS_T measured =
        RunToEnd(Measure::Instance(), ProcessMask::STEPS | ProcessMask::FORCE | ProcessMask::MODE_SIMPLE);
    if (measured != STATUS_OK)
        return QStringLiteral("the measurement failed: 0x%1").arg(measured, 2, 16, QLatin1Char('0'));
    return QString();
}

void BM_Recalculation(benchmark::State& state)
{
    MeasRecalculate* recalculate = MeasRecalculate::Instance();
    for (auto _ : state)
    {
        if (RunToEnd(recalculate, RECALCULATE_SIMPLE) != STATUS_OK)
        {
            state.SkipWithError("the recalculation failed");
            return;
        }
    }
}
BENCHMARK(BM_Recalculation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The anchor: both passes of every held position, one after another on this thread.
void BM_PipelineAloneInLine(benchmark::State& state)
{
    ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    CalcPipeline pipeline;
    for (auto _ : state)
    {
        for (uint32_t pass :
             {ProcessMask::STEPS & ~ProcessMask::STEP_APERTURE_AVERAGE, ProcessMask::STEP_APERTURE_AVERAGE})
        {
            for (int32_t p = 0; p <= eFilterWheel700; ++p)
            {
                if (cube.m_MeasImages[p].IsWavelengthInUse() &&
                    pipeline.Calc(static_cast<eFilterWheel>(p), pass, &cube) != STATUS_OK)
                {
                    state.SkipWithError("a pipeline failed");
                    return;
                }
            }
        }
    }
}
BENCHMARK(BM_PipelineAloneInLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
} // namespace

int main(int argc, char** argv)
{
    TempRoot::Create();
    QCoreApplication app(argc, argv);
    const QString failed = Prepare();
    if (!failed.isEmpty())
    {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        TempRoot::Finish(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    TempRoot::Finish(0);
}
