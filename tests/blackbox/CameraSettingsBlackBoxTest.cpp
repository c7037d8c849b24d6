// The camera's settings over TCP on a provisioned unit: values that are not
// numbers refused with the files untouched, a window too small for a frame
// refused before the image code, and a viewing window that the preview and
// the aperture follow at once and after a restart.

#include "blackbox/CalibratedHost.h"

#include <QFile>

namespace
{
class CameraSettingsBlackBoxTest : public CalibratedHost
{
protected:
    void SetUp() override
    {
        CalibratedHost::SetUp();
        BootProvisioned();
    }
    static QString FactoryFile(const char* name)
    {
        QFile file(TempRoot::Path() + "/factory/" + name);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("(missing)");
    }
    QString Developer(const QString& command)
    {
        CommandClient developer;
        EXPECT_TRUE(developer.Connect("127.0.0.1", m_Fw.TcpPort()));
        EXPECT_EQ(Ask(developer, "ACCESS SET LEVEL DEVELOPER test-dev-pw"), QString("ACCESS 0x00"));
        return Ask(developer, command);
    }
};

TEST_F(CameraSettingsBlackBoxTest, SettingsThatMustBeNumbersRefuseEverythingElse)
{
    struct Setting
    {
        const char* noun;
        const char* word;
        const char* file;
    };
    const Setting settings[] = {
        {"CAMERA", "PIXELSPERMM", "camera.ini"},
        {"CAMERA", "FOCUSMETRIC", "camera.ini"},
        {"SLIDER", "CALTHRESHOLD", "slider.ini"},
        {"SLIDER", "MEASTHRESHOLD", "slider.ini"},
    };
    struct Refusal
    {
        const char* value;
        const char* status;
        // Only pixels per millimetre, which the aperture divides by, refuses it.
        bool onlyPixelsPerMm;
    };
    const Refusal refusals[] = {
        {"nan", "0x03", false},   {"NaN", "0x03", false}, {"inf", "0x03", false}, {"-inf", "0x03", false},
        {"1e999", "0x03", false}, {"0", "0x02", true},    {"-2.5", "0x02", true},
    };
    for (const Setting& s : settings)
    {
        const QString noun(s.noun);
        const QString set = noun + " SET " + s.word + ' ';
        // Written once, so the file holds the value before the refusals.
        ASSERT_EQ(Command(set + "12.5"), noun + " 0x00") << s.word;
        const QString file = FactoryFile(s.file);
        for (const Refusal& r : refusals)
        {
            if (r.onlyPixelsPerMm && QLatin1String(s.word) != QLatin1String("PIXELSPERMM"))
                continue;
            SCOPED_TRACE(std::string(s.word) + " " + r.value);
            EXPECT_EQ(Command(set + r.value), noun + ' ' + r.status);
            EXPECT_EQ(Command(noun + " GET " + s.word), noun + " 0x00 12.5000");
            EXPECT_EQ(FactoryFile(s.file), file);
        }
    }
    // The other settings take any finite number; a small positive scale is taken too.
    EXPECT_EQ(Command("SLIDER SET MEASTHRESHOLD -2.5"), QString("SLIDER 0x00"));
    EXPECT_EQ(Command("CAMERA SET FOCUSMETRIC 0"), QString("CAMERA 0x00"));
    EXPECT_EQ(Command("CAMERA SET PIXELSPERMM 0.001"), QString("CAMERA 0x00"));
    EXPECT_EQ(Command("CAMERA GET PIXELSPERMM"), QString("CAMERA 0x00 0.0010"));
}

TEST_F(CameraSettingsBlackBoxTest, AFrameTooSmallForTheImageCodeAnswersAFrameStatus)
{
    // With references to compare with, only the frame can fail the decision.
    MakeSliderReferences();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Command("SLIDER GET POSITION").section(' ', 0, 1), QString("SLIDER 0x00"));
    // Left 9, top 1, 2 x 3: a 2 x 2 window, nothing left of it at bin/skip 4.
    ASSERT_EQ(Command("CAMERA SET BORDERS 9 1 2 3 4"), QString("CAMERA 0x00"));
    EXPECT_EQ(Command("SLIDER GET POSITION"), QString("SLIDER 0xBA"));
    const QString errors = Command("ERROR GET");
    EXPECT_FALSE(errors.contains("OpenCV", Qt::CaseInsensitive)) << errors.toStdString();
    EXPECT_FALSE(errors.contains("cv::")) << errors.toStdString();

    ASSERT_EQ(Command("CAMERA SET BORDERS 0 0 2608 1952 4"), QString("CAMERA 0x00"));
    EXPECT_EQ(Command("SLIDER GET POSITION").section(' ', 0, 1), QString("SLIDER 0x00"));
}

TEST_F(CameraSettingsBlackBoxTest, ThePreviewAndTheApertureFollowTheViewingWindowAtOnce)
{
    ASSERT_EQ(Command("PREVIEW GET BORDERS"), QString("PREVIEW 0x00 160 78 328 328"));
    // Centre (199, 121) of the window from (100, 22) to (299, 221), doubled,
    // less half the 328-pixel square; the 12 mm box, 139 grey pixels, about it.
    ASSERT_EQ(Command("CAMERA SET BORDERS VIEWINGWINDOW 100 22 200 200"), QString("CAMERA 0x00"));
    EXPECT_EQ(Command("PREVIEW GET BORDERS"), QString("PREVIEW 0x00 234 78 328 328"));
    // The aperture manager rebuilds on its own thread.
    EXPECT_TRUE(WaitFor(
        [&] { return Developer("APERTURE GET 12MMBOXGRAYSCALE") == "APERTURE 0x00 130 52 139 139"; }, 5000))
        << Developer("APERTURE GET 12MMBOXGRAYSCALE").toStdString();

    Restart();
    EXPECT_EQ(Command("CAMERA GET BORDERS VIEWINGWINDOW"), QString("CAMERA 0x00 100 22 200 200"));
    EXPECT_EQ(Command("PREVIEW GET BORDERS"), QString("PREVIEW 0x00 234 78 328 328"));
    EXPECT_EQ(Developer("APERTURE GET 12MMBOXGRAYSCALE"), QString("APERTURE 0x00 130 52 139 139"));
}
} // namespace
