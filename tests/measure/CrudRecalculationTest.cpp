// The factory store's C-detection recomputation in process on a provisioned
// root: the white and side-sensor columns recomputed from the simulated
// factory's "calwhitecube.bin" and "calsidesensorcube.bin", compared with the
// values the pipeline gives for the same cube and with the world (the
// side-sensor strips show a fixed reference whatever the slider).

#include "base/ErrorLog.h"
#include "base/FileNames.h"
#include "base/OperatorTask.h"
#include "base/ParamManager.h"
#include "factory/FactoryDataManager.h"
#include "image/ImageHelper.h"
#include "instrument/HeaterManager.h"
#include "instrument/MotorManager.h"
#include "measure/CalDataManager.h"
#include "measure/CalcPipeline.h"
#include "measure/ImageCubeHandler.h"
#include "measure/MeasRecalculate.h"
#include "sim/board/SimControlServer.h"
#include "sim/factory/SimFactory.h"
#include "support/FactoryCalibrations.h"
#include "support/InProcessBoot.h"
#include "support/ProvisionedFactory.h"
#include "support/TempRoot.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t WHITE_MASK = 0x02009F08;
constexpr uint32_t SIDE_SENSOR_MASK = 0x0400DF08;

using Crud = std::array<std::array<double, NUM_CRUD_LOCATIONS>, NUM_FILTER_WHEEL_POSITIONS>;
using Columns = std::vector<double>;

QString FactoryPath(const char* name)
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(name));
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every column of every position.
Columns AllColumns()
{
    Columns values;
    FactoryDataManager* store = FactoryDataManager::Instance();
    for (int32_t p = 0; p < NUM_FILTER_WHEEL_POSITIONS; ++p)
        for (int32_t r = 0; r < NUM_CRUD_REGIONS; ++r)
            values.push_back(
                store->GetCrudRegions(static_cast<eFilterWheel>(p), static_cast<eCrudRegions>(r)));
    return values;
}

double Column(eFilterWheel p, eCrudRegions region)
{
    return FactoryDataManager::Instance()->GetCrudRegions(p, region);
}

// The cube file's C-detection values as the pipeline computes them with
// `mask`, in line on the handler's cube.
Crud Derive(const char* file, uint32_t mask)
{
    ImageCubeHandler* handler = ImageCubeHandler::Instance();
    handler->ClearCubeMeas();
    handler->m_ImageCubeMeas.InjectData(Read(FactoryPath(file)));
    Crud crud{};
    CalcPipeline pipeline;
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        ZEL_Wavelength_Packet& lit = handler->m_ImageCubeMeas.m_MeasImages[p];
        if (!lit.IsWavelengthInUse())
            continue;
        EXPECT_EQ(pipeline.Calc(static_cast<eFilterWheel>(p), mask, &handler->m_ImageCubeMeas), STATUS_OK)
            << p;
        for (int32_t l = 0; l < NUM_CRUD_LOCATIONS; ++l)
            crud[p][l] = lit.m_Crud[l];
    }
    handler->ClearCubeMeas();
    return crud;
}

// A recomputation on the operation thread, where the calibrations run: its
// answer, or the status it threw.
struct Outcome
{
    bool answer = false;
    STATUS_T thrown = STATUS_OK;
};
Outcome Recompute(bool (FactoryDataManager::*recompute)())
{
    Outcome outcome;
    EXPECT_TRUE(QMetaObject::invokeMethod(
        MeasRecalculate::Instance(),
        [&]
        {
            try
            {
                outcome.answer = (FactoryDataManager::Instance()->*recompute)();
            }
            catch (STATUS_T status)
            {
                outcome.thrown = status;
            }
        },
        Qt::BlockingQueuedConnection));
    return outcome;
}

std::string Hex(STATUS_T status)
{
    return QStringLiteral("0x%1").arg(static_cast<uint8_t>(status), 2, 16, QLatin1Char('0')).toStdString();
}

// Each filter's stored column against the derived location; 690 nm the mean of its neighbours.
void ExpectColumn(eCrudRegions region, const Crud& derived, _eCrudLocations location)
{
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const double stored = Column(static_cast<eFilterWheel>(p), region);
        const double expected =
            p == eFilterWheel690
                ? (derived[eFilterWheel680][location] + derived[eFilterWheel700][location]) / 2
                : derived[p][location];
        EXPECT_NEAR(stored, expected, 1e-9 * std::fabs(expected)) << "region " << region << " at " << p;
    }
}

// The left/right mean column, and its key in the saved INI file.
void ExpectMeanAndSaved(eCrudRegions left, eCrudRegions right, eCrudRegions mean, const char* key)
{
    QSettings ini(FactoryPath("factorymanager.ini"), QSettings::IniFormat);
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const eFilterWheel f = static_cast<eFilterWheel>(p);
        EXPECT_DOUBLE_EQ(Column(f, mean), (Column(f, left) + Column(f, right)) / 2) << p;
        const QString name = QStringLiteral("%1_%2").arg(QLatin1String(key)).arg(400 + 10 * p);
        EXPECT_NEAR(ini.value(name).toDouble(), Column(f, mean), 1e-9 * std::fabs(Column(f, mean)))
            << name.toStdString();
    }
}

bool ErrorLogged(const char* text)
{
    return WaitFor(
        [text]
        {
            for (const QString& entry : ErrorLog::Instance()->GetErrorsAll())
                if (entry.contains(QLatin1String(text)))
                    return true;
            return false;
        },
        5000);
}

class CrudRecalculationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ProvisionedRoot::WriteFactoryCubes(TempRoot::Path());
        InProcessBoot::Run();
        ASSERT_TRUE(WaitFor([] { return HeaterManager::Instance()->InTolerance(); }, 60000));
        // The lamps' regulation must not expire the calibrations mid-test.
        ParamManager::Instance()->SetInt(QStringLiteral("DISABLEHEATERTOL"), 1);
        // The wheel as a learned unit has it: the completions send it home.
        MotorManager* wheel = MotorManager::Instance();
        wheel->SetMotorHomeOffset(
            SimControlServer::Handle(QJsonObject{{"op", "wheel.get"}}).value("home_offset").toInt());
        wheel->Home();
    }
};
} // namespace

TEST_F(CrudRecalculationTest, TheWhiteAndSideSensorColumnsComeFromTheirFactoryCubes)
{
    const Columns before = AllColumns();
    const Outcome whiteRun = Recompute(&FactoryDataManager::RecalculateCalWhiteCrudValues);
    ASSERT_EQ(Hex(whiteRun.thrown), "0x00");
    EXPECT_TRUE(whiteRun.answer);
    // Derived after the run: the cube then has the aperture the run's trigger applied.
    const Crud white = Derive("calwhitecube.bin", WHITE_MASK);
    ExpectColumn(eCrudCalWhiteFovssL, white, eCrudLocationsL);
    ExpectColumn(eCrudCalWhiteFovssR, white, eCrudLocationsR);
    ExpectColumn(eCrudCalWhiteFovssC, white, eCrudLocationsC);
    ExpectMeanAndSaved(eCrudCalWhiteFovssL, eCrudCalWhiteFovssR, eCrudCalWhiteFovssLR, "CRUDCALWHITELR");
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        for (const eCrudRegions region : {eCrudCalWhiteFovssL, eCrudCalWhiteFovssR, eCrudCalWhiteFovssC})
            EXPECT_GT(Column(static_cast<eFilterWheel>(p), region), 100.0) << p;

    // The side sensor's run uses the white calibration's exposures: a valid set first.
    ASSERT_EQ(Hex(FactoryCalibrations::Fill()), "0x00");
    const Columns afterWhite = AllColumns();
    const Crud side = Derive("calsidesensorcube.bin", SIDE_SENSOR_MASK);
    const Outcome sideRun = Recompute(&FactoryDataManager::RecalculateCalSS_CrudValues);
    ASSERT_EQ(Hex(sideRun.thrown), "0x00");
    EXPECT_TRUE(sideRun.answer);
    ExpectColumn(eCrudCalSS_FovssL, side, eCrudLocationsL);
    ExpectColumn(eCrudCalSS_FovssR, side, eCrudLocationsR);
    ExpectMeanAndSaved(eCrudCalSS_FovssL, eCrudCalSS_FovssR, eCrudCalSS_FovssLR, "CRUDCALSSLR");
    // The strips show their fixed reference whatever the slider, at the same exposures.
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        const eFilterWheel f = static_cast<eFilterWheel>(p);
        EXPECT_NEAR(Column(f, eCrudCalSS_FovssL) / Column(f, eCrudCalWhiteFovssL), 1.0, 0.01) << p;
        EXPECT_NEAR(Column(f, eCrudCalSS_FovssR) / Column(f, eCrudCalWhiteFovssR), 1.0, 0.01) << p;
    }
    // Every calibration falls; the next set completes again.
    CalDataManager* cal = CalDataManager::Instance();
    EXPECT_FALSE(cal->CalWhiteValid());
    EXPECT_FALSE(cal->CalSideSensorValid());
    EXPECT_FALSE(cal->CalBlackValid());
    EXPECT_EQ(Hex(FactoryCalibrations::Fill()), "0x00");

    // Each run touched its own columns only; rows past 700 nm and the bias keep theirs.
    const Columns after = AllColumns();
    for (size_t i = 0; i < after.size(); ++i)
    {
        const int32_t position = static_cast<int32_t>(i) / NUM_CRUD_REGIONS;
        const int32_t region = static_cast<int32_t>(i) % NUM_CRUD_REGIONS;
        if (position > eFilterWheelBIAS)
            EXPECT_EQ(after[i], before[i]) << position << " " << region;
        else if (region >= eCrudCalSS_FovssL)
            EXPECT_EQ(afterWhite[i], before[i]) << position << " " << region;
        else
            EXPECT_EQ(after[i], afterWhite[i]) << position << " " << region;
    }
}

TEST_F(CrudRecalculationTest, AMissingCubeAnswersFalseAndChangesNothing)
{
    struct Case
    {
        const char* file;
        bool (FactoryDataManager::*recompute)();
        const char* logged;
    };
    const Case cases[] = {
        {"calwhitecube.bin", &FactoryDataManager::RecalculateCalWhiteCrudValues,
         "Cand Detect-C for cal white, File "},
        {"calsidesensorcube.bin", &FactoryDataManager::RecalculateCalSS_CrudValues,
         "Cand Detect-C for SS, File "},
    };
    ASSERT_EQ(Hex(FactoryCalibrations::Fill()), "0x00");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const QByteArray cube = Read(FactoryPath(c.file));
        ASSERT_TRUE(QFile::remove(FactoryPath(c.file)));
        const Columns before = AllColumns();
        const QByteArray ini = Read(FactoryPath("factorymanager.ini"));
        const Outcome outcome = Recompute(c.recompute);
        EXPECT_EQ(Hex(outcome.thrown), "0x00");
        EXPECT_FALSE(outcome.answer);
        EXPECT_EQ(AllColumns(), before);
        EXPECT_EQ(Read(FactoryPath("factorymanager.ini")), ini);
        EXPECT_TRUE(CalDataManager::Instance()->CalValid());
        const QString line = QLatin1String(c.logged) + FactoryPath(c.file) + QStringLiteral(" doesn't exist");
        EXPECT_TRUE(WaitFor([&] { return InProcessBoot::DebugLogText().contains(line); }, 5000))
            << line.toStdString();
        // The cube back: the cases after this one recompute from it.
        ASSERT_NO_FATAL_FAILURE(Write(FactoryPath(c.file), cube));
    }
}

// A factory white cube whose 550 nm lit frame says it was exposed 0 s: its
// C-detection and side-sensor values are not numbers. Nothing is stored, the
// error log names the position, and the sound cube is recomputed after it.
TEST_F(CrudRecalculationTest, ACubeGivingNonFiniteValuesStoresNothing)
{
    const QString path = FactoryPath("calwhitecube.bin");
    const QByteArray good = Read(path);
    QByteArray bad(good.left(4));
    for (int32_t n = 0; n < GetNumberOfFramesInFile(good); ++n)
    {
        CameraRawFrame frame(SimFactory::FRAME_WIDTH, SimFactory::FRAME_HEIGHT);
        InjectManagedFrameFromFile(good, static_cast<uint16_t>(n), frame);
        if (frame.m_WaveLength == 550 && frame.m_LampState != 0)
            frame.m_IntegrationTime = 0.0;
        QByteArray bytes;
        frame.GetFrame(bytes);
        bad.append(bytes);
    }
    ASSERT_NE(bad, good);
    ASSERT_NO_FATAL_FAILURE(Write(path, bad));
    const Columns before = AllColumns();
    const QByteArray ini = Read(FactoryPath("factorymanager.ini"));

    const Outcome outcome = Recompute(&FactoryDataManager::RecalculateCalWhiteCrudValues);
    EXPECT_FALSE(outcome.answer);
    EXPECT_EQ(Hex(outcome.thrown), Hex(STATUS_BAD_INCOMING_DATA));
    EXPECT_EQ(AllColumns(), before);
    EXPECT_EQ(Read(FactoryPath("factorymanager.ini")), ini);
    EXPECT_TRUE(ErrorLogged("not finite at 550"));

    ASSERT_NO_FATAL_FAILURE(Write(path, good));
    const Outcome again = Recompute(&FactoryDataManager::RecalculateCalWhiteCrudValues);
    EXPECT_EQ(Hex(again.thrown), "0x00");
    EXPECT_TRUE(again.answer);
    EXPECT_GT(Column(eFilterWheel550, eCrudCalWhiteFovssL), 100.0);
}
