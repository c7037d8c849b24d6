// The factory data store over its INI file: the first start, the defaults
// and the keys that override them, the dates and the lamp intensities, each
// checked against the file itself.
#include "factory/FactoryDataManager.h"
#include "base/FileNames.h"
#include "base/SystemClock.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace
{
// Every helper below and every test reaches the INI file through this one path, so what the tests
// write and read is the file the store itself uses.
QString Path()
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(FactoryDataManager::FILE_NAME));
}

// Must run before the test's first Instance() call if the store is to find the text when it
// starts. A failed ASSERT only leaves this helper, not the test that called it. The file is closed
// on return, so its text is on disk by then.
void WriteFile(const QByteArray& text)
{
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Reads through a QSettings object of its own instead of asking the store, so a value found here
// has reached the disk. A missing key gives an empty string. The plaque curves are parted by
// blanks, not commas, and so come back as one string.
QString Stored(const QString& key)
{
    return QSettings(Path(), QSettings::IniFormat).value(key).toString();
}

// For comparisons of the whole file before and after a refused call: a change to any key, or even
// to the order of the lines, would show. A file that can't be opened reads as empty.
QByteArray FileBytes()
{
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The file's keys as the store's rules build them: the four date and flag
// keys, 23 keys for each of the 36 positions, six plaque vectors, the gloss
// and the generated flag.
static QStringList ExpectedKeys()
{
    // 31 wavelengths from 400 to 700 nm in steps of 10, then five named positions: 36 names, in
    // the order of the position numbers 0 to 35.
    QStringList positions;
    for (int wl = 400; wl <= 700; wl += 10)
        positions << QString::number(wl);
    positions << "BIAS"
              << "OPEN"
              << "BLANK"
              << "DARKCURRENT"
              << "HOME";
    // 17 prefixes. Some end in an underscore and some don't, so 550 nm gives CWL_550 but
    // CAL_WHITE_SCALE550; the spelling must stay exactly as the store writes it.
    const char* const perPosition[] = {
        "CAL_EXPOSURE_",       "FLEX_PROFILE_",  "MEAS_EXPOSURE_",       "LAMP_OFF_EXPOSURE_",
        "LAMP_STABILIZATION_", "CWL_",           "FOVSS_CAL_SCALE_MEAS", "FOVSS_CAL_SCALE_FACTORY",
        "CAL_WHITE_SCALE",     "CRUDCALWHITEL_", "CRUDCALWHITER_",       "CRUDCALWHITEC_",
        "CRUDCALWHITELR_",     "CRUDCALSSL_",    "CRUDCALSSR_",          "CRUDCALSSLR_",
        "CRUD_BCRA_"};
    QStringList keys = {"FACTORY_CERT_DATE", "SERVICE_DATE", "FIRST_USE_FLAG", "SERVICE_CERT_DATE"};
    for (const QString& wl : positions)
    {
        for (const char* prefix : perPosition)
            keys << prefix + wl;
        // Three lamps with two channels add six keys for each position, for instance
        // MEAS_ILLUM_INTENSITY_ILLUM2_BLUE_500. With the 17 prefixes that makes the 23 keys of a
        // position.
        for (int lamp = 1; lamp <= 3; ++lamp)
            for (const char* channel : {"WHITE", "BLUE"})
                keys << QString("MEAS_ILLUM_INTENSITY_ILLUM%1_%2_").arg(lamp).arg(channel) + wl;
    }
    for (const char* plaque : {"WHITE", "TRAP", "GREEN"})
        keys << QString("CAL_PLAQUE_REFLS_") + plaque << QString("CAL_PLAQUE_WLS_") + plaque;
    keys << "CAL_PLAQUE_GLOSS"
         << "CRUD_GENERATED";
    return keys;
}

// Nothing is written before Instance(), so the store has to fill itself from its defaults and
// create the file. The checks then go from the key names to single values, the plaque curves and
// the file mode.
TEST(FactoryDataManagerTest, AFirstStartFindsTheDefaultsAndWritesEveryKey)
{
    // A stored date ends at whole seconds, as in 11302025235958 further down, so a service date
    // cut to the second can lie just before the present moment. One second of slack admits it.
    const QDateTime before = SystemClock::Now().addSecs(-1);
    FactoryDataManager* factory = FactoryDataManager::Instance();
    EXPECT_TRUE(factory->NewbornInstrument());
    EXPECT_EQ(Stored("FIRST_USE_FLAG"), "1");
    EXPECT_GE(factory->GetServiceDate(), before);
    EXPECT_EQ(factory->GetFactoryCertDate(), factory->GetServiceCertDate());

    // Opened only after Instance() has written the file. Keys of the [General] section come back
    // from QSettings without a section name, so they compare directly with the plain names in
    // ExpectedKeys().
    const QSettings file(Path(), QSettings::IniFormat);
    QStringList expected = ExpectedKeys();
    QStringList stored = file.allKeys();
    // 4 + 36 * 23 + 6 + 2 = 840. The count checks the list built by the test itself, before that
    // list is used to judge the file.
    EXPECT_EQ(expected.size(), 840);
    // Both lists are sorted because the order of the keys has no meaning here; the comparison then
    // finds missing keys as well as extra ones.
    expected.sort();
    stored.sort();
    EXPECT_EQ(stored, expected);

    // Defaults, each read back from the file itself.
    const struct
    {
        const char* key;
        // Compared with ==, so the text in the file has to parse to the same double as the
        // literal; 1.00730283 must not come back shortened.
        double value;
    } defaults[] = {
        {"CAL_EXPOSURE_400", 0.05},
        {"CAL_EXPOSURE_460", 0.03},
        {"CAL_EXPOSURE_700", 0.1},
        {"CAL_EXPOSURE_HOME", 0.001},
        {"FLEX_PROFILE_400", 1.00730283},
        {"FLEX_PROFILE_OPEN", 0.95045647},
        {"FLEX_PROFILE_BLANK", 1.0},
        {"CRUD_BCRA_700", 89.79},
        {"CRUD_BCRA_BIAS", 1.0},
        {"MEAS_EXPOSURE_550", 0.025},
        {"LAMP_OFF_EXPOSURE_BIAS", 0.025},
        {"LAMP_STABILIZATION_690", 0.01},
        {"CWL_550", 550},
        {"CWL_HOME", 750},
        {"CAL_WHITE_SCALEBIAS", 1.0},
        {"FOVSS_CAL_SCALE_MEAS550", 1.0},
        {"CRUDCALSSLR_410", 0.0},
        {"MEAS_ILLUM_INTENSITY_ILLUM2_BLUE_500", 100},
        {"MEAS_ILLUM_INTENSITY_ILLUM2_BLUE_510", 0},
        {"MEAS_ILLUM_INTENSITY_ILLUM3_WHITE_400", 35},
        {"MEAS_ILLUM_INTENSITY_ILLUM1_WHITE_600", 35},
        {"MEAS_ILLUM_INTENSITY_ILLUM1_BLUE_HOME", 0},
        {"CAL_PLAQUE_GLOSS", 100},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(file.value(d.key).toDouble(), d.value) << d.key;
    // The same defaults seen from memory: the white channel is 35 percent at 600 nm, and the blue
    // one, which is 100 at 500 nm in the table above, is already 0 at 510 nm.
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel600, eIlluminator2, eIllum_Channel_White), 35.0);
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel510, eIlluminator2, eIllum_Channel_Blue), 0.0);

    const struct
    {
        const char* plaque;
        const char* value;
    } plaques[] = {{"WHITE", "85"}, {"TRAP", "0"}, {"GREEN", "30"}};
    for (const auto& p : plaques)
    {
        const QStringList refls = Stored(QString("CAL_PLAQUE_REFLS_") + p.plaque).split(' ');
        const QStringList wls = Stored(QString("CAL_PLAQUE_WLS_") + p.plaque).split(' ');
        // split(' ') keeps empty parts, so a doubled or trailing blank would raise the count above
        // 31. ASSERT is needed because at(15) below requires a list of that length.
        ASSERT_EQ(refls.size(), 31) << p.plaque;
        ASSERT_EQ(wls.size(), 31) << p.plaque;
        EXPECT_EQ(refls.count(p.value), 31) << p.plaque;
        EXPECT_EQ(wls.first(), "400");
        // Entry 15 is 400 + 15 * 10 = 550 nm, the middle of the 31 wavelengths.
        EXPECT_EQ(wls.at(15), "550");
        EXPECT_EQ(wls.last(), "700");
    }
    EXPECT_EQ(Stored("CRUD_GENERATED"), "FALSE");
    struct stat st = {};
    ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits from st_mode. What is left must be 0644: the owner reads
    // and writes, everyone else only reads.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FactoryDataManagerTest, AKeyInTheFileChangesOnlyItsValue)
{
    // Three keys only, so everything else has to come from the defaults. The date is written as
    // month, day, year and time: 03152024101112 is March 15, 2024, 10:11:12.
    WriteFile("[General]\nFIRST_USE_FLAG=1\nMEAS_ILLUM_INTENSITY_ILLUM2_BLUE_450=12.5\n"
              "SERVICE_DATE=03152024101112\n");
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // A start with FIRST_USE_FLAG=1 already in the file is not a newborn one. A start without a
    // file is, although it stores the same 1.
    EXPECT_FALSE(factory->NewbornInstrument());
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator2, eIllum_Channel_Blue), 12.5);
    // The neighbours of the changed entry keep their defaults: the same position and channel on
    // another lamp, then the same position and lamp on the other channel.
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator1, eIllum_Channel_Blue), 100.0);
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator2, eIllum_Channel_White), 35.0);
    EXPECT_EQ(factory->GetServiceDateString("MM/dd/yyyy"), "03/15/2024");
    EXPECT_NE(factory->GetFactoryCertDateString("MM/dd/yyyy"), "03/15/2024");
}

// Both ends of the range, 0 and 100 percent, belong to it. NaN is a case of its own because each
// ordered comparison with it is false, so a test for "below 0 or above 100" alone would let it
// through.
TEST(FactoryDataManagerTest, LampIntensitiesOutsideTheirRangeChangeNothing)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    const struct
    {
        double percent;
        STATUS_T status;
    } cases[] = {{100, STATUS_OK},
                 {0, STATUS_OK},
                 {42.25, STATUS_OK},
                 {100.5, STATUS_BAD_CMD_ARG},
                 {-0.001, STATUS_BAD_CMD_ARG},
                 {std::nan(""), STATUS_BAD_CMD_ARG}};
    for (const auto& c : cases)
    {
        // The cases share one store. When the refused values are tried, the file still holds 42.25
        // from the last accepted case, and it has to stay byte for byte the same.
        const QByteArray before = FileBytes();
        EXPECT_EQ(StatusOf(
                      [&] {
                          factory->SetLampIntensity(eFilterWheel600, eIlluminator3, eIllum_Channel_White,
                                                    c.percent);
                      }),
                  c.status)
            << c.percent;
        if (c.status == STATUS_OK)
        {
            EXPECT_EQ(Stored("MEAS_ILLUM_INTENSITY_ILLUM3_WHITE_600").toDouble(), c.percent);
            EXPECT_EQ(factory->GetLampIntensity(eFilterWheel600, eIlluminator3, eIllum_Channel_White),
                      c.percent);
        }
        else
            EXPECT_EQ(FileBytes(), before) << c.percent;
    }
    // Indices from outside are checked before they reach the table.
    EXPECT_EQ(StatusOf(
                  [&] {
                      // Positions run from 0 to 35, so 36 is the first number past the table.
                      factory->GetLampIntensity(static_cast<eFilterWheel>(36), eIlluminator1,
                                                eIllum_Channel_White);
                  }),
              STATUS_BAD_CMD_ARG);
    // eIlluminatorAll is a value of the enumeration but names no single lamp, so there is no one
    // intensity to return.
    EXPECT_EQ(
        StatusOf([&] { factory->GetLampIntensity(eFilterWheel400, eIlluminatorAll, eIllum_Channel_White); }),
        STATUS_BAD_CMD_ARG);
}

// Each setter is followed by a look at the file, without a save in between. Load() then replaces
// the values in memory, so the last checks rest on what was stored.
TEST(FactoryDataManagerTest, DatesAreStoredAtOnceAndComeBackOnLoad)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    const QDateTime date(QDate(2025, 11, 30), QTime(23, 59, 58));
    factory->SetServiceCertDate(date);
    EXPECT_EQ(Stored("SERVICE_CERT_DATE"), "11302025235958");
    // Text without a time of day is stored as midnight, hence the six zeros at the end.
    factory->SetFactoryCertDate("2024-01-02", "yyyy-MM-dd");
    EXPECT_EQ(Stored("FACTORY_CERT_DATE"), "01022024000000");

    const QByteArray before = FileBytes();
    // A null QDateTime and a text that doesn't fit its format are refused in the same way, before
    // anything reaches the file.
    EXPECT_EQ(StatusOf([&] { factory->SetServiceDate(QDateTime()); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { factory->SetServiceDate("not a date", "yyyy-MM-dd"); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(FileBytes(), before);

    factory->Load();
    // The comparison is exact because the date was built without milliseconds, which the stored
    // form could not carry.
    EXPECT_EQ(factory->GetServiceCertDate(), date);
    EXPECT_EQ(factory->GetFactoryCertDateString("MM/dd/yyyy"), "01/02/2024");
}

// The key in the file follows the setters at once, while NewbornInstrument() keeps the answer
// found at the start. Code that needs the current flag can't take it from NewbornInstrument().
TEST(FactoryDataManagerTest, TheFirstUseFlagIsStoredAtOnce)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->ClearFirstUseFlag();
    EXPECT_EQ(Stored("FIRST_USE_FLAG"), "0");
    EXPECT_TRUE(factory->NewbornInstrument()); // for the whole run
    factory->SetFirstUseFlag();
    EXPECT_EQ(Stored("FIRST_USE_FLAG"), "1");
}

TEST(FactoryDataManagerTest, AFileThatCannotBeWrittenIsASaveFailure)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // A directory where the temporary file would go makes the write fail.
    ASSERT_TRUE(QFile::remove(Path()));
    // The directory takes the name of the file, so the file must be gone first. Instance() has to
    // come before both steps, since it creates the file that remove() expects to find.
    ASSERT_TRUE(QDir().mkpath(Path()));
    EXPECT_EQ(StatusOf([&] { factory->SetFirstUseFlag(); }), STATUS_FILE_WRITE_FAIL);
}

TEST(FactoryDataManagerTest, OneKeyInTheFileLeavesTheDefaultTableElsewhere)
{
    WriteFile("[General]\nFIRST_USE_FLAG=1\nCAL_EXPOSURE_400=2.5\n");
    FactoryDataManager* factory = FactoryDataManager::Instance();
    EXPECT_EQ(factory->GetCalExposure(eFilterWheel400), 2.5);
    EXPECT_EQ(factory->GetCalExposure(eFilterWheel460), 0.03);
    EXPECT_EQ(factory->GetFlexProfile(eFilterWheel400), 1.00730283);
    EXPECT_EQ(factory->GetCrudBCRAComparison(eFilterWheel700), 89.79);
    // The default continues by 10 per position beyond 700 nm: position 34 gives 400 + 340 = 740,
    // just as HOME, position 35, gives 750.
    EXPECT_EQ(factory->GetCWL(eFilterWheelDARKCURRENT), 740);
}

// Each family's range at its setter; a refused value changes neither memory nor file.
TEST(FactoryDataManagerTest, EverySetterKeepsToItsRange)
{
    // All cases run on one store and in table order, so a refused value is checked against what
    // the accepted case before it left: 10000.0001 and the two after it must leave the 0 stored
    // just before.
    FactoryDataManager* factory = FactoryDataManager::Instance();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    const struct
    {
        // The CRUD columns are kinds too, counted upwards from eFactoryCrudFirst, so the table
        // reaches them by adding the column to it and casting.
        eFactoryValue kind;
        const char* key; // at 550 nm
        double value;
        // Exposures go from 0 to 10000 and intensities from 0 to 100, ends included, and a CRUD
        // value of 100.1 is refused. Wavelengths and scales may be negative or large, but infinity
        // and NaN are refused there.
        bool accepted;
    } cases[] = {
        {eFactoryMeasExposure, "MEAS_EXPOSURE_550", 10000, true},
        {eFactoryMeasExposure, "MEAS_EXPOSURE_550", 0, true},
        {eFactoryMeasExposure, "MEAS_EXPOSURE_550", 10000.0001, false},
        {eFactoryMeasExposure, "MEAS_EXPOSURE_550", -0.001, false},
        {eFactoryMeasExposure, "MEAS_EXPOSURE_550", nan, false},
        {eFactoryCalExposure, "CAL_EXPOSURE_550", 10001, false},
        {eFactoryCalExposure, "CAL_EXPOSURE_550", 0.3, true},
        {eFactoryFlexProfile, "FLEX_PROFILE_550", -1, false},
        {eFactoryLampOffExposure, "LAMP_OFF_EXPOSURE_550", 9999, true},
        {eFactoryLampStabilization, "LAMP_STABILIZATION_550", -5, false},
        {eFactoryIntensityWhite2, "MEAS_ILLUM_INTENSITY_ILLUM2_WHITE_550", 100, true},
        {eFactoryIntensityWhite2, "MEAS_ILLUM_INTENSITY_ILLUM2_WHITE_550", 100.5, false},
        {eFactoryIntensityBlue3, "MEAS_ILLUM_INTENSITY_ILLUM3_BLUE_550", 0, true},
        {static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalSS_FovssL), "CRUDCALSSL_550", 12.5, true},
        {static_cast<eFactoryValue>(eFactoryCrudFirst + eCrudCalWhiteFovssC), "CRUDCALWHITEC_550", 100.1,
         false},
        {eFactoryCWL, "CWL_550", -3, true},
        {eFactoryCWL, "CWL_550", inf, false},
        {eFactoryCalWhiteScale, "CAL_WHITE_SCALE550", -2.5, true},
        {eFactoryCalWhiteScale, "CAL_WHITE_SCALE550", nan, false},
        {eFactoryFovssCalScaleFactory, "FOVSS_CAL_SCALE_FACTORY550", 1e6, true},
        {eFactoryCrudBCRA, "CRUD_BCRA_550", -1e6, true},
    };
    for (const auto& c : cases)
    {
        // Read afresh for each case, since an accepted value becomes the old value of the next
        // case with the same kind.
        const double oldValue = factory->GetValue(c.kind, eFilterWheel550);
        const QByteArray before = FileBytes();
        EXPECT_EQ(StatusOf([&] { factory->SetValue(c.kind, eFilterWheel550, c.value); }),
                  c.accepted ? STATUS_OK : STATUS_BAD_CMD_ARG)
            << c.key << " " << c.value;
        if (c.accepted)
        {
            EXPECT_EQ(factory->GetValue(c.kind, eFilterWheel550), c.value) << c.key;
            EXPECT_EQ(Stored(c.key).toDouble(), c.value) << c.key;
        }
        else
        {
            EXPECT_EQ(factory->GetValue(c.kind, eFilterWheel550), oldValue) << c.key;
            EXPECT_EQ(FileBytes(), before) << c.key;
        }
    }
    // Positions from outside are checked.
    EXPECT_EQ(StatusOf([&] { factory->GetValue(eFactoryCWL, static_cast<eFilterWheel>(36)); }),
              STATUS_BAD_CMD_ARG);
    // -1 and 36 lie directly on either side of the valid positions 0 to 35; both the getter and
    // the setter must check before they use the number.
    EXPECT_EQ(StatusOf([&] { factory->SetValue(eFactoryCWL, static_cast<eFilterWheel>(-1), 1); }),
              STATUS_BAD_CMD_ARG);
}

TEST(FactoryDataManagerTest, AListWithOneBadValueChangesNothingAndAGoodOneSavesOnce)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    QVector<eFilterWheel> positions;
    DoubleVector values;
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
    {
        positions << static_cast<eFilterWheel>(p);
        // 50 at 400 nm up to 80 at 700 nm: all are valid percentages and all differ, so a value
        // stored at the wrong position would show.
        values << 50 + p;
    }
    // The bad value stands in the middle, with nine good ones before it. A store that checked
    // while it wrote would already have changed 400 nm, which must still read 35 below.
    values[9] = 120; // 490 nm
    const QByteArray before = FileBytes();
    EXPECT_EQ(StatusOf([&] { factory->SetValues(eFactoryIntensityWhite2, positions, values); }),
              STATUS_BAD_CMD_ARG);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel400, eIlluminator2, eIllum_Channel_White), 35.0);

    // Puts 50 + 9 back, so that the list follows 50 + p throughout and the loop needs no special
    // case.
    values[9] = 59;
    factory->SetValues(eFactoryIntensityWhite2, positions, values);
    for (int p = eFilterWheel400; p <= eFilterWheel700; ++p)
        EXPECT_EQ(Stored(QString("MEAS_ILLUM_INTENSITY_ILLUM2_WHITE_%1").arg(400 + 10 * p)).toDouble(),
                  50 + p);
    // 31 positions against 30 values: the lengths must agree before anything is stored.
    EXPECT_EQ(StatusOf([&] { factory->SetValues(eFactoryCWL, positions, DoubleVector(30, 1.0)); }),
              STATUS_BAD_CMD_ARG);
}

// Several kinds take the same values: a value one of them refuses changes
// none; otherwise every kind is stored in the one save.
TEST(FactoryDataManagerTest, SeveralKindsTakeTheValuesTogetherOrNotAtAll)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    const QVector<eFilterWheel> positions{eFilterWheel550, eFilterWheel560};
    const QByteArray before = FileBytes();
    const double exposureBefore = factory->GetCalExposure(eFilterWheel550);
    // 120 is a good exposure in seconds but no lamp intensity in percent.
    const auto refused = [&] {
        // Both values suit the first kind, and only the second kind refuses 120. The exposure can
        // stay unchanged only if all kinds are checked before the first one is stored.
        factory->SetValues({eFactoryCalExposure, eFactoryIntensityWhite2}, positions, {0.05, 120});
    };
    EXPECT_EQ(StatusOf(refused), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(factory->GetCalExposure(eFilterWheel550), exposureBefore);

    // 0.0625 and 0.125 are exact binary fractions with short decimal forms, so they survive the
    // way through text without rounding.
    factory->SetValues({eFactoryCalExposure, eFactoryMeasExposure, eFactoryLampOffExposure}, positions,
                       {0.0625, 0.125});
    for (const char* key : {"CAL_EXPOSURE_", "MEAS_EXPOSURE_", "LAMP_OFF_EXPOSURE_"})
    {
        EXPECT_EQ(Stored(QString(key) + "550").toDouble(), 0.0625) << key;
        EXPECT_EQ(Stored(QString(key) + "560").toDouble(), 0.125) << key;
    }
    EXPECT_EQ(factory->GetLampOffExposure(eFilterWheel560), 0.125);
}

// Unlike the other setters tried here, SetFovssCalScaleMeas() changes memory only. Load()
// therefore discards the value, while the next setter that saves, even one for another family,
// carries it into the file.
TEST(FactoryDataManagerTest, TheMeasuredFovssScaleWaitsForTheNextSave)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    factory->SetFovssCalScaleMeas(eFilterWheel550, 2.5);
    EXPECT_EQ(factory->GetFovssCalScaleMeas(eFilterWheel550), 2.5);
    EXPECT_EQ(Stored("FOVSS_CAL_SCALE_MEAS550"), "1");
    factory->Load();
    EXPECT_EQ(factory->GetFovssCalScaleMeas(eFilterWheel550), 1.0);

    factory->SetFovssCalScaleMeas(eFilterWheel550, 2.5);
    factory->SetCWL(eFilterWheel400, 401);
    EXPECT_EQ(Stored("FOVSS_CAL_SCALE_MEAS550"), "2.5");
}

TEST(FactoryDataManagerTest, PlaqueCurvesOfAnotherLengthAreRefused)
{
    // The white curve has three values instead of 31 and falls back to its default of 85. The
    // green one has 31 and is taken; the blank after its last value doesn't count as another
    // entry.
    WriteFile("[General]\nFIRST_USE_FLAG=1\nCAL_PLAQUE_REFLS_WHITE=1 2 3\nCAL_PLAQUE_REFLS_GREEN=" +
              QByteArray("40 ").repeated(31) + "\nCAL_PLAQUE_GLOSS=93.5\n");
    FactoryDataManager* factory = FactoryDataManager::Instance();
    EXPECT_EQ(factory->GetCalPlaque(eCalPlaqueID_White).m_Refls, DoubleVector(31, 85.0));
    EXPECT_EQ(factory->GetCalPlaque(eCalPlaqueID_Green).m_Refls, DoubleVector(31, 40.0));
    EXPECT_EQ(factory->GetCalPlaqueGloss(), 93.5);

    Refls curve = factory->GetCalPlaque(eCalPlaqueID_Trap);
    curve.m_Refls.fill(1.5);
    factory->SetCalPlaque(eCalPlaqueID_Trap, curve);
    EXPECT_EQ(Stored("CAL_PLAQUE_REFLS_TRAP").split(' ').count("1.5"), 31);
    // Now 30 wavelengths stand against 31 reflectances, which the setter has to refuse although
    // the reflectances themselves are fine.
    curve.m_Wavelengths.removeLast();
    const QByteArray before = FileBytes();
    EXPECT_EQ(StatusOf([&] { factory->SetCalPlaque(eCalPlaqueID_Trap, curve); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { factory->SetCalPlaque(NUM_CAL_PLAQUE_ID, curve); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(FileBytes(), before);
}

// An entry of the derivative is the value before it minus the value after it, so a change at one
// position moves the entries on either side and not its own.
TEST(FactoryDataManagerTest, TheFlexDerivativeFollowsTheProfile)
{
    QByteArray text = "[General]\nFIRST_USE_FLAG=1\n";
    // In order of position number, so that names[p] belongs to entry p of the derivative. The
    // named positions after 700 nm count as neighbours like any others.
    const QStringList names = {"400", "410", "420", "430", "440",  "450",  "460",   "470",         "480",
                               "490", "500", "510", "520", "530",  "540",  "550",   "560",         "570",
                               "580", "590", "600", "610", "620",  "630",  "640",   "650",         "660",
                               "670", "680", "690", "700", "BIAS", "OPEN", "BLANK", "DARKCURRENT", "HOME"};
    // The profile rises by 0.01 per position, which makes the difference across two positions
    // -0.02 everywhere; the two ends must come to the same figure.
    for (int p = 0; p < 36; ++p)
        text += QString("FLEX_PROFILE_%1=%2\n").arg(names[p]).arg(1 + 0.01 * p).toUtf8();
    WriteFile(text);
    FactoryDataManager* factory = FactoryDataManager::Instance();
    DoubleVector prime = factory->GetFlexProfilePrime();
    ASSERT_EQ(prime.size(), 36);
    for (double d : prime)
        EXPECT_NEAR(d, -0.02, 1e-12);
    // Setting one value recomputes its neighbours' entries.
    factory->SetFlexProfile(eFilterWheel550, 5);
    prime = factory->GetFlexProfilePrime();
    // 540 nm is position 14: its entry is position 13, 1.13, minus the new 5 at position 15, which
    // is -3.87. For 560 nm it is 5 - 1.17 = 3.83.
    EXPECT_NEAR(prime[eFilterWheel540], 1 + 0.01 * 13 - 5, 1e-12);
    EXPECT_NEAR(prime[eFilterWheel560], 5 - (1 + 0.01 * 17), 1e-12);
    EXPECT_NEAR(prime[eFilterWheel550], -0.02, 1e-12);
}

namespace
{
// Makes the packet and the location readable in the result: packet 28 at location 2 gives 28.5.
double CrudOfPacket(int32_t packet, _eCrudLocations location)
{
    return packet * 1.0 + location * 0.25;
}
} // namespace

TEST(FactoryDataManagerTest, CalculatedCrudValuesFillOneColumnAnd690IsTheMeanOfItsNeighbours)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Marks a position the calculated values don't cover; the 7 must still be there after the
    // column has been filled.
    factory->SetCrudRegions(eFilterWheelOPEN, eCrudCalSS_FovssR, 7);
    // Without a source for calculated values the call answers false instead of failing.
    EXPECT_FALSE(factory->StoreCrudFromCalculatedValues(eCrudCalSS_FovssR, eCrudLocationsC));

    FactoryDataManager::SetCalculatedCrudSource(&CrudOfPacket);
    const QByteArray before = FileBytes();
    EXPECT_TRUE(factory->StoreCrudFromCalculatedValues(eCrudCalSS_FovssR, eCrudLocationsC));
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheel400, eCrudCalSS_FovssR), 0.5);
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheel680, eCrudCalSS_FovssR), 28.5);
    // The neighbours are 680 nm with 28.5 and 700 nm with 30.5, so 690 nm must hold 29.5.
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheel690, eCrudCalSS_FovssR), (28.5 + 30.5) / 2);
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheelBIAS, eCrudCalSS_FovssR), 31.5);
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheelOPEN, eCrudCalSS_FovssR), 7.0);
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheel400, eCrudCalSS_FovssL), 0.0);
    EXPECT_EQ(FileBytes(), before); // nothing saved
}

namespace
{
// Location 1 of packet 12 (520 nm) is not a number; the others are finite.
double CrudWithAHole(int32_t packet, _eCrudLocations location)
{
    // One value out of the whole column is enough to test the refusal, and it lies well inside it,
    // with twelve good packets before it.
    return packet == eFilterWheel520 && location == eCrudLocationsR ? std::nan("") : 2.0 + packet;
}
} // namespace

TEST(FactoryDataManagerTest, ACalculatedCrudColumnThatIsNotFiniteIsNotStored)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    FactoryDataManager::SetCalculatedCrudSource(&CrudWithAHole);
    EXPECT_FALSE(factory->StoreCrudFromCalculatedValues(eCrudCalWhiteFovssR, eCrudLocationsR));
    // Positions before 520 nm must read 0 too, so the column has to be examined to its end before
    // the first value is stored.
    for (int32_t p = eFilterWheel400; p <= eFilterWheel700; ++p)
        EXPECT_EQ(factory->GetCrudRegions(static_cast<eFilterWheel>(p), eCrudCalWhiteFovssR), 0.0) << p;
    // Another location of the same cube is sound.
    EXPECT_TRUE(factory->StoreCrudFromCalculatedValues(eCrudCalWhiteFovssL, eCrudLocationsL));
    EXPECT_EQ(factory->GetCrudRegions(eFilterWheel520, eCrudCalWhiteFovssL), 14.0);
}
