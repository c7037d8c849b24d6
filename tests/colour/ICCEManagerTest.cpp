/*
 * Checks a manager that keeps two parameter sets as doubles, saves them to an INI file and copies
 * one set at a time into the engine, which holds floats. A value starts as a library default, may
 * be replaced by an acceptable file entry or by SetParameter, and reaches the engine when
 * SetParametersToType pushes its set. Several expectations hold only if Instance() creates the
 * manager inside the test, because creation is what loads the file and sets up the engine.
 */
#include <QDir>
#include <QFileInfo>
// The colour engine's two parameter sets: defaults, the factory file and the push.
#include "colour/ICCE_Manager.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <cmath>

TEST(ICCEManagerTest, ANewInstrumentHoldsBothDefaultSetsAndTheEngineTheStandardOne)
{
    // 0.1 differs from both defaults, so reading 0.95 from the engine later proves that creating
    // the manager pushed the standard set.
    ICCE_SetParameter(ICCE_hipct, 0.1f); // the manager starts the engine afresh
    ICCE_Manager* m = ICCE_Manager::Instance();
    // Library defaults are floats widened to double. 0.95f widened is not the double 0.95, so the
    // cast is needed for an exact match, while 2.0 is exact in both types.
    EXPECT_EQ(m->GetParameter(ICCE_hipct, ICCE_Standard), static_cast<double>(0.95f));
    EXPECT_EQ(m->GetParameter(ICCE_hipct, ICCE_NormalMap), static_cast<double>(0.75f));
    EXPECT_EQ(m->GetParameter(ICCE_filterCMinUpperRadius, ICCE_NormalMap), 2.0);
    float inForce = 0.0f;
    ICCE_GetParameter(ICCE_hipct, &inForce);
    EXPECT_EQ(inForce, 0.95f);
    EXPECT_FALSE(QFile::exists(ICCE_Manager::FilePath())); // nothing written until a change
}

TEST(ICCEManagerTest, ChangesAreSavedWithFullPrecisionAndPushedOnlyOnRequest)
{
    ICCE_Manager* m = ICCE_Manager::Instance();
    const double precise = 0.1234567890123;
    m->SetParameter(ICCE_filterPct, ICCE_NormalMap, precise);
    float inForce = 0.0f;
    ICCE_GetParameter(ICCE_filterPct, &inForce);
    EXPECT_EQ(inForce, 0.5f);

    QSettings file(ICCE_Manager::FilePath(), QSettings::IniFormat);
    // One change writes 32 keys, not just the changed one. The bare key belongs to the standard
    // set and the _NORMALMAP suffix to the other.
    EXPECT_EQ(file.allKeys().size(), 32);
    EXPECT_EQ(file.value("ICCE_FILTERPCT_NORMALMAP").toString(), QString("0.1234567890123"));
    EXPECT_EQ(file.value("ICCE_FILTERPCT").toDouble(), static_cast<double>(0.5f));

    m->SetParametersToType(ICCE_NormalMap);
    ICCE_GetParameter(ICCE_filterPct, &inForce);
    EXPECT_EQ(inForce, static_cast<float>(precise));
    // This parameter was never changed and differs between the sets, 0.25 against 0.75, so it
    // shows that a push replaces more than the edited value.
    ICCE_GetParameter(ICCE_lowpct, &inForce);
    EXPECT_EQ(inForce, 0.25f);
    m->SetParametersToType(ICCE_Standard);
    ICCE_GetParameter(ICCE_lowpct, &inForce);
    EXPECT_EQ(inForce, 0.75f);

    // Load reads the saved text back, and the exact comparison fails if the file had kept only
    // float precision.
    m->Load();
    EXPECT_EQ(m->GetParameter(ICCE_filterPct, ICCE_NormalMap), precise);
    m->ResetToLibraryDefaults(ICCE_NormalMap);
    EXPECT_EQ(m->GetParameter(ICCE_filterPct, ICCE_NormalMap), static_cast<double>(0.5f));
}

TEST(ICCEManagerTest, AFileKeepsDefaultsForKeysItLacksAndValuesOutOfRange)
{
    QFile f(ICCE_Manager::FilePath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(f).absolutePath()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file must exist before Instance() below. Of its four entries only 0.6 is usable: 1.5 is
    // out of range, abc is no number and inf is not finite.
    f.write("[General]\nICCE_FILTERPCT=0.6\nICCE_HIPCT=1.5\nICCE_LOWPCT_NORMALMAP=abc\nICCE_DHTHRESH=inf\n");
    f.close();
    ICCE_Manager* m = ICCE_Manager::Instance();
    EXPECT_EQ(m->GetParameter(ICCE_filterPct, ICCE_Standard), 0.6);
    EXPECT_EQ(m->GetParameter(ICCE_hipct, ICCE_Standard), static_cast<double>(0.95f));
    EXPECT_EQ(m->GetParameter(ICCE_lowpct, ICCE_NormalMap), static_cast<double>(0.25f));
    EXPECT_EQ(m->GetParameter(ICCE_dHthresh, ICCE_Standard), 5.0);
    EXPECT_EQ(m->GetParameter(ICCE_filterPct, ICCE_NormalMap), static_cast<double>(0.5f));
}

TEST(ICCEManagerTest, RangesRefuseValuesTheEngineCannotUse)
{
    // The ends of a range differ by parameter: 1.0 is refused for ICCE_hipct but allowed for
    // ICCE_filterPct, which refuses 0.0. The value 1e300 is finite as a double but too large for
    // the engine's float.
    const struct
    {
        ICCE_Param param;
        double value;
        bool allowed;
    } table[] = {
        {ICCE_hipct, 0.9, true},
        {ICCE_hipct, 1.0, false},
        {ICCE_lowpct, -0.1, false},
        {ICCE_filterPct, 1.0, true},
        {ICCE_filterPct, 0.0, false},
        {ICCE_filterRadius, 1e300, false},
        {ICCE_MinHeightDivisorDefault, 0.0, false},
        {ICCE_MonochromeRGBUINT16Divisor, 0.0, false},
        {ICCE_MinPixelFraction, 0.0278, true},
        {ICCE_DeltaHFactor, NAN, false},
        {ICCE_dHthresh, INFINITY, false},
    };
    for (const auto& row : table)
        EXPECT_EQ(ICCE_Manager::IsValueAllowed(row.param, row.value), row.allowed)
            << row.param << " " << row.value;
    // Every default of both sets is allowed.
    for (int p = 0; p < NUM_ICCE_PARAMS; ++p)
    {
        float standard = 0, normalMap = 0;
        ICCE_GetDefaultParameter(static_cast<ICCE_Param>(p), &standard);
        ICCE_GetDefaultNormalMapParameter(static_cast<ICCE_Param>(p), &normalMap);
        EXPECT_TRUE(ICCE_Manager::IsValueAllowed(static_cast<ICCE_Param>(p), standard)) << p;
        EXPECT_TRUE(ICCE_Manager::IsValueAllowed(static_cast<ICCE_Param>(p), normalMap)) << p;
    }
}
