/*
 * Checks settings spread over a factory file and a user file. A read prefers the user's value,
 * falls back to the factory's, and otherwise returns false and leaves the variable alone. A write
 * goes to just one of the two, chosen by the global access level. The files are built from bytes
 * in memory, so each case starts with contents of its own.
 */
#include "base/Access.h"
#include "base/XObjectWithSettings.h"
#include "support/TempRoot.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

namespace
{
class TestSettings : public XObjectWithSettings
{
public:
    void SetAllToDefaults() override {}
    void Save() override {}
    void Load() override {}
};

// A settings file's content as the file's bytes give it.
std::unique_ptr<IniSettings> FileWith(const char* name, const QByteArray& body)
{
    // The name only labels the call for the reader; no file is opened under it.
    Q_UNUSED(name);
    return std::make_unique<IniSettings>("[General]\n" + body);
}
} // namespace

TEST(TwoFileSettings, UserFileOverridesFactoryFile)
{
    auto factory = FileWith("factory.ini", "BOTH=1\nFACTORYONLY=2\nVEC=1 2\nNAME=f\n");
    auto user = FileWith("user.ini", "BOTH=10\nUSERONLY=20\nVEC=3  4\nNAME=u\n");
    TestSettings s;
    struct Case
    {
        const char* key;
        bool found;
        int32_t value;
    };
    for (const Case& c : {Case{"BOTH", true, 10}, Case{"FACTORYONLY", true, 2}, Case{"USERONLY", true, 20},
                          Case{"NEITHER", false, -7}})
    {
        // A value that neither file holds, so the NEITHER case can show that a failed read changes
        // nothing.
        int32_t v = -7;
        EXPECT_EQ(s.GetSetting_int32_t(*factory, *user, c.key, &v), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
        uint16_t u16 = 0xFFF9;
        EXPECT_EQ(s.GetSetting_uint16_t(*factory, *user, c.key, &u16), c.found) << c.key;
        // Skipped for a missing key: 0xFFF9 is -7 in 16 bits but compares as 65529, so it would
        // not equal the -7 of the table.
        if (c.found)
        {
            EXPECT_EQ(u16, c.value) << c.key;
        }
    }
    QString name;
    EXPECT_TRUE(s.GetSetting_string(*factory, *user, "NAME", &name));
    EXPECT_EQ(name, "u");
    DoubleVector vec;
    EXPECT_TRUE(s.GetSetting_doubleVector(*factory, *user, "VEC", &vec));
    // The user's list replaces the factory's 1 2 as a whole, and the two blanks between 3 and 4
    // count as one separator.
    EXPECT_EQ(vec, (DoubleVector{3, 4}));
}

TEST(TwoFileSettings, WritersFollowTheAccessLevel)
{
    struct Case
    {
        eAccessLevel level;
        bool toFactory;
    };
    const Case cases[] = {{eAccessLockout, false},
                          {eAccessUser, false},
                          {eAccessOEM, false},
                          {eAccessFactory, true},
                          {eAccessDeveloper, true}};
    TestSettings s;
    for (const Case& c : cases)
    {
        auto factory = FileWith("factory.ini", "");
        auto user = FileWith("user.ini", "");
        // Must come before the setters, which pick the file by the level in force when they are
        // called.
        Access::SetAccessIgnorePassword(c.level);
        s.SetSetting_int32_t(*factory, *user, "N", 5);
        s.SetSetting_float(*factory, *user, "F", 1.5f);
        s.SetSetting_bool(*factory, *user, "B", true);
        IniSettings& written = c.toFactory ? *factory : *user;
        IniSettings& untouched = c.toFactory ? *user : *factory;
        EXPECT_EQ(written.value("N").toInt(), 5) << c.level;
        // A bool is stored as a word, not as 1.
        EXPECT_EQ(written.value("B").toString(), "TRUE") << c.level;
        EXPECT_TRUE(written.contains("F")) << c.level;
        // The other file must stay empty, so a setter that wrote to both would fail here.
        EXPECT_TRUE(untouched.allKeys().isEmpty()) << c.level;
    }
    // The level outlives this test, so it is put back from developer to user for whatever runs
    // next.
    Access::SetAccessIgnorePassword(eAccessUser);
}
