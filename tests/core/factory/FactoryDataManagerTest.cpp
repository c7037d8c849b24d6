// The factory data store over its INI file: the first start, the defaults
// and the keys that override them, the dates and the lamp intensities, each
// checked against the file itself.
#include "core/factory/FactoryDataManager.h"
#include "core/FileNames.h"
#include "core/SystemClock.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
QString Path()
{
    return FileNames::PathInVolume(fvFACTORY, QLatin1String(FactoryDataManager::FILE_NAME));
}

// Its caller uses it ahead of Instance(), so that the store finds the file when it comes up. The
// directory may not exist yet, hence mkpath, and the QFile is flushed and closed as it goes out of
// scope.
void WriteFile(const QByteArray& text)
{
    QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A missing key reads as an empty string, which differs from the values the tests expect.
QString Stored(const QString& key)
{
    return QSettings(Path(), QSettings::IniFormat).value(key).toString();
}

// Compared before and after a refused call, to show that not even a rewrite with other bytes took
// place.
QByteArray FileBytes()
{
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TEST(FactoryDataManagerTest, AFirstStartFindsTheDefaultsAndWritesEveryKey)
{
    // Dates are stored to the second, so a default can lie up to 999 ms before the moment it was
    // taken. Stepping back one second keeps the comparison below from failing on that.
    const QDateTime before = SystemClock::Now().addSecs(-1);
    FactoryDataManager* factory = FactoryDataManager::Instance();
    EXPECT_TRUE(factory->NewbornInstrument());
    EXPECT_EQ(Stored("FIRST_USE_FLAG"), "1");
    EXPECT_GE(factory->GetServiceDate(), before);
    EXPECT_EQ(factory->GetFactoryCertDate(), factory->GetServiceCertDate());

    const QSettings file(Path(), QSettings::IniFormat);
    // 36 filter positions, 3 lamps and 2 channels make 216 intensities; with the five other keys
    // the file holds 221.
    EXPECT_EQ(file.allKeys().size(), 4 + 36 * 3 * 2 + 1);
    // White 35 and blue 100 up to 500 nm, nothing from 510 nm on.
    const struct
    {
        eFilterWheel filter;
        const char* wl;
        double white, blue;
    } cases[] = {{eFilterWheel400, "400", 35, 100},
                 {eFilterWheel500, "500", 35, 100},
                 {eFilterWheel510, "510", 0, 0},
                 {eFilterWheelHOME, "HOME", 0, 0}};
    for (const auto& c : cases)
        for (int lamp = 0; lamp < 3; ++lamp)
        {
            // The enumeration counts lamps from 0 and the key names from 1, so lamp 0 is ILLUM1 in
            // the file.
            const auto illuminator = static_cast<eIlluminator>(lamp);
            EXPECT_EQ(factory->GetLampIntensity(c.filter, illuminator, eIllum_Channel_White), c.white)
                << c.wl;
            EXPECT_EQ(factory->GetLampIntensity(c.filter, illuminator, eIllum_Channel_Blue), c.blue) << c.wl;
            EXPECT_EQ(
                file.value(QStringLiteral("MEAS_ILLUM_INTENSITY_ILLUM%1_BLUE_%2").arg(lamp + 1).arg(c.wl))
                    .toDouble(),
                c.blue);
        }
    EXPECT_EQ(Stored("CRUD_GENERATED"), "FALSE");
    struct stat st = {};
    ASSERT_EQ(::stat(Path().toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. The owner may write the file,
    // everyone else only read it.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(FactoryDataManagerTest, AKeyInTheFileChangesOnlyItsValue)
{
    // Sets one of the 216 intensities. The checks below look at that one, at the same filter on
    // another lamp, and at the same lamp's other channel.
    WriteFile("[General]\nFIRST_USE_FLAG=1\nMEAS_ILLUM_INTENSITY_ILLUM2_BLUE_450=12.5\n"
              "SERVICE_DATE=03152024101112\n");
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // The flag is 1, as it is after a first start, yet the instrument does not count as newborn:
    // the stored flag alone does not decide it.
    EXPECT_FALSE(factory->NewbornInstrument());
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator2, eIllum_Channel_Blue), 12.5);
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator1, eIllum_Channel_Blue), 100.0);
    EXPECT_EQ(factory->GetLampIntensity(eFilterWheel450, eIlluminator2, eIllum_Channel_White), 35.0);
    // The stored form is month, day, year, hours, minutes, seconds: 03152024101112 is 15 March
    // 2024, 10:11:12.
    EXPECT_EQ(factory->GetServiceDateString("MM/dd/yyyy"), "03/15/2024");
    // A date missing from the file gets its own default and does not borrow the service date.
    EXPECT_NE(factory->GetFactoryCertDateString("MM/dd/yyyy"), "03/15/2024");
}

TEST(FactoryDataManagerTest, LampIntensitiesOutsideTheirRangeChangeNothing)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Both ends of the range, 0 and 100, belong to it. NaN has its own row because comparisons
    // with it are false, so a test for "below 0 or above 100" alone would let it through.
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
            // An accepted value has to be in the file as well as in memory. 42.25 has an exact
            // binary form, so comparing doubles for equality holds.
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
                      // Valid filter indices run from 0 to 35, so 36 is the first one past the
                      // table.
                      factory->GetLampIntensity(static_cast<eFilterWheel>(36), eIlluminator1,
                                                eIllum_Channel_White);
                  }),
              STATUS_BAD_CMD_ARG);
    EXPECT_EQ(
        StatusOf([&] { factory->GetLampIntensity(eFilterWheel400, eIlluminatorAll, eIllum_Channel_White); }),
        STATUS_BAD_CMD_ARG);
}

TEST(FactoryDataManagerTest, DatesAreStoredAtOnceAndComeBackOnLoad)
{
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // Has no milliseconds, because the stored form would drop them and the comparison after Load
    // would fail.
    const QDateTime date(QDate(2025, 11, 30), QTime(23, 59, 58));
    factory->SetServiceCertDate(date);
    EXPECT_EQ(Stored("SERVICE_CERT_DATE"), "11302025235958");
    // A format without a time gives midnight, hence the six zeros at the end of the stored value.
    factory->SetFactoryCertDate("2024-01-02", "yyyy-MM-dd");
    EXPECT_EQ(Stored("FACTORY_CERT_DATE"), "01022024000000");

    const QByteArray before = FileBytes();
    // A default QDateTime is invalid, and so is the result of a text that does not fit its format.
    // Both are refused before the file is touched.
    EXPECT_EQ(StatusOf([&] { factory->SetServiceDate(QDateTime()); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { factory->SetServiceDate("not a date", "yyyy-MM-dd"); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(FileBytes(), before);

    // Reads the dates back from the file, so the two checks below do not just see what the setters
    // left in memory.
    factory->Load();
    EXPECT_EQ(factory->GetServiceCertDate(), date);
    EXPECT_EQ(factory->GetFactoryCertDateString("MM/dd/yyyy"), "01/02/2024");
}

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
    // Has to come first, since the start writes the file that is removed next.
    FactoryDataManager* factory = FactoryDataManager::Instance();
    // A directory where the temporary file would go makes the write fail.
    ASSERT_TRUE(QFile::remove(Path()));
    // Turns the store's own path into a directory, which mkpath could not do while a file lay
    // there.
    ASSERT_TRUE(QDir().mkpath(Path()));
    EXPECT_EQ(StatusOf([&] { factory->SetFirstUseFlag(); }), STATUS_FILE_WRITE_FAIL);
}
