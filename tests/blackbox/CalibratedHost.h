#pragma once

// A firmware process on the provisioned root with the simulated factory's
// cubes, for the suites that calibrate and measure over TCP: scenes, runs
// polled to their end, the white and side-sensor calibrations, a measured
// curve beside the simulated world's truth.

#include "blackbox/InstrumentHost.h"
#include "host/Provisioning.h"
#include "support/ColourDifference.h"
#include "support/ProvisionedFactory.h"
#include "support/Wheel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <array>
#include <vector>

class CalibratedHost : public InstrumentHost
{
protected:
    using Curve = std::array<double, 31>;

    // The provisioned root (learned wheel, factory store); with `cubes`, the
    // factory cubes generated under `knobs` as well.
    void BootProvisioned(bool cubes = false, const SimOptics::Knobs& knobs = SimOptics::Knobs())
    {
        if (cubes)
            ProvisionedRoot::WriteFactoryCubes(TempRoot::Path(), knobs);
        ProvisionedRoot::Write(TempRoot::Path());
        // A boot that failed has no host to ask.
        ASSERT_NO_FATAL_FAILURE(Boot());
        ASSERT_TRUE(WaitForBootLearn(*m_Host));
    }
    // The head's scene: the slider ("CAL", "MEAS" or a number) and the sample
    // (a patch name, "plaque", "trap", "two", ...; empty keeps the default).
    static void Scene(const char* slider, const char* sample = "")
    {
        QByteArray scene =
            QByteArray(R"({"op": "scene.set", "scene": {"type": "head", "slider": ")") + slider + '"';
        if (*sample)
            scene += QByteArray(R"(, "sample": ")") + sample + '"';
        const QJsonObject answer = Control(scene + "}}");
        ASSERT_TRUE(answer.value("ok").toBool())
            << slider << " " << sample << " " << QJsonDocument(answer).toJson().toStdString();
    }
    static void Optics(const QByteArray& settings)
    {
        const QJsonObject answer = Control(R"({"op": "optics.set", )" + settings + "}");
        ASSERT_TRUE(answer.value("ok").toBool()) << settings.toStdString();
    }
    // Polls DONE? until the operation ends; its final answer.
    QString Finish(const QString& noun) { return FinishOperation(*m_Host, noun); }
    // A RUN retried while the heaters warm up (refused with
    // STATUS_HEATER_CONTROL_FAILURE, nothing started); the answer it got.
    QString RunOnceWarm(const QString& command) { return StartWhenWarm(*m_Host, command); }
    // The slider's references as provisioning makes them with the camera
    // calibrations. Runs without FORCE can then ask the slider where it is.
    void MakeSliderReferences()
    {
        const QString error =
            Provisioning::MakeSliderReferences(*m_Host, ControlClient::SocketPath(TempRoot::Path()));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        m_SliderReferences = true;
    }
    // The white calibration with the plaque at CAL, then the side sensor's
    // at MEAS (its chained black from the factory cube); `force` skips the
    // slider's decision, without it the slider's references are made first.
    void Calibrate(bool force = true)
    {
        if (!force && !m_SliderReferences)
        {
            MakeSliderReferences();
            if (::testing::Test::HasFatalFailure())
                return;
        }
        const QString how = force ? QStringLiteral(" FORCE") : QString();
        Scene("CAL");
        ASSERT_EQ(RunOnceWarm("CALWHITE RUN" + how), QString("CALWHITE 0x05 1000 45000"));
        ASSERT_EQ(Finish("CALWHITE"), QString("CALWHITE 0x00"));
        Scene("MEAS");
        ASSERT_EQ(RunOnceWarm("CALSIDESENSOR RUN" + how), QString("CALSIDESENSOR 0x05 1000 45000"));
        ASSERT_EQ(Finish("CALSIDESENSOR"), QString("CALSIDESENSOR 0x00"));
    }
    // The truth of the sample in the scene: its 31-band curve (percent).
    static Curve Truth() { return CurveOf(Control(R"({"op": "truth.get"})").value("curve").toArray()); }
    // The truth of each region of the sample in the scene, in the scene's
    // order: its 31-band curve (percent).
    static std::vector<Curve> RegionTruths()
    {
        std::vector<Curve> curves;
        for (const QJsonValue region : Control(R"({"op": "truth.get"})").value("regions").toArray())
            curves.push_back(CurveOf(region.toObject().value("curve").toArray()));
        return curves;
    }
    // A truth's 31 values; a failure recorded when there are not 31.
    static Curve CurveOf(const QJsonArray& values)
    {
        Curve curve{};
        EXPECT_EQ(values.size(), 31);
        for (int i = 0; i < 31 && i < values.size(); ++i)
            curve[static_cast<size_t>(i)] = values[i].toDouble();
        return curve;
    }
    // The last 31 numbers of "MEAS GET REFLS" (after its mode word).
    Curve Refls()
    {
        const QStringList words = Command("MEAS GET REFLS").split(' ', Qt::SkipEmptyParts);
        Curve curve{};
        EXPECT_GE(words.size(), 33) << words.join(' ').toStdString();
        if (words.size() >= 33)
            for (int i = 0; i < 31; ++i)
                curve[static_cast<size_t>(i)] = words[words.size() - 31 + i].toDouble();
        return curve;
    }
    // `run` (e.g. "MEAS RUN FORCE SIMPLE") to its end; false with a failure
    // recorded when it did not start or did not end OK.
    bool Measure(const QString& run = QStringLiteral("MEAS RUN FORCE SIMPLE"))
    {
        const QString started = RunOnceWarm(run);
        EXPECT_EQ(started.section(' ', 1, 1), QString("0x05"))
            << run.toStdString() << ": " << started.toStdString();
        const QString done = Finish("MEAS");
        EXPECT_EQ(done, QString("MEAS 0x00")) << run.toStdString();
        return started.section(' ', 1, 1) == QLatin1String("0x05") && done == QLatin1String("MEAS 0x00");
    }
    // Every band within `percent` absolute of the truth and the colour within
    // `deltaE` CIEDE2000 (D65, 10 degrees).
    static void ExpectNearTruth(const Curve& measured, const Curve& truth, double percent, double deltaE,
                                const std::string& what)
    {
        for (size_t i = 0; i < 31; ++i)
            EXPECT_NEAR(measured[i], truth[i], percent) << what << " at " << 400 + 10 * i << " nm";
        EXPECT_LE(ColourDifference::DeltaE2000(measured, truth), deltaE) << what;
    }

    bool m_SliderReferences = false;
};
