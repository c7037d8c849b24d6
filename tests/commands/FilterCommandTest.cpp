// The FILTER, LUT and GLOSS commands through the dispatcher on the simulated
// board: the values against the factory file, what a refused command leaves,
// and the gloss reading's answers.
#include "InstrumentCommandFixture.h"
#include "base/FileNames.h"
#include "factory/FactoryDataManager.h"
#include "measure/GlossManager.h"
#include "sim/board/chips/SimAdc.h"

#include <QSettings>

namespace
{
// Builds the path anew on each call, so the helpers below and the manager name the same file
// through the same constant.
QString FactoryIni()
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(FactoryDataManager::FILE_NAME));
}

// Raw bytes show a rewrite that reading single keys would miss. A file that can't be opened gives
// an empty array, so "unchanged" also covers a file that is absent both before and after.
QByteArray IniBytes()
{
    QFile file(FactoryIni());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the text as stored, before any number formatting: "0.03" here, where FILTER GET answers
// "0.0300". A missing key gives an empty string.
QString Stored(const QString& key)
{
    return QSettings(FactoryIni(), QSettings::IniFormat).value(key).toString();
}

QString Values(const QStringList& values)
{
    return values.join(' ');
}
} // namespace

// Each test sends command text through the dispatcher, then looks at the status, at the file
// through the helpers above and at the manager's values in memory. Those three can differ, since
// some accepted commands change memory only and some change nothing.
class FilterCommandTest : public InstrumentCommandFixture
{
protected:
    void SetUp() override
    {
        InstrumentCommandFixture::SetUp();
        // Called for its effect alone: whatever the manager does on first access is over before a
        // test takes its first snapshot of the file.
        FactoryDataManager::Instance();
    }
};

TEST_F(FilterCommandTest, GetAnswersTheStoredValues)
{
    QStringList cwl;
    // 31 wavelengths from 400 to 700 nm in steps of 10, the order in which ALL answers. 405 lies
    // between two of them and is refused with 0xFE.
    for (int wl = 400; wl <= 700; wl += 10)
        cwl << QString("%1.0000").arg(wl);
    const struct
    {
        const char* command;
        QString answer;
    } cases[] = {
        {"FILTER GET CWL ALL", "FILTER 0x00 " + Values(cwl)},
        {"FILTER GET cwl 550", "FILTER 0x00 550.0000"},
        {"FILTER GET FLEXPROFILE 400", "FILTER 0x00 1.0073"},
        {"FILTER GET CALEXPOSURE 460", "FILTER 0x00 0.0300"},
        {"FILTER GET MEASILLUMINTENSITYBLUE2 500", "FILTER 0x00 100.0000"},
        {"FILTER GET MEASILLUMINTENSITYBLUE2 510", "FILTER 0x00 0.0000"},
        {"FILTER GET measillumintensitywhite3 690", "FILTER 0x00 35.0000"},
        {"FILTER GET CRUDBCRA 700", "FILTER 0x00 89.7900"},
        {"FILTER GET CRUDCALWHITELR 410", "FILTER 0x00 0.0000"},
        {"FILTER GET CALWHITESCALE 700", "FILTER 0x00 1.0000"},
        {"FILTER GET CWL BIAS", "FILTER 0x00"},
        {"FILTER GET BOGUS BIAS", "FILTER 0x00"},
        {"FILTER GET BOGUS 550", "FILTER 0x02"},
        {"FILTER GET CWL 405", "FILTER 0xFE"},
        {"FILTER GET CWL", "FILTER 0x03"},
        {"FILTER GET", "FILTER 0x03"},
        {"FILTER GET CWL 550 550", "FILTER 0x03"},
    };
    // Names match in any case. BIAS succeeds with no value even for an unknown name, while the
    // same name with a wavelength gives 0x02.
    for (const auto& c : cases)
        EXPECT_EQ(Ask(c.command), c.answer) << c.command;
    // Lowered only after the table, which needs factory level. The three commands are otherwise
    // well formed, so 0x01 comes from the level alone.
    SetLevel(eAccessUser);
    EXPECT_EQ(Status("FILTER GET CWL 550"), "0x01");
    EXPECT_EQ(Status("FILTER SET CWL 550 1"), "0x01");
    EXPECT_EQ(Status("LUT SET RGB"), "0x01");
}

TEST_F(FilterCommandTest, SetStoresWhatItIsGivenOrNothingAtAll)
{
    QStringList ramp;
    // Entry k belongs to 400 + 10k nm, so 690 nm is entry 29 and holds 60 + 29 = 89.
    for (int k = 0; k < 31; ++k)
        ramp << QString::number(60 + k);
    QStringList tenthTooHigh = ramp;
    // Nine good values come before the bad one at 490 nm. A handler that stored while still
    // checking would leave those nine in the file.
    tenthTooHigh[9] = "120";
    const struct
    {
        QString command;
        const char* status;
        const char* key;    // at 550 nm, or the key that changes
        const char* stored; // its text in the file afterwards; null: the file unchanged
    } cases[] = {
        {"FILTER SET MEASEXPOSURE 550 0.03", "0x00", "MEAS_EXPOSURE_550", "0.03"},
        {"FILTER SET MEASEXPOSURE 550 0.03 0.04", "0x02", nullptr, nullptr},
        {"FILTER SET MEASEXPOSURE ALL 0.03", "0x02", nullptr, nullptr},
        {"FILTER SET MEASILLUMINTENSITYWHITE2 ALL " + Values(tenthTooHigh), "0x02", nullptr, nullptr},
        {"FILTER SET MEASILLUMINTENSITYWHITE2 ALL " + Values(ramp), "0x00",
         "MEAS_ILLUM_INTENSITY_ILLUM2_WHITE_690", "89"},
        {"FILTER SET crudcalssl 600 12.5", "0x00", "CRUDCALSSL_600", "12.5"},
        {"FILTER SET CRUDCALSSL 600 100.5", "0x02", nullptr, nullptr},
        {"FILTER SET CWL 550 551 extra", "0x03", nullptr, nullptr},
        {"FILTER SET CWL 550 nan", "0x02", nullptr, nullptr},
        {"FILTER SET BOGUS 550 1", "0x02", nullptr, nullptr},
        {"FILTER SET BOGUS BIAS 1", "0x00", nullptr, nullptr},
        {"FILTER SET CWL BIAS 1", "0x00", nullptr, nullptr},
        {"FILTER SET CWL 405 1", "0xFE", nullptr, nullptr},
        {"FILTER SET CWL 550", "0x02", nullptr, nullptr},
        {"FILTER SET CWL", "0x03", nullptr, nullptr},
        {"FILTER SET CALWHITESCALE 700 " + Values(ramp), "0x00", "CAL_WHITE_SCALE700", "60"},
        {"FILTER SET FOVSSCALSCALEMEAS 550 2.5", "0x00", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        // Taken for each row, because earlier accepted rows have already changed the file.
        const QByteArray before = IniBytes();
        EXPECT_EQ(Status(c.command), QString(c.status)) << c.command.toStdString();
        // A null key also goes with some 0x00 rows: BIAS and FOVSSCALSCALEMEAS are accepted
        // without touching the file. CALWHITESCALE takes the first of its 31 values, 60, while a
        // second number for MEASEXPOSURE is refused.
        if (c.key != nullptr)
            EXPECT_EQ(Stored(c.key), QString(c.stored)) << c.command.toStdString();
        else
            EXPECT_EQ(IniBytes(), before) << c.command.toStdString();
    }
    EXPECT_EQ(Ask("FILTER GET MEASILLUMINTENSITYWHITE2 400"), "FILTER 0x00 60.0000");
    EXPECT_EQ(Ask("FILTER GET MEASEXPOSURE 550"), "FILTER 0x00 0.0300");
    // Stored, not saved: the next load brings the file's value back.
    EXPECT_EQ(Ask("FILTER GET FOVSSCALSCALEMEAS 550"), "FILTER 0x00 2.5000");
    FactoryDataManager::Instance()->Load();
    EXPECT_EQ(Ask("FILTER GET FOVSSCALSCALEMEAS 550"), "FILTER 0x00 1.0000");
    // This one was written to the file as well, so it outlives the reload that dropped the 2.5.
    EXPECT_EQ(Ask("FILTER GET MEASEXPOSURE 550"), "FILTER 0x00 0.0300");
}

TEST_F(FilterCommandTest, LutSetNamesTheRgbTableOnly)
{
    // Kept from before the commands for comparison: an accepted LUT SET RGB carries no data and
    // must leave the table as it was, with no table file created.
    const QByteArray table = FactoryDataManager::Instance()->GetLUT_RGB();
    const struct
    {
        const char* command;
        const char* status;
    } cases[] = {{"LUT SET RGB", "0x00"},
                 {"LUT SET rgb", "0x00"},
                 {"LUT SET XYZ", "0x02"},
                 {"LUT SET", "0x03"},
                 {"LUT SET RGB extra", "0x03"}};
    for (const auto& c : cases)
        EXPECT_EQ(Status(c.command), QString(c.status)) << c.command;
    EXPECT_EQ(FactoryDataManager::Instance()->GetLUT_RGB(), table);
    EXPECT_FALSE(QFile::exists(FileNames::PathInVolume(fvFACTORY, FactoryDataManager::LUT_RGB_FILE)));
}

TEST_F(FilterCommandTest, GlossGetAnswersCountsOrWhyNot)
{
    // An empty string from Apply means the settings were taken. Without these voltages the count
    // below has no known value.
    ASSERT_EQ(SimBoard::Chip<SimAdc>("adc").Apply(
                  QJsonObject{{"gloss_dark_volts", 0.1}, {"gloss_full_volts", 0.8}}),
              QString());
    SetLevel(eAccessUser);
    // The plain form and CALIBRATED are both refused here, while COUNTS answers under the same
    // conditions. User level is enough for them.
    EXPECT_EQ(Status("GLOSS GET"), "0x85");
    EXPECT_EQ(Status("GLOSS GET CALIBRATED"), "0x85");
    const SCP counts = Send("GLOSS GET counts");
    ASSERT_EQ(counts.GetStatusString(), "0x00");
    const QStringList args = QString::fromUtf8(counts.GetFullSCP()).split(' ');
    // Name, status and one value. The check stops the test before args[2] could run past the end.
    ASSERT_EQ(args.size(), 3);
    // 0.8 * 0.75 = 0.6, with the dark voltage not taken off; subtracting it would give 0.7 * 0.75
    // = 0.525.
    EXPECT_NEAR(args[2].toDouble(), 0.8 * 0.75, 0.0006);
    EXPECT_EQ(Status("GLOSS GET RAW"), "0x02");
    EXPECT_EQ(Status("GLOSS GET COUNTS EXTRA"), "0x03");
    // Neither the reading nor the refusals may leave a lamp on.
    for (int lamp = 1; lamp <= 3; ++lamp)
        EXPECT_FALSE(LampState(lamp).enabled) << lamp;
}
