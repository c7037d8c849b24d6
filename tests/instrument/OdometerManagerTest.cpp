// The odometers against the simulated EEPROM: the byte layout, saves that
// write only what changed, the first start of a new instrument, the periodic
// save and the paths where the EEPROM fails.
#include "InstrumentFixture.h"

#include "base/FileNames.h"
#include "factory/FactoryDataManager.h"
#include "instrument/OdometerManager.h"
#include "sim/board/chips/SimEeprom.h"
#include "support/StatusOf.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <thread>

// Tests place EEPROM bytes and the first-use flag before their first call of Instance(), because
// that call loads the counts and, on a new instrument, clears them. Without the flag file the
// counts start at zero.
class OdometerManagerTest : public InstrumentFixture
{
protected:
    // An instrument used before: the first-use flag set, so the counts stay.
    static void NotNewborn()
    {
        // QFile does not create missing directories, so without this the open below would fail on
        // a fresh volume.
        QDir().mkpath(FileNames::VolumeDir(fvFACTORY));
        QFile file(FileNames::PathInVolume(fvFACTORY, QLatin1String(FactoryDataManager::FILE_NAME)));
        // A failed assertion returns from this helper alone; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nFIRST_USE_FLAG=1\n");
    }
    // Replaces part of the chip's content behind the manager's back, so its counts in memory keep
    // their old values. The range is not checked: first plus the size must stay inside the image.
    static void SetEepromBytes(size_t first, const std::vector<uint8_t>& bytes)
    {
        std::vector<uint8_t> image = SimBoard::Eeprom().Image();
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(first));
        SimBoard::Eeprom().SetImage(image);
    }
    // The EEPROM addresses the firmware wrote a byte to since `seq`.
    std::vector<int> WrittenAddresses(uint64_t seq)
    {
        std::vector<int> addresses;
        for (const SimTraceEvent& event : World().TraceSince(seq, QStringLiteral("i2c")))
        {
            // A byte write is one message holding the address and then the data. Transfers of
            // several messages and those that ended in an errno are left out, so a refused write
            // does not count as written.
            const QJsonArray messages = event.data.value("messages").toArray();
            if (messages.size() != 1 || event.data.contains("errno"))
                continue;
            const QByteArray bytes =
                QByteArray::fromHex(messages.at(0).toObject().value("write").toString().toLatin1());
            // A lone byte would only be an address. Just the first byte is kept, so a write of
            // several data bytes would show up as one address.
            if (bytes.size() >= 2)
                addresses.push_back(uint8_t(bytes[0]));
        }
        return addresses;
    }
};

TEST_F(OdometerManagerTest, EachCountIsFourLittleEndianBytesInItsOrder)
{
    OdometerManager* odometers = OdometerManager::Instance();
    for (int n = 0; n < NUM_ODOMETERS; ++n)
        odometers->Set(static_cast<eODOMETER>(n), 0x11223300u + static_cast<uint32_t>(n));
    // Overwrites the pattern at index 2 with a real number: 3600 is 0x0E10, stored as 10 0E 00 00
    // at addresses 8 to 11.
    odometers->Set(ODOMETER_WHEEL, 3600);
    odometers->Save();
    EXPECT_EQ(EepromBytes(0, 24),
              (std::vector<uint8_t>{0x00, 0x33, 0x22, 0x11, 0x01, 0x33, 0x22, 0x11, 0x10, 0x0E, 0x00, 0x00,
                                    0x03, 0x33, 0x22, 0x11, 0x04, 0x33, 0x22, 0x11, 0x05, 0x33, 0x22, 0x11}));
    EXPECT_EQ(EepromBytes(24, 1), std::vector<uint8_t>{0xFF}); // nothing beyond the six
}

TEST_F(OdometerManagerTest, ASaveWritesOnlyTheCountsThatChanged)
{
    OdometerManager* odometers = OdometerManager::Instance();
    // The mark is taken after Instance(), whose clearing of a new instrument writes to the EEPROM
    // itself.
    uint64_t mark = Mark();
    odometers->Save();
    EXPECT_TRUE(WrittenAddresses(mark).empty());

    odometers->Add(ODOMETER_CAL, 1);
    mark = Mark();
    odometers->Save();
    // Going from 0 to 1 alters just the lowest byte, yet all four are written: a save compares
    // whole counts, not bytes. Index 1 starts at address 4.
    EXPECT_EQ(WrittenAddresses(mark), (std::vector<int>{4, 5, 6, 7}));
    mark = Mark();
    odometers->Save();
    EXPECT_TRUE(WrittenAddresses(mark).empty());
}

// The quit's save: an EEPROM written by hand stays as it is until something
// is counted; then the counts in memory are what is saved.
TEST_F(OdometerManagerTest, TheQuitsSaveWritesOnlyOnceSomethingWasCounted)
{
    OdometerManager* odometers = OdometerManager::Instance();
    odometers->Save();
    // Changes the count at index 4 in the EEPROM only. A plain Save() here could see the
    // difference; SaveCounted() must not act on it.
    SetEepromBytes(16, {1, 2, 3, 4});
    uint64_t mark = Mark();
    odometers->SaveCounted();
    EXPECT_TRUE(WrittenAddresses(mark).empty());
    // Adding zero does not count as counting, so the save below still has nothing to do.
    odometers->Add(ODOMETER_MEAS, 0);
    odometers->SaveCounted();
    EXPECT_TRUE(WrittenAddresses(mark).empty());

    // Read before the Add, so the expected bytes follow from the current count and not from an
    // assumed start at zero.
    const uint32_t counted = odometers->Get(ODOMETER_MEAS) + 1;
    odometers->Add(ODOMETER_MEAS, 1);
    odometers->SaveCounted();
    EXPECT_EQ(EepromBytes(0, 4), (std::vector<uint8_t>{uint8_t(counted), uint8_t(counted >> 8),
                                                       uint8_t(counted >> 16), uint8_t(counted >> 24)}));
    mark = Mark();
    odometers->SaveCounted();
    EXPECT_TRUE(WrittenAddresses(mark).empty());
}

TEST_F(OdometerManagerTest, AnInstrumentUsedBeforeKeepsItsCountsAndANewOneStartsAtZero)
{
    // Two neighbouring counts from address 8: 3600 for index 2 and the largest 32-bit value for
    // index 3, which is loaded as an ordinary count.
    const std::vector<uint8_t> stored = {0x10, 0x0E, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    {
        SCOPED_TRACE("used before");
        NotNewborn();
        SetEepromBytes(8, stored);
        OdometerManager* odometers = OdometerManager::Instance();
        EXPECT_FALSE(FactoryDataManager::Instance()->NewbornInstrument());
        EXPECT_EQ(odometers->Get(ODOMETER_WHEEL), 3600u);
        EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 0xFFFFFFFFu);
        odometers->Add(ODOMETER_ILLUM1, 2); // wraps
        EXPECT_EQ(odometers->Get(ODOMETER_ILLUM1), 1u);
        EXPECT_EQ(EepromBytes(8, 8), stored); // in memory only
    }
}

TEST_F(OdometerManagerTest, ANewInstrumentClearsAndSavesAllSix)
{
    // Six bytes more than the 24 the counts occupy, to show where the clearing ends.
    SetEepromBytes(0, std::vector<uint8_t>(30, 0x5A));
    OdometerManager* odometers = OdometerManager::Instance();
    EXPECT_TRUE(FactoryDataManager::Instance()->NewbornInstrument());
    EXPECT_EQ(EepromBytes(0, 24), std::vector<uint8_t>(24, 0));
    EXPECT_EQ(EepromBytes(24, 6), std::vector<uint8_t>(6, 0x5A)); // not theirs
    EXPECT_EQ(odometers->Get(ODOMETER_MEAS), 0u);
}

TEST_F(OdometerManagerTest, ThePeriodicSaveComesWhenMoreThanFourHoursPassed)
{
    OdometerManager* odometers = OdometerManager::Instance();
    // The limit is strict and runs from the last save: 14400 seconds is not enough, 14401 is. The
    // next save then needs more than 28801, so 28802 triggers it and 28803 starts a new wait.
    const struct
    {
        uint32_t seconds;
        bool saves;
    } ticks[] = {{1, false}, {14400, false}, {14401, true}, {28801, false}, {28802, true}, {28803, false}};
    for (const auto& tick : ticks)
    {
        // Each tick needs a changed count, since a save that is due but finds nothing new would
        // write nothing and look like no save.
        odometers->Add(ODOMETER_MEAS, 1);
        const uint64_t mark = Mark();
        odometers->MonitorOdometers(tick.seconds);
        EXPECT_EQ(!WrittenAddresses(mark).empty(), tick.saves) << tick.seconds;
    }
    // The last save came at the fifth tick; the sixth Add is still in memory only.
    EXPECT_EQ(EepromBytes(0, 4), (std::vector<uint8_t>{5, 0, 0, 0}));
}

TEST_F(OdometerManagerTest, AValueOutsideTheSixIsAnOdometerError)
{
    OdometerManager* odometers = OdometerManager::Instance();
    // Values on both sides of the valid range 0 to 5, with 6 as the first one past it.
    for (int32_t id : {-1, 6, 7, 8, 1000})
    {
        const eODOMETER odometer = static_cast<eODOMETER>(id);
        EXPECT_EQ(StatusOf([&] { odometers->Get(odometer); }), STATUS_ODOMETER_ERROR) << id;
        EXPECT_EQ(StatusOf([&] { odometers->Set(odometer, 1); }), STATUS_ODOMETER_ERROR) << id;
        EXPECT_EQ(StatusOf([&] { odometers->Add(odometer, 1); }), STATUS_ODOMETER_ERROR) << id;
    }
}

TEST_F(OdometerManagerTest, AFailedLoadLeavesTheManagerWithUninitialisedOdometers)
{
    // Without the flag the manager would take the instrument for new and try to clear the counts,
    // and the 0xFF bytes checked at the end would not be kept.
    NotNewborn();
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 0, 1)); // the first odometer's first byte
    OdometerManager* odometers = OdometerManager::Instance();
    // The failed load does not make a second call build another manager.
    EXPECT_EQ(OdometerManager::Instance(), odometers);
    EXPECT_EQ(StatusOf([&] { odometers->Get(ODOMETER_MEAS); }), STATUS_ODOMETER_ERROR);
    EXPECT_EQ(StatusOf([&] { odometers->Add(ODOMETER_MEAS, 1); }), STATUS_ODOMETER_ERROR);
    EXPECT_EQ(StatusOf([&] { odometers->Save(); }), STATUS_ODOMETER_ERROR);
    EXPECT_EQ(StatusOf([&] { odometers->Clear(); }), STATUS_ODOMETER_ERROR);
    EXPECT_EQ(odometers->Get(ODOMETER_CAL), 0xFFFFFFFFu); // the others loaded
}

TEST_F(OdometerManagerTest, ASaveStopsAtTheFirstFailingOdometer)
{
    OdometerManager* odometers = OdometerManager::Instance();
    for (int n = 0; n < NUM_ODOMETERS; ++n)
        odometers->Set(static_cast<eODOMETER>(n), 7);
    // Odometer 0: 4 reads and 4 writes pass; odometer 1's first write fails.
    World().SetFault(QStringLiteral("eeprom"), Failing(EIO, 12, 1));
    // The 12 accesses let through are 4 reads and 4 writes for odometer 0 and 4 reads for odometer
    // 1. The thirteenth fails once.
    EXPECT_EQ(StatusOf([&] { odometers->Save(); }), STATUS_EEPROM_ERROR);
    EXPECT_EQ(EepromBytes(0, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
    // Odometer 2 still holds the zeros of the first start, so the save did not go on past the
    // failure.
    EXPECT_EQ(EepromBytes(8, 4), std::vector<uint8_t>(4, 0));
    // The fault is used up, and the counts left unsaved are still known as changed, so a plain
    // retry reaches the last one.
    odometers->Save();
    EXPECT_EQ(EepromBytes(20, 4), (std::vector<uint8_t>{7, 0, 0, 0}));
}

// Adds nothing to the base; the separate name gives the threaded test a suite of its own that a
// filter can select.
class OdometerConcurrencyTest : public OdometerManagerTest
{
};

TEST_F(OdometerConcurrencyTest, CountsAddedWhileSavingAreNeverLost)
{
    OdometerManager* odometers = OdometerManager::Instance();
    constexpr int THREADS = 4, ADDS = 2000;
    std::vector<std::thread> adders;
    for (int t = 0; t < THREADS; ++t)
        adders.emplace_back(
            [odometers]
            {
                for (int i = 0; i < ADDS; ++i)
                    odometers->Add(ODOMETER_WHEEL, 1);
            });
    // This save may catch any count between 0 and 8000, so nothing is checked until all threads
    // are joined.
    std::thread saver([odometers] { odometers->Save(); });
    for (std::thread& adder : adders)
        adder.join();
    saver.join();
    EXPECT_EQ(odometers->Get(ODOMETER_WHEEL), uint32_t(THREADS * ADDS));
    // Had the concurrent save noted a newer count as stored than it wrote, this one would skip it
    // and the bytes would stay behind. 8000 is 0x1F40, hence 40 1F.
    odometers->Save();
    EXPECT_EQ(EepromBytes(8, 4), (std::vector<uint8_t>{0x40, 0x1F, 0, 0}));
}
