// The correction profile: defaults, its file, status, expiry on the
// instrument's clock, the CRC and the signature.
#include "measure/Trimwell.h"

#include "base/SystemClock.h"
#include "drivers/BoardFixture.h"
#include "identity/SerialNums.h"
#include "support/CrcOracle.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <random>

namespace
{
// The length is cast to 8 bits, so this helper is good for at most 255 bytes: 256 would wrap to 0
// and the CRC would cover nothing.
uint32_t FirmwareCrc(const QByteArray& bytes)
{
    return Trimwell::CalculateCRC(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  static_cast<uint8_t>(bytes.size()));
}

// ASSERT_ macros return from the function they stand in, which is why this one is void. A failure
// ends the helper, not the calling test. The file is flushed and closed when f goes out of scope,
// so the text is complete once the call returns.
void WriteProfileFile(const QByteArray& text)
{
    QFile f(Trimwell::FilePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f).absolutePath()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Each value is worked out from its index instead of from the one before it, so rounding errors do
// not add up over the bands. Ramp(1.0, 0.01) gives 1, 1.01, 1.02 and so on, and tests can compare
// the vectors exactly.
DoubleVector Ramp(double first, double step)
{
    DoubleVector v;
    for (int i = 0; i < Trimwell::NUM_BANDS; ++i)
        v.append(first + step * i);
    return v;
}

// Loaded, enabled and active, expiring a day from now.
void MakeInUse(Trimwell* profile)
{
    profile->SetLoaded(true);
    profile->SetActive(true);
    profile->SetEnabled(true);
    // Both dates come from SystemClock, the clock expiry is judged by, so an offset set on it
    // shifts them along with the check.
    profile->SetCreationDate(SystemClock::Now().addDays(-1));
    profile->SetExpirationDate(SystemClock::Now().addDays(1));
}
} // namespace

TEST(TrimwellTest, AFreshInstrumentHoldsTheDefaultProfileWhichHasLongExpired)
{
    Trimwell* profile = Trimwell::Instance();
    // All four flags at once: not loaded 1, disabled 2, inactive 4 and expired 8. Once a profile
    // is not loaded, only the inactive flag still changes the translated word.
    EXPECT_EQ(profile->GetStatus(), 15);
    EXPECT_EQ(Trimwell::TranslateStatus(profile->GetStatus()), eTrimwellStatusNotLoadedNotActive);
    EXPECT_EQ(profile->GetVersion(), QString("0.0"));
    EXPECT_EQ(profile->GetTimeout(), 32u);
    EXPECT_EQ(profile->GetGloss(), 1.0);
    EXPECT_TRUE(profile->GetSignature().isEmpty());
    const QDateTime never(QDate(1900, 1, 1), QTime(1, 1, 1));
    EXPECT_EQ(profile->GetCreationDate(), never);
    EXPECT_EQ(profile->GetExpirationDate(), never);
    // Qt puts a two-digit year in the 1900s, so the text reads as month 01, day 01, year 1900, at
    // 01:01:01.
    EXPECT_EQ(profile->GetCreationDate(), QDateTime::fromString("010100010101", "MMddyyhhmmss"));
    EXPECT_EQ(profile->GetWhiteCorrection(eGeometryType), DoubleVector(31, 1.0));
    EXPECT_EQ(profile->GetDarkCorrection(eGeometryType), DoubleVector(31, 0.0));
    EXPECT_EQ(profile->GetLinearCorrection(eGeometryType), DoubleVector(31, 1.0));
    EXPECT_EQ(profile->GetWavelengthCorrection(eGeometryType), DoubleVector(31, 0.0));
    EXPECT_EQ(profile->GetBandwidthCorrection(eGeometryType), DoubleVector(31, 0.0));
    // Creating the profile and reading its defaults must not leave a file behind.
    EXPECT_FALSE(QFile::exists(Trimwell::FilePath()));
}

TEST(TrimwellTest, SaveWritesTheThirteenKeysAndLoadReadsThemBack)
{
    Trimwell* profile = Trimwell::Instance();
    profile->SetVersion("ABC");
    profile->SetLoaded(true);
    profile->SetActive(true);
    profile->SetGloss(0.1234567890123);
    profile->SetTimeout(40);
    profile->SetCreationDate(QDateTime(QDate(2019, 7, 4), QTime(13, 5, 0)));
    // Needs the timeout and the creation date set first, as it adds the one to the other in days:
    // 4 July 2019 plus 40 days is 13 August 2019, at the same time of day.
    profile->CalculateAndSetExpirationDate();
    // Indexed by eCorrection. The five ramps differ, so a vector read back as another kind fails
    // the comparison.
    const DoubleVector kinds[] = {Ramp(1.0, 0.01), Ramp(0.5, -0.02), Ramp(0.9, 0.005), Ramp(-0.3, 0.02),
                                  Ramp(0.1, -0.01)};
    for (int kind = 0; kind < Trimwell::NUM_VECTOR_KINDS; ++kind)
        profile->SetCorrection(static_cast<eCorrection>(kind), eGeometryType, kinds[kind]);
    profile->Save();

    QSettings file(Trimwell::FilePath(), QSettings::IniFormat);
    // Sorted so that the comparison does not hang on the order allKeys() returns.
    QStringList keys = file.allKeys();
    keys.sort();
    EXPECT_EQ(keys,
              QStringList({"ACTIVE", "BANDWIDTH_CORRECTIONS_TYPE", "CREATION_DATE", "DARK_CORRECTIONS_TYPE",
                           "ENABLED", "EXPIRATION_DATE", "GLOSS", "LINEAR_CORRECTIONS_TYPE", "LOADED",
                           "TIMEOUT", "VERSION", "WAVELENGTH_CORRECTIONS_TYPE", "WHITE_CORRECTIONS_TYPE"}));
    EXPECT_EQ(file.value("ACTIVE").toString(), QString("TRUE"));
    // Nothing enabled the profile above, so the default goes to the file. The same gap gives the
    // disabled flag after loading.
    EXPECT_EQ(file.value("ENABLED").toString(), QString("FALSE"));
    EXPECT_EQ(file.value("CREATION_DATE").toString(), QString("07042019130500"));
    EXPECT_EQ(file.value("EXPIRATION_DATE").toString(), QString("08132019130500"));
    EXPECT_EQ(file.value("TIMEOUT").toString(), QString("40"));
    EXPECT_EQ(file.value("GLOSS").toString(), QString("0.1234567890123"));
    // A vector is one string of numbers parted by single blanks, each in its shortest form: 1 and
    // not 1.00.
    EXPECT_TRUE(file.value("WHITE_CORRECTIONS_TYPE").toString().startsWith("1 1.01 1.02 1.03 "));
    // Neither the group nor other users may have write permission on the saved file.
    EXPECT_EQ(QFileInfo(Trimwell::FilePath()).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    // Wipes the values from memory, so that whatever matches after Load() can only have come from
    // the file.
    profile->SetAllToDefaults();
    profile->Load();
    EXPECT_EQ(profile->GetVersion(), QString("ABC"));
    // Loaded and active came back from the file. Disabled was saved that way, and expired follows
    // from an expiration date in August 2019.
    EXPECT_EQ(profile->GetStatus(), TRIM_WELL_DISABLED | TRIM_WELL_EXPIRED);
    EXPECT_EQ(profile->GetGloss(), 0.1234567890123);
    EXPECT_EQ(profile->GetTimeout(), 40u);
    EXPECT_EQ(profile->GetExpirationDate(), QDateTime(QDate(2019, 8, 13), QTime(13, 5, 0)));
    for (int kind = 0; kind < Trimwell::NUM_VECTOR_KINDS; ++kind)
        EXPECT_EQ(profile->GetCorrection(static_cast<eCorrection>(kind), eGeometryType), kinds[kind]) << kind;
}

// A refused entry costs only its own key. The creation date here is unusable, yet the expiration
// date and the version next to it are still taken.
TEST(TrimwellTest, AFileValueTheCorrectionCannotUseKeepsItsDefault)
{
    // One value too few, one too many, and exactly the 31 a vector needs.
    QByteArray thirty, thirtyTwo, good;
    for (int i = 0; i < 32; ++i)
    {
        // Steps of a half are exact in binary and short in decimal, so the parsed text equals
        // Ramp(2.0, 0.5) with no tolerance.
        const QByteArray n = QByteArray::number(2.0 + i * 0.5);
        thirtyTwo += (i ? " " : "") + n;
        if (i < 30)
            thirty += (i ? " " : "") + n;
        if (i < 31)
            good += (i ? "  " : "") + n; // repeated blanks are allowed
    }
    // Replacing inside the text leaves 31 entries, so this vector is refused for its contents and
    // not for its length.
    const QByteArray withNan = QByteArray(good).replace("2 ", "nan ");
    // Further bad values: a list that is both short and not numeric, an infinite gloss, and a
    // creation date with month 13 and day 45.
    WriteProfileFile(
        "[General]\nWHITE_CORRECTIONS_TYPE=" + thirty + "\nDARK_CORRECTIONS_TYPE=" + thirtyTwo +
        "\nLINEAR_CORRECTIONS_TYPE=" + good +
        "\nWAVELENGTH_CORRECTIONS_TYPE=1 2 abc\nBANDWIDTH_CORRECTIONS_TYPE=" + withNan +
        "\nGLOSS=inf\nCREATION_DATE=13452019000000\nEXPIRATION_DATE=07042019130500\nVERSION=X1\n");
    // No Load() follows, so the test relies on the profile having read the file by itself by the
    // time Instance() returns.
    Trimwell* profile = Trimwell::Instance();
    EXPECT_EQ(profile->GetWhiteCorrection(eGeometryType), DoubleVector(31, 1.0));
    EXPECT_EQ(profile->GetDarkCorrection(eGeometryType), DoubleVector(31, 0.0));
    EXPECT_EQ(profile->GetLinearCorrection(eGeometryType), Ramp(2.0, 0.5));
    EXPECT_EQ(profile->GetWavelengthCorrection(eGeometryType), DoubleVector(31, 0.0));
    EXPECT_EQ(profile->GetBandwidthCorrection(eGeometryType), DoubleVector(31, 0.0));
    EXPECT_EQ(profile->GetGloss(), 1.0);
    EXPECT_EQ(profile->GetCreationDate(), QDateTime(QDate(1900, 1, 1), QTime(1, 1, 1)));
    EXPECT_EQ(profile->GetExpirationDate(), QDateTime(QDate(2019, 7, 4), QTime(13, 5, 0)));
    EXPECT_EQ(profile->GetVersion(), QString("X1"));
}

TEST(TrimwellTest, SettersRefuseWhatTheCorrectionCannotUseAndKeepTheOldValue)
{
    Trimwell* profile = Trimwell::Instance();
    const DoubleVector good = Ramp(1.0, 0.01);
    profile->SetWhiteCorrection(eGeometryType, good);
    DoubleVector withNan = good;
    // The last of the 31 values, so a check that stopped early would let it through.
    withNan[30] = NAN;
    // One short, one long, empty, and the right length with a value that is not a number.
    const DoubleVector refused[] = {DoubleVector(30, 1.0), DoubleVector(32, 1.0), DoubleVector(), withNan};
    for (const DoubleVector& values : refused)
    {
        EXPECT_EQ(StatusOf([&] { profile->SetWhiteCorrection(eGeometryType, values); }), STATUS_BAD_CMD_ARG)
            << values.size();
        EXPECT_EQ(StatusOf([&] { profile->SetBandwidthCorrection(eGeometryType, values); }),
                  STATUS_BAD_CMD_ARG);
    }
    EXPECT_EQ(profile->GetWhiteCorrection(eGeometryType), good);
    // The vector is a good one, so the geometry alone causes the refusal, and it is reported as a
    // bad index rather than a bad argument.
    EXPECT_EQ(StatusOf([&] { profile->SetDarkCorrection(static_cast<eGeometry>(1), good); }),
              STATUS_BOOM_BAD_INDEX);
    EXPECT_EQ(StatusOf([&] { profile->GetDarkCorrection(static_cast<eGeometry>(-1)); }),
              STATUS_BOOM_BAD_INDEX);

    // 2020 is a leap year, so 29 February is a real date, while the 30th tried below is not.
    const QDateTime created(QDate(2020, 2, 29), QTime(10, 0));
    profile->SetCreationDate(created);
    EXPECT_EQ(StatusOf([&] { profile->SetCreationDate(QDateTime()); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { profile->SetCreationDate("02302020100000", "MMddyyyyhhmmss"); }),
              STATUS_BAD_CMD_ARG);
    EXPECT_EQ(StatusOf([&] { profile->SetExpirationDate("garbage", "MMddyyyyhhmmss"); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(profile->GetCreationDate(), created);
    // Still the default: setting a creation date does not derive the expiration date, which takes
    // CalculateAndSetExpirationDate().
    EXPECT_EQ(profile->GetExpirationDate(), QDateTime(QDate(1900, 1, 1), QTime(1, 1, 1)));
    EXPECT_EQ(StatusOf([&] { profile->SetGloss(INFINITY); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(profile->GetGloss(), 1.0);
}

TEST(TrimwellTest, EnablingWritesOnlyTheEnabledKeyAtOnce)
{
    Trimwell* profile = Trimwell::Instance();
    profile->SetVersion("IN MEMORY");
    profile->SetEnabled(true);
    {
        // The block ends this reader before Save() writes the file again.
        QSettings file(Trimwell::FilePath(), QSettings::IniFormat);
        // The version was changed in memory before enabling, and its absence shows that
        // SetEnabled() writes its own key and not the whole profile.
        EXPECT_EQ(file.allKeys(), QStringList({"ENABLED"}));
        EXPECT_EQ(file.value("ENABLED").toString(), QString("TRUE"));
    }
    profile->Save();
    // Changed after Save() and never saved. If SetEnabled() wrote everything, this text would
    // replace the saved version in the file.
    profile->SetVersion("LATER");
    profile->SetEnabled(false);
    QSettings file(Trimwell::FilePath(), QSettings::IniFormat);
    // Writing the one key keeps the twelve others that Save() put there.
    EXPECT_EQ(file.allKeys().size(), 13);
    EXPECT_EQ(file.value("ENABLED").toString(), QString("FALSE"));
    EXPECT_EQ(file.value("VERSION").toString(), QString("IN MEMORY"));
}

TEST(TrimwellTest, StatusFlagsAndTheirTranslation)
{
    // Flags 0 to 15 and the status word each one signs as.
    const eTrimwellStatus expected[16] = {
        eTrimwellStatusActive,
        eTrimwellStatusNotLoaded,
        eTrimwellStatusNotEnabled,
        eTrimwellStatusNotLoaded,
        eTrimwellStatusNotActive,
        eTrimwellStatusNotLoadedNotActive,
        eTrimwellStatusNotActiveNotEnabled,
        eTrimwellStatusNotLoadedNotActive,
        eTrimwellStatusExpired,
        eTrimwellStatusNotLoaded,
        eTrimwellStatusExpiredNotEnabled,
        eTrimwellStatusNotLoaded,
        eTrimwellStatusExpiredNotActive,
        eTrimwellStatusNotLoadedNotActive,
        eTrimwellStatusExpiredNotEnabledNotActive,
        eTrimwellStatusNotLoadedNotActive,
    };
    // The numbers behind the words are pinned as well, since the signature prints them after its
    // S: an active profile signs as S1, an expired one as S2 and a fresh one as S6.
    const int values[16] = {1, 0, 9, 0, 8, 6, 7, 6, 2, 0, 3, 0, 5, 6, 4, 6};
    Trimwell* profile = Trimwell::Instance();
    for (int flags = 0; flags < 16; ++flags)
    {
        // The flags name what is missing, so each setter gets the opposite of its bit.
        profile->SetLoaded(!(flags & TRIM_WELL_NOT_LOADED));
        profile->SetEnabled(!(flags & TRIM_WELL_DISABLED));
        profile->SetActive(!(flags & TRIM_WELL_INACTIVE));
        // A whole day to either side keeps the outcome clear of the time the test itself takes.
        profile->SetExpirationDate(SystemClock::Now().addDays((flags & TRIM_WELL_EXPIRED) ? -1 : 1));
        EXPECT_EQ(profile->GetStatus(), flags);
        EXPECT_EQ(Trimwell::TranslateStatus(static_cast<uint8_t>(flags)), expected[flags]) << flags;
        EXPECT_EQ(static_cast<int>(expected[flags]), values[flags]) << flags;
    }
    // The first value beyond the four flag bits.
    EXPECT_EQ(Trimwell::TranslateStatus(16), eTrimwellStatusNotDefined);
}

TEST(TrimwellTest, ExpiryFollowsTheInstrumentClock)
{
    Trimwell* profile = Trimwell::Instance();
    MakeInUse(profile);
    profile->SetTimeout(1);
    profile->CalculateAndSetExpirationDate(); // a day after yesterday: now
    // The expiry lies at or just before the moment of this check, and both must count as expired.
    EXPECT_FALSE(profile->IsValid());
    profile->SetCreationDate(SystemClock::Now());
    profile->CalculateAndSetExpirationDate();
    EXPECT_TRUE(profile->IsValid());
    EXPECT_EQ(profile->GetStatus(), TRIM_WELL_VALID);

    // The instrument's clock moved on past the expiry (CLOCK SET), then back.
    SystemClock::SetOffsetMs(24LL * 3600 * 1000 + 1000);
    // The clock is now one day and one second ahead and the timeout was one day. No setter of the
    // profile has run since, so the answer has to follow the clock at the time of asking.
    EXPECT_FALSE(profile->IsValid());
    EXPECT_EQ(profile->GetStatus(), TRIM_WELL_EXPIRED);
    // An hour behind the host, the creation date lies in the future, and that does not make the
    // profile invalid.
    SystemClock::SetOffsetMs(-3600 * 1000);
    EXPECT_EQ(profile->GetStatus(), TRIM_WELL_VALID);
    // The offset belongs to SystemClock, not to the profile, and would otherwise stay in force
    // after this test.
    SystemClock::SetOffsetMs(0);
}

TEST(TrimwellTest, TheExpiryTimerWaitsUntilJustAfterTheExpiry)
{
    Trimwell* profile = Trimwell::Instance();
    // Finds the timer as a child object of the profile, so the test depends on that parentage.
    QTimer* timer = profile->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive()); // the default profile has expired

    profile->SetExpirationDate(SystemClock::Now().addDays(30));
    EXPECT_TRUE(timer->isActive());
    // Thirty days are 2,592,000,000 ms, more than an int holds, so the wait is cut to the largest
    // int, a little under 25 days.
    EXPECT_EQ(timer->interval(), 2147483647);
    // A cut wait ends before the expiry, so the timer has to keep running after it fires.
    EXPECT_FALSE(timer->isSingleShot());

    // Two hours and a margin of ten seconds: 7,210,000 ms.
    const int expected = 2 * 3600 * 1000 + 10000;
    profile->SetExpirationDate(SystemClock::Now().addSecs(2 * 3600));
    EXPECT_LE(timer->interval(), expected);
    // Some time passes between taking the date and setting the timer, so the interval may fall
    // short by up to a second.
    EXPECT_GT(timer->interval(), expected - 1000);

    // On the instrument's clock, not the host's.
    SystemClock::SetOffsetMs(-3600 * 1000);
    profile->OnTimeout();
    // With the clock an hour back, three hours are left instead of two, and OnTimeout() works the
    // interval out anew.
    EXPECT_GT(timer->interval(), expected + 3600 * 1000 - 1000);
    SystemClock::SetOffsetMs(0);
}

TEST(TrimwellTest, TheCrcIsMsbFirstFromZeroWithoutFinalXor)
{
    // With no bytes the starting value comes out unchanged, which shows both the zero start and
    // the absence of a final XOR.
    EXPECT_EQ(FirmwareCrc(""), 0u);
    EXPECT_EQ(FirmwareCrc("abc"), 0x2C17398Cu);
    EXPECT_EQ(FirmwareCrc("123456789"), 0x89A1897Fu);
    // Ties the oracle to the same known number before the random inputs below rely on it.
    EXPECT_EQ(BitwiseCrc("123456789"), 0x89A1897Fu);
    // A fixed seed, so a failing input comes back on the next run.
    std::mt19937 rng(7);
    // 255 is the longest input the 8-bit length can carry.
    for (int length : {1, 2, 63, 255})
    {
        QByteArray bytes;
        for (int i = 0; i < length; ++i)
            bytes.append(static_cast<char>(rng() & 0xFF));
        EXPECT_EQ(FirmwareCrc(bytes), BitwiseCrc(bytes)) << length;
    }
}

class TrimwellSignatureTest : public BoardFixture
{
protected:
    static void SetSerial(const QByteArray& serial)
    {
        SerialNums::Instance()->SetString("INST", serial, SERIAL_NUM_ACCESS_INTERNAL);
    }
    // The check byte is the CRC's low byte over everything before the "X".
    static void ExpectCheckByte(const QString& signature)
    {
        // The check byte is written in lower case hex, so the last capital X is the separator,
        // with two digits after it.
        const int x = signature.lastIndexOf('X');
        ASSERT_EQ(x, signature.size() - 3) << signature.toStdString();
        const uint32_t crc = BitwiseCrc(signature.left(x).toUtf8());
        EXPECT_EQ(signature.mid(x + 1), QString::asprintf("%02x", crc & 0xFF)) << signature.toStdString();
    }
};

TEST_F(TrimwellSignatureTest, AProfileInUseSignsItsDatesAndGloss)
{
    SetSerial("12345678");
    Trimwell* profile = Trimwell::Instance();
    MakeInUse(profile);
    const QString signature = profile->CreateSignature();
    EXPECT_EQ(profile->GetSignature(), signature);
    EXPECT_TRUE(QRegularExpression(
                    "^V4S1N[0-9a-f]{2}.{1,19}A[0-9a-f]{8}C[0-9a-f]{8}E[0-9a-f]{4}H03e8W0a2bc190X[0-9a-f]{2}$")
                    .match(signature)
                    .hasMatch())
        << signature.toStdString();
    // The two hex digits after N are the serial's length less one: eight characters give 07.
    EXPECT_TRUE(signature.startsWith("V4S1N0712345678A00000000C")) << signature.toStdString();
    const qint64 created = profile->GetCreationDate().toSecsSinceEpoch();
    // Whole days since 1970, the remainder dropped.
    const qint64 days = profile->GetExpirationDate().toSecsSinceEpoch() / 86400;
    // Gloss signs in thousandths: 1.0 is 1000, or 03e8 in hex.
    EXPECT_TRUE(signature.contains(QString::asprintf("C%08llxE%04llxH03e8W", static_cast<long long>(created),
                                                     static_cast<long long>(days))))
        << signature.toStdString();
    ExpectCheckByte(signature);
}

TEST_F(TrimwellSignatureTest, FieldsFollowTheStateTheSerialAndTheDates)
{
    Trimwell* profile = Trimwell::Instance();
    // Fresh: not loaded, so no profile fields; no serial signs as serial 0.
    const QString fresh = profile->CreateSignature();
    // The last two characters are the check byte, which is verified separately. The serial 0 is
    // one character long, hence N00 and then 0.
    EXPECT_EQ(fresh.left(fresh.size() - 2), QString("V4S6N000A00000000W0a2bc190X")) << fresh.toStdString();
    ExpectCheckByte(fresh);

    // In use with the dates of 1900: expired, and the dates sign as 0.
    SetSerial("AB12-34 5678901234567890123456"); // 27 characters once letters and blanks are dropped
    profile->SetLoaded(true);
    profile->SetActive(true);
    profile->SetEnabled(true);
    // 2000.4 thousandths sign as 2000, which is 07d0.
    profile->SetGloss(2.0004);
    const QString old = profile->CreateSignature();
    // The serial is cut to its first 19 characters, and 19 less one is 12 in hex.
    EXPECT_EQ(old.left(old.size() - 2),
              QString("V4S2N1212-3456789012345678A00000000C00000000E0000H07d0W0a2bc190X"))
        << old.toStdString();
    ExpectCheckByte(old);

    // Gloss weights beyond the field's 16 bits are held at its ends.
    profile->SetGloss(-1.0);
    EXPECT_TRUE(profile->CreateSignature().contains("H0000W"));
    profile->SetGloss(1e9);
    EXPECT_TRUE(profile->CreateSignature().contains("HffffW"));
}

TEST(TrimwellSignatureFieldsTest, DatesSignAsSecondsAndDaysSince1970HeldToTheirFields)
{
    // The dates are in UTC so that the host's time zone cannot shift them. On 4 July 2019,
    // 1562245500 seconds hold 18081 whole days and 47100 seconds, which is 13:05. The year 2200 is
    // beyond both the 32-bit seconds and the 16-bit days, so each stays at its maximum, and dates
    // before 1970 give 0.
    const struct
    {
        QDateTime date;
        uint32_t seconds;
        uint16_t days;
    } table[] = {
        {QDateTime(), 0, 0},
        {QDateTime(QDate(1900, 1, 1), QTime(1, 1, 1), Qt::UTC), 0, 0},
        {QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::UTC), 0, 0},
        {QDateTime(QDate(1970, 1, 2), QTime(0, 0, 1), Qt::UTC), 86401, 1},
        {QDateTime(QDate(2019, 7, 4), QTime(13, 5, 0), Qt::UTC), 1562245500, 18081},
        {QDateTime(QDate(2200, 1, 1), QTime(0, 0, 0), Qt::UTC), 0xFFFFFFFFu, 0xFFFF},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(Trimwell::SignatureSeconds(row.date), row.seconds) << row.date.toString().toStdString();
        EXPECT_EQ(Trimwell::SignatureDays(row.date), row.days) << row.date.toString().toStdString();
    }
}
