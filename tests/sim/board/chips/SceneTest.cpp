// Scenes and the camera's controls through the control socket: scene.set and
// its refusals, camera.get, camera.oracle, and the start-up settings.

#include "drivers/CameraFixture.h"
#include "sim/board/SimControlServer.h"

namespace
{
// n equal reflectances, for trying a spectrum of the wrong length.
QJsonArray Bands(int n)
{
    QJsonArray bands;
    for (int i = 0; i < n; ++i)
        bands.append(0.5);
    return bands;
}

// Runs the operation's handler directly in this process. The handler fills the answer and returns
// an empty string, or returns the reason for a refusal; then whatever it had filled in is dropped
// and only the error is kept.
QJsonObject Ask(SimWorld& world, const QJsonObject& request)
{
    QJsonObject answer{{"ok", true}};
    const QString op = request.value("op").toString();
    const QString refused = world.Control(op)(request, answer);
    if (!refused.isEmpty())
        return QJsonObject{{"ok", false}, {"error", refused}};
    return answer;
}
} // namespace

class SceneTest : public CameraFixture
{
};

// Each case starts from the same uniform scene, so a refusal has a known scene to leave in place.
TEST_F(SceneTest, ScenesAreMadeOrRefusedWhole)
{
    struct Case
    {
        const char* name;
        QJsonObject scene;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"default plaque", QJsonObject{}, true},
        {"uniform grey", QJsonObject{{"type", "uniform"}, {"reflectance", 0.18}}, true},
        {"nothing in the beam", QJsonObject{{"type", "none"}}, true},
        {"patches",
         QJsonObject{
             {"type", "patches"},
             {"background", 0.5},
             {"patches", QJsonArray{QJsonObject{
                             {"x_mm", -1}, {"y_mm", -1}, {"w_mm", 2}, {"h_mm", 2}, {"reflectance", 0.9}}}}},
         true},
        {"unknown type", QJsonObject{{"type", "moon"}}, false},
        {"reflectance above 1", QJsonObject{{"type", "uniform"}, {"reflectance", 1.5}}, false},
        {"30 bands", QJsonObject{{"type", "uniform"}, {"reflectance", Bands(30)}}, false},
        {"distance not a number", QJsonObject{{"distance_mm", "far"}}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Ask(World(), {{"op", "scene.set"},
                                {"scene", QJsonObject{{"type", "uniform"}, {"reflectance", 0.3}}}})
                      .value("ok")
                      .toBool(),
                  true);
        const QJsonObject answer = Ask(World(), {{"op", "scene.set"}, {"scene", c.scene}});
        EXPECT_EQ(answer.value("ok").toBool(), c.ok) << answer.value("error").toString().toStdString();
        const QJsonObject scene = Ask(World(), {{"op", "scene.get"}}).value("scene").toObject();
        // A scene without a type is a plaque. The refused "far" case has no type either, so it
        // would read "plaque" had any of it been taken; "uniform" shows that the earlier scene
        // stayed.
        EXPECT_EQ(scene.value("type").toString(),
                  c.ok ? c.scene.value("type").toString("plaque") : QString("uniform"));
    }
}

TEST_F(SceneTest, ThePatchAndTheDistanceShowInTheOracle)
{
    Camera camera;
    ASSERT_GE(camera.Init(), 0);
    // The light's proportions, without the sensor's bent response.
    ASSERT_TRUE(Ask(World(), {{"op", "camera.set"}, {"linear_response", true}}).value("ok").toBool());
    // The boxes below are in binned pixels, where the frame's centre is (326, 244).
    camera.SetBinSkip(4);
    LightLamp(1, 1.0);
    double actual = 0.0;
    // Exposure and lamp stay as set here for all the means below, so these differ only by the
    // scene.
    camera.SetIntegrationTime(0.02, &actual);
    // A bright 2 mm square at the centre of a dark field: 184 sensor pixels, 46 binned.
    ASSERT_TRUE(
        Ask(World(),
            {{"op", "scene.set"},
             {"scene",
              QJsonObject{
                  {"type", "patches"},
                  {"background", 0.05},
                  {"patches",
                   QJsonArray{QJsonObject{
                       {"x_mm", -1}, {"y_mm", -1}, {"w_mm", 2}, {"h_mm", 2}, {"reflectance", 0.9}}}}}}})
            .value("ok")
            .toBool());
    // The oracle's mean of one colour channel over a square box; no frame is acquired for it.
    const auto mean = [this](int left, int top, int size)
    {
        return Ask(World(), {{"op", "camera.oracle"},
                             {"left", left},
                             {"top", top},
                             {"width", size},
                             {"height", size},
                             {"channel", 0}})
            .value("mean")
            .toDouble();
    };
    // The box reaches 10 pixels either side of the centre and the bright square 23, so it sees
    // only the patch. The corner box sees only the background.
    const double centre = mean(316, 234, 20);
    const double corner = mean(0, 0, 20);
    ASSERT_TRUE(
        Ask(World(), {{"op", "scene.set"}, {"scene", QJsonObject{{"type", "none"}}}}).value("ok").toBool());
    // What no sample gives: black, stray light and dark current. The lamps' share is above it.
    const double none = mean(316, 234, 20);
    // A wide gap first, so that the ratio below is not taken between two tiny numbers.
    EXPECT_GT(centre, corner + 200);
    // 0.9 / 0.05 is 18. The empty scene's level has to come off both means, since a common offset
    // would pull the ratio towards 1, and the ratio holds only with the linear response set above.
    EXPECT_NEAR((centre - none) / (corner - none), 0.9 / 0.05, 0.01);

    // Only the distance is given, so this is the default plaque moved away. The empty scene below
    // is the same plaque at its default distance.
    ASSERT_TRUE(
        Ask(World(), {{"op", "scene.set"}, {"scene", QJsonObject{{"distance_mm", 4}}}}).value("ok").toBool());
    const double far = mean(316, 234, 20);
    ASSERT_TRUE(Ask(World(), {{"op", "scene.set"}, {"scene", QJsonObject{}}}).value("ok").toBool());
    const double near = mean(316, 234, 20);
    // Half the light at 4 mm from the calibration position.
    EXPECT_NEAR(far - none, (near - none) / 2, 0.01);

    // The state is that of the simulated camera which the driver calls above have set up.
    const QJsonObject state = Ask(World(), {{"op", "camera.get"}});
    EXPECT_EQ(state.value("id").toString(), QString("0x1801"));
    EXPECT_TRUE(state.value("configured").toBool());
    EXPECT_EQ(state.value("registers").toObject().value("0x22").toInt(), 0x33);
    EXPECT_EQ(Ask(World(), {{"op", "camera.set"}, {"variant", "C"}}).value("ok").toBool(), false);
}

// There is no fixture here, so the test starts and stops the board itself.
TEST(CameraSettings, StartUpSettingsTurnNoiseOffAndSetTheScene)
{
    QString error;
    ASSERT_TRUE(SimBoard::Start());
    EXPECT_TRUE(SimBoard::ApplySettings(QJsonObject{{"noise", 0},
                                                    {"scene", QJsonObject{{"type", "none"}}},
                                                    {"camera", QJsonObject{{"variant", "B"}}}},
                                        &error))
        << error.toStdString();
    {
        // Chips are read under the world's lock. The block ends before the next ApplySettings and
        // Stop, so neither is called with the lock held.
        std::lock_guard<std::recursive_mutex> lock(SimBoard::World().Mutex());
        SimCamera& camera = SimBoard::Chip<SimCamera>("camera");
        EXPECT_FALSE(camera.Noise());
        EXPECT_EQ(camera.Scene()->Settings().value("type").toString(), QString("none"));
        EXPECT_EQ(camera.Sensor().Variant(), 'B');
    }
    // Noise takes a number, as the 0 above, and a word in its place is refused.
    EXPECT_FALSE(SimBoard::ApplySettings(QJsonObject{{"noise", "loud"}}, &error));
    SimBoard::Stop();
}
