// The factory learn on the booted instrument in process: the boot's one empty
// learn, the requests' order, and the learned bias against the simulated
// sensor's truth.

#include "measure/FactoryLearn.h"
#include "base/FileNames.h"
#include "base/OperatorTask.h"
#include "factory/FactoryDataManager.h"
#include "sim/board/SimBoard.h"
#include "sim/board/SimWorld.h"
#include "sim/board/chips/SimCamera.h"
#include "support/InProcessBoot.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

namespace
{
std::atomic<int> g_learnsStarted{0};
std::atomic<int> g_learnsDone{0};
std::atomic<int> g_lastStatus{-1};
QMap<QString, QByteArray> g_filesBeforeLearn;

QMap<QString, QByteArray> FactoryFiles()
{
    QMap<QString, QByteArray> files;
    const QDir dir(FileNames::PathInVolume(fvFACTORY, QString()));
    for (const QString& name : dir.entryList(QDir::Files))
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        files.insert(name, f.readAll());
    }
    return files;
}

// Just before the boot's last step: the factory files, and a count of the
// factory-learn operations from here on.
void WatchTheLearn(const char* name)
{
    if (std::strcmp(name, "RecalculateAllCrudValuesInOperator()") != 0)
        return;
    g_filesBeforeLearn = FactoryFiles();
    OperatorTask* op = OperatorTask::Instance();
    QObject::connect(
        op, &OperatorTask::SignalOpStart, op,
        [](OperationId id, uint32_t) { g_learnsStarted += id == OP_FACTORY_LEARN; }, Qt::DirectConnection);
    QObject::connect(
        op, &OperatorTask::SignalOpComplete, op,
        [](OperationId id, STATUS_T status)
        {
            if (id != OP_FACTORY_LEARN)
                return;
            g_lastStatus = status;
            ++g_learnsDone;
        },
        Qt::DirectConnection);
}

class FactoryLearnTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InProcessBoot::Run(&WatchTheLearn); }

    static FactoryDataManager* Store() { return FactoryDataManager::Instance(); }

    // Runs one learn to its end; its final status.
    static int Learn(uint32_t detail)
    {
        const int before = g_learnsDone;
        OperatorTask::Instance()->OpStart(OP_FACTORY_LEARN, detail);
        EXPECT_TRUE(WaitFor([&] { return g_learnsDone > before; }, 30000));
        return g_lastStatus;
    }

    static QByteArray Pixels(const CameraRawFrame& frame)
    {
        return QByteArray(reinterpret_cast<const char*>(frame.GetImageData()),
                          int(frame.m_Width * frame.m_Height * 2));
    }
};
} // namespace

TEST_F(FactoryLearnTest, TheBootRunsOneEmptyLearnThatChangesNoFactoryFile)
{
    ASSERT_FALSE(g_filesBeforeLearn.isEmpty());
    ASSERT_TRUE(WaitFor([] { return g_learnsDone >= 1; }, 30000));
    EXPECT_EQ(g_learnsStarted, 1);
    EXPECT_EQ(g_learnsDone, 1);
    EXPECT_EQ(g_lastStatus, STATUS_OK);
    EXPECT_EQ(FactoryFiles(), g_filesBeforeLearn);
}

TEST_F(FactoryLearnTest, TheFirstRequestBitWinsAndTheCubeRequestsChangeNothing)
{
    ASSERT_TRUE(WaitFor([] { return g_learnsDone >= 1; }, 30000));
    // Nothing requested, or a cube learn ahead of the C-detection one: nothing changes.
    for (uint32_t detail : {0x00000000u, 0x00300000u, 0x00240005u, 0x00200000u})
    {
        SCOPED_TRACE(detail);
        const QMap<QString, QByteArray> before = FactoryFiles();
        EXPECT_EQ(Learn(detail), STATUS_OK);
        EXPECT_EQ(FactoryFiles(), before);
    }

    // Bias and dark current both asked: only the bias is learned, from 5 frames.
    const QByteArray dark = Pixels(Store()->GetDarkCurrentFrame());
    const QByteArray darkFile = FactoryFiles().value(FactoryDataManager::DARK_CURRENT_FRAME_FILE);
    const QByteArray biasFile = FactoryFiles().value(FactoryDataManager::BIAS_FRAME_FILE);
    ASSERT_EQ(Learn(0x00030005), STATUS_OK);
    EXPECT_NE(FactoryFiles().value(FactoryDataManager::BIAS_FRAME_FILE), biasFile);
    EXPECT_EQ(Pixels(Store()->GetDarkCurrentFrame()), dark);
    EXPECT_EQ(FactoryFiles().value(FactoryDataManager::DARK_CURRENT_FRAME_FILE), darkFile);

    // Against the sensor's noiseless truth (the wheel is left at the bias
    // position, the camera as the learn set it): the mean agrees and the
    // scatter is one frame's noise over sqrt 5 (a single frame's would be
    // more than twice as wide).
    const CameraRawFrame& bias = Store()->GetBiasFrame();
    ASSERT_GT(bias.m_Width, 100u);
    ASSERT_GT(bias.m_Height, 100u);
    std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
    const SimFrameRenderer truth = SimBoard::Chip<SimCamera>("camera").Oracle();
    double sum = 0, sumSq = 0, variance = 0;
    int n = 0;
    for (uint32_t y = 20; y < 120; ++y)
        for (uint32_t x = 20; x < 120; ++x)
        {
            const double expected = truth.Expected(x, y);
            const double d = bias.GetImageData()[y * bias.m_Width + x] - expected;
            sum += d;
            sumSq += d * d;
            variance += truth.NoiseVariance(expected, SimFrameRenderer::ChannelAt(x, y));
            ++n;
        }
    const double oneFrameSigma = std::sqrt(variance / n);
    const double scatter = std::sqrt(sumSq / n);
    // The average divides whole counts by 5 and truncates: 0.4 low on the mean.
    EXPECT_NEAR(sum / n, -0.4, 4 * oneFrameSigma / std::sqrt(5.0 * n));
    EXPECT_GT(scatter, 0.8 * oneFrameSigma / std::sqrt(5.0));
    EXPECT_LT(scatter, 1.25 * oneFrameSigma / std::sqrt(5.0));
}

TEST_F(FactoryLearnTest, AFrameWhoseFileCannotBeWrittenLeavesTheStoredOneInUse)
{
    ASSERT_TRUE(WaitFor([] { return g_learnsDone >= 1; }, 30000));
    ASSERT_EQ(Learn(0x00020002), STATUS_OK);
    const QByteArray dark = Pixels(Store()->GetDarkCurrentFrame());
    ASSERT_FALSE(dark.isEmpty());
    // A directory where the file goes: the write cannot replace it.
    const QString path = FileNames::PathInVolume(fvFACTORY, FactoryDataManager::DARK_CURRENT_FRAME_FILE);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_NE(Learn(0x00020003), STATUS_OK);
    EXPECT_EQ(Pixels(Store()->GetDarkCurrentFrame()), dark);
    QDir(path).removeRecursively();
}
