// The calibration commands in a firmware process on the provisioned root:
// what a fresh instrument answers before any calibration.

#include "blackbox/InstrumentHost.h"
#include "support/Wheel.h"

namespace
{
class CalibrationBlackBoxTest : public InstrumentHost
{
protected:
    void BootProvisioned()
    {
        ProvisionedRoot::Write(TempRoot::Path());
        Boot();
    }
    static QString Repeat(const QString& value, int count)
    {
        QStringList values;
        for (int i = 0; i < count; ++i)
            values << value;
        return values.join(' ');
    }
};
} // namespace

TEST_F(CalibrationBlackBoxTest, FreshInstrumentAnswers)
{
    BootProvisioned();
    EXPECT_EQ(Command("CALSTATUS GET"), QString("CALSTATUS 0x00 WHITE SIDESENSOR"));
    EXPECT_EQ(Command("CALSTATUS GET BLACKCALTIME"), QString("CALSTATUS 0x00 Not calibrated"));
    // The side sensor's GET has no row.
    EXPECT_EQ(Command("CALSIDESENSOR GET RAWFRAME 550").section(' ', 1, 1), QString("0x01"));
    EXPECT_EQ(Command("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + Repeat("85.0000", 31));
    EXPECT_EQ(Command("CALPLAQUE SET WHITE " + Repeat("90", 30)), QString("CALPLAQUE 0x03"));
    EXPECT_EQ(Command("CALPLAQUE GET WHITE"), "CALPLAQUE 0x00 " + Repeat("85.0000", 31));
}
