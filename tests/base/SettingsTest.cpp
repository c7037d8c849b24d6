/*
 * Drives the typed setting readers and writers of XObjectWithSettings against real INI files under
 * the temporary root, checking values, return codes and stored text. A test writes raw text to a
 * file, reads it through an IniFile, and where the written form matters saves and opens a second
 * IniFile on the same path. The last test runs a table of setter and getter pairs through one file
 * and then through a factory and user pair, where the access level at the time of the write
 * decides which of the two is written. That level outlives a single call, so the test remembers it
 * before changing it.
 */
#include "base/Access.h"
#include "base/IniFile.h"
#include "base/XObjectWithSettings.h"
#include "support/TempRoot.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

namespace
{
// Exists so that a test can call the typed readers and writers of the base. The three overrides do
// nothing, so a setting changes only where a test sets it.
class TestSettings : public XObjectWithSettings
{
public:
    void SetAllToDefaults() override {}
    void Save() override {}
    void Load() override {}
};

// The settings references handed out belong to the IniFile objects held here, so a reference lives
// only until its IniFile is replaced. A second FileWith ends the first one's reference, while
// Reread leaves the FileWith reference usable because it replaces only m_Reread.
class SettingsTest : public ::testing::Test
{
protected:
    // Writes raw INI text, as a person or an older firmware might have left it.
    IniSettings& FileWith(const QByteArray& body)
    {
        // The name is the same on each call, so Truncate is what keeps text of an earlier, longer
        // body out of the new one.
        const QString path = TempRoot::Path() + QStringLiteral("/settings.ini");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("[General]\n" + body);
        f.close();
        // Built after the close, so that the buffered text is on the disk before the IniFile opens
        // the path.
        m_File = std::make_unique<IniFile>(path);
        return m_File->Settings();
    }

    // The file as the last save left it.
    IniSettings& Reread()
    {
        // The second IniFile has its own settings object, so what a test reads there came through
        // the saved file and not from the values still held by m_File.
        EXPECT_TRUE(m_File->Save()) << qPrintable(m_File->ErrorString());
        m_Reread = std::make_unique<IniFile>(m_File->FileName());
        return m_Reread->Settings();
    }

    TestSettings m_Obj;
    std::unique_ptr<IniFile> m_File;
    std::unique_ptr<IniFile> m_Reread;
};

// One typed setter and getter pair with a value and the text the INI file must
// hold for it. The value a getter reads into starts as T{}, which every value
// but the bool false differs from.
struct TypedPair
{
    QString key;
    QString text;
    // Writes the value into a single file; the next function reads it from there and is true only
    // if the getter succeeds and the value compares equal.
    std::function<void(IniSettings&, const QString&)> set;
    std::function<bool(IniSettings&, const QString&)> readsBack;
    // `other` writes T{} instead of the value.
    std::function<void(IniSettings&, IniSettings&, const QString&, bool other)> setBoth;
    std::function<bool(IniSettings&, IniSettings&, const QString&)>
        readsBackBoth; // empty: no two-file reader
};

// Builds the closures for one table row. The value and both callables are copied into them, but s
// is held by reference and must outlive the returned pair. T comes from the value, so a row must
// pass the exact type, as uint8_t(200) and not 200.
template <typename T, typename Set, typename Get>
TypedPair Pair(TestSettings& s, const char* key, const T& value, const char* text, Set set, Get get)
{
    TypedPair p{key,
                text,
                [=, &s](IniSettings& f, const QString& k) { set(s, f, k, value); },
                [=, &s](IniSettings& f, const QString& k)
                {
                    // For a false value this start already equals the answer, so there only the
                    // getter's return value shows that the key was found.
                    T back{};
                    return get(s, f, k, &back) && back == value;
                },
                [=, &s](IniSettings& factory, IniSettings& user, const QString& k, bool other)
                { set(s, factory, user, k, other ? T{} : value); },
                {}};
    // Asks whether the getter also takes two files. A generic lambda with a deduced return type
    // has its body compiled to answer this, so one that forwards to a missing overload would stop
    // the build instead of giving false. A getter without a two-file form must therefore spell out
    // its parameters.
    if constexpr (std::is_invocable_v<Get, TestSettings&, IniSettings&, IniSettings&, const QString&, T*>)
        p.readsBackBoth = [=, &s](IniSettings& factory, IniSettings& user, const QString& k)
        {
            T back{};
            return get(s, factory, user, k, &back) && back == value;
        };
    return p;
}

// The text after "key=" in the INI file, as a person would read it there.
QString StoredText(const QString& path, const QString& key)
{
    // Reads the bytes directly, past the INI parser, so that a wrong stored form can't be hidden
    // by a reader that happens to accept it.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    // The '=' is part of the match, so that key D doesn't pick up the line of DT. Cutting at
    // key.size() + 1 counts characters as bytes, which holds for ASCII keys.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    // Tells an absent key from one with an empty value, which gives an empty string.
    return QStringLiteral("<missing>");
}
} // namespace

TEST_F(SettingsTest, BoolIsTrueOnlyForUpperCaseTRUE)
{
    IniSettings& f = FileWith("A=TRUE\nB=true\nC=1\nD=FALSE\n");
    struct Case
    {
        const char* key;
        bool expected;
    };
    for (const Case& c : {Case{"A", true}, Case{"B", false}, Case{"C", false}, Case{"D", false}})
    {
        // Starts as the opposite of the expected answer, so a reader that returns true without
        // storing anything fails the check below.
        bool v = !c.expected;
        EXPECT_TRUE(m_Obj.GetSetting_bool(f, c.key, &v)) << c.key;
        EXPECT_EQ(v, c.expected) << c.key;
    }
    // A missing key is the one case here that returns false, and it leaves the caller's value
    // alone; any other text counts as read and gives false.
    bool untouched = true;
    EXPECT_FALSE(m_Obj.GetSetting_bool(f, "MISSING", &untouched));
    EXPECT_TRUE(untouched);
}

TEST_F(SettingsTest, IntegerReaders)
{
    // The values sit at or past the limits: 300 is over both 8-bit maxima (255 and 127), 65535 and
    // -128 are the last that fit their types.
    IniSettings& f = FileWith("BIG=300\nNEG=-5\nTEXT=abc\nMAX16=65535\nMIN8=-128\n");
    uint8_t u8 = 7;
    EXPECT_FALSE(m_Obj.GetSetting_uint8_t(f, "BIG", &u8)); // does not fit: refused, not cut
    EXPECT_EQ(u8, 7);
    EXPECT_FALSE(m_Obj.GetSetting_uint8_t(f, "TEXT", &u8));
    EXPECT_EQ(u8, 7);
    EXPECT_FALSE(m_Obj.GetSetting_uint8_t(f, "NEG", &u8));
    EXPECT_EQ(u8, 7);

    int8_t i8 = 0;
    EXPECT_TRUE(m_Obj.GetSetting_int8_t(f, "MIN8", &i8));
    EXPECT_EQ(i8, -128);
    // The -128 of the read before now serves as the marker that a refused value leaves the target
    // as it was.
    EXPECT_FALSE(m_Obj.GetSetting_int8_t(f, "BIG", &i8));
    EXPECT_EQ(i8, -128);

    uint16_t u16 = 0;
    EXPECT_TRUE(m_Obj.GetSetting_uint16_t(f, "MAX16", &u16));
    EXPECT_EQ(u16, 65535);
    int16_t i16 = 0;
    EXPECT_TRUE(m_Obj.GetSetting_int16_t(f, "NEG", &i16));
    EXPECT_EQ(i16, -5);

    // Not zero, so that the 0 stored by the failed read can be seen.
    uint32_t u32 = 9;
    EXPECT_FALSE(m_Obj.GetSetting_uint32_t(f, "TEXT", &u32));
    EXPECT_EQ(u32, 0u); // the wide readers store the failed conversion's 0
    int32_t i32 = 0;
    EXPECT_TRUE(m_Obj.GetSetting_int32_t(f, "NEG", &i32));
    EXPECT_EQ(i32, -5);
}

TEST_F(SettingsTest, DateTimeFormat)
{
    // Month, day, year, then the time: 12 31 2026 23 59 58.
    IniSettings& f = FileWith("D=12312026235958\nBAD=2026-12-31\n");
    QDateTime dt;
    EXPECT_TRUE(m_Obj.GetSetting_QDateTime(f, "D", &dt));
    EXPECT_EQ(dt, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58)));
    // The return value says only that the key exists. Text in another form still overwrites dt,
    // which held a valid date until here, so a caller has to check isValid().
    EXPECT_TRUE(m_Obj.GetSetting_QDateTime(f, "BAD", &dt));
    EXPECT_FALSE(dt.isValid());

    // Single-digit parts show the zero padding, and a day that differs from the month shows which
    // comes first.
    m_Obj.SetSetting_QDateTime(f, "W", QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(f.value("W").toString(), QString("01022027030405"));
}

TEST_F(SettingsTest, DoubleVectorsRoundTripAndTolerateRepeatedBlanks)
{
    IniSettings& f = FileWith("V=1.5  2.25 -3\nBAD=1 x 3\nEMPTY=\n");
    DoubleVector v;
    EXPECT_TRUE(m_Obj.GetSetting_doubleVector(f, "V", &v));
    EXPECT_EQ(v, (DoubleVector{1.5, 2.25, -3}));

    // One bad element refuses the whole list: kept stays at 9 and doesn't become the 1 read before
    // the x. An empty value is a valid empty list and clears it.
    DoubleVector kept{9};
    EXPECT_FALSE(m_Obj.GetSetting_doubleVector(f, "BAD", &kept));
    EXPECT_EQ(kept, DoubleVector{9});
    EXPECT_TRUE(m_Obj.GetSetting_doubleVector(f, "EMPTY", &kept));
    EXPECT_TRUE(kept.isEmpty());

    // Values that short decimal text would damage: 1/3 written as 0.333333 reads back as another
    // double. The exponents test both very large and very small magnitudes.
    const DoubleVector precise{0.1, 1.0 / 3.0, 6.02214076e23, -2.2250738585072014e-308, 1e-5};
    m_Obj.SetSetting_doubleVector(f, "P", precise);
    m_Obj.SetSetting_double(f, "D", 1.0 / 3.0);
    IniSettings& reread = Reread();
    DoubleVector back;
    EXPECT_TRUE(m_Obj.GetSetting_doubleVector(reread, "P", &back));
    EXPECT_EQ(back, precise); // bit-exact
    double d = 0;
    EXPECT_TRUE(m_Obj.GetSetting_double(reread, "D", &d));
    EXPECT_EQ(d, 1.0 / 3.0);
}

TEST_F(SettingsTest, WrittenFormsReadBack)
{
    IniSettings& f = FileWith("");
    m_Obj.SetSetting_bool(f, "B", true);
    m_Obj.SetSetting_uint8_t(f, "U8", 200);
    m_Obj.SetSetting_int16_t(f, "I16", -300);
    // Above 2147483647, so a path through a signed 32-bit integer would not bring it back.
    m_Obj.SetSetting_uint32_t(f, "U32", 4000000000u);
    m_Obj.SetSetting_float(f, "F", 0.5f);
    m_Obj.SetSetting_string(f, "S", "hello world");
    IniSettings& reread = Reread();
    EXPECT_EQ(reread.value("B").toString(), QString("TRUE"));
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint32_t u32 = 0;
    float fl = 0;
    QString s;
    EXPECT_TRUE(m_Obj.GetSetting_uint8_t(reread, "U8", &u8));
    EXPECT_TRUE(m_Obj.GetSetting_int16_t(reread, "I16", &i16));
    EXPECT_TRUE(m_Obj.GetSetting_uint32_t(reread, "U32", &u32));
    EXPECT_TRUE(m_Obj.GetSetting_float(reread, "F", &fl));
    EXPECT_TRUE(m_Obj.GetSetting_string(reread, "S", &s));
    EXPECT_EQ(u8, 200);
    EXPECT_EQ(i16, -300);
    EXPECT_EQ(u32, 4000000000u);
    EXPECT_EQ(fl, 0.5f);
    EXPECT_EQ(s, QString("hello world"));
}

TEST_F(SettingsTest, EveryTypedPairRoundTripsThroughTheFileInItsStoredForm)
{
    TestSettings& s = m_Obj;
    // clang-format off
    const TypedPair pairs[] = {
        Pair(s, "U8", uint8_t(200), "200",
             [](auto& o, auto&&... a) { o.SetSetting_uint8_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_uint8_t(a...); }),
        Pair(s, "I8", int8_t(-128), "-128",
             [](auto& o, auto&&... a) { o.SetSetting_int8_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_int8_t(a...); }),
        Pair(s, "U16", uint16_t(65535), "65535",
             [](auto& o, auto&&... a) { o.SetSetting_uint16_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_uint16_t(a...); }),
        Pair(s, "I16", int16_t(-32768), "-32768",
             [](auto& o, auto&&... a) { o.SetSetting_int16_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_int16_t(a...); }),
        Pair(s, "U32", uint32_t(4000000000u), "4000000000",
             [](auto& o, auto&&... a) { o.SetSetting_uint32_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_uint32_t(a...); }),
        Pair(s, "I32", int32_t(-2000000000), "-2000000000",
             [](auto& o, auto&&... a) { o.SetSetting_int32_t(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_int32_t(a...); }),
        // Qt keeps a float as a variant it has no text for: the type tag, then the
        // big-endian bits of 0.1f (3DCCCCCD). No two-file float reader exists.
        Pair(s, "F", 0.1f, "\"@Variant(\\0\\0\\0\\x87=\\xcc\\xcc\\xcd)\"",
             [](auto& o, auto&&... a) { o.SetSetting_float(a...); },
             [](TestSettings& o, IniSettings& f, const QString& k, float* v) {
                 // The parameters are written out because Pair probes for a two-file call; with
                 // this signature the probe is simply false and readsBackBoth stays empty.
                 return o.GetSetting_float(f, k, v); }),
        Pair(s, "D", 1.0 / 3.0, "0.3333333333333333",
             [](auto& o, auto&&... a) { o.SetSetting_double(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_double(a...); }),
        Pair(s, "S", QString("hello world"), "hello world",
             [](auto& o, auto&&... a) { o.SetSetting_string(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_string(a...); }),
        Pair(s, "BT", true, "TRUE",
             [](auto& o, auto&&... a) { o.SetSetting_bool(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_bool(a...); }),
        Pair(s, "BF", false, "FALSE",
             [](auto& o, auto&&... a) { o.SetSetting_bool(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_bool(a...); }),
        Pair(s, "DT", QDateTime(QDate(2027, 1, 2), QTime(3, 4, 5)), "01022027030405",
             [](auto& o, auto&&... a) { o.SetSetting_QDateTime(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_QDateTime(a...); }),
        Pair(s, "V", DoubleVector{0.1, 1.0 / 3.0, -2.5e-300}, "0.1 0.3333333333333333 -2.5e-300",
             [](auto& o, auto&&... a) { o.SetSetting_doubleVector(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting_doubleVector(a...); }),
        Pair(s, "Q", QVariant(QString("as it is")), "as it is",
             [](auto& o, auto&&... a) { o.SetSetting_QVariant(a...); },
             [](auto& o, auto&&... a) { return o.GetSetting(a...); }),
    };
    // clang-format on

    const QString onePath = TempRoot::Path() + QStringLiteral("/one.ini");
    const QString factoryPath = TempRoot::Path() + QStringLiteral("/factory.ini");
    const QString userPath = TempRoot::Path() + QStringLiteral("/user.ini");
    // Keys left from an earlier run could satisfy the checks below even if a setter wrote nothing.
    for (const QString& path : {onePath, factoryPath, userPath})
        QFile::remove(path);
    const eAccessLevel level = Access::GetAccess();
    // The three files as the last save left them.
    struct Files
    {
        // The files must stay declared ahead of the references, since members are initialised in
        // this order and each reference is taken from a file already built.
        IniFile oneFile, factoryFile, userFile;
        IniSettings& one = oneFile.Settings();
        IniSettings& factory = factoryFile.Settings();
        IniSettings& user = userFile.Settings();
    };
    {
        // The block ends the writing objects before the files are opened again, so the checks
        // below can't lean on their memory.
        Files files{IniFile(onePath), IniFile(factoryPath), IniFile(userPath)};
        IniSettings& one = files.one;
        IniSettings& factory = files.factory;
        IniSettings& user = files.user;
        for (const TypedPair& p : pairs)
        {
            p.set(one, p.key);
            // The factory layer gets another value under the key, and the value alone under "F" + key.
            Access::SetAccessIgnorePassword(eAccessFactory);
            // For U8 this puts 0 in the factory file, while the user file gets 200 below; a reader
            // that preferred the factory would return 0.
            p.setBoth(factory, user, p.key, true);
            // No pair may have a key equal to "F" plus another pair's key, or the two would
            // overwrite each other.
            p.setBoth(factory, user, "F" + p.key, false);
            Access::SetAccessIgnorePassword(eAccessUser);
            p.setBoth(factory, user, p.key, false);
        }
        for (IniFile* file : {&files.oneFile, &files.factoryFile, &files.userFile})
            ASSERT_TRUE(file->Save()) << qPrintable(file->ErrorString());
    }
    Access::SetAccessIgnorePassword(level);

    Files files{IniFile(onePath), IniFile(factoryPath), IniFile(userPath)};
    IniSettings& one = files.one;
    IniSettings& factory = files.factory;
    IniSettings& user = files.user;
    for (const TypedPair& p : pairs)
    {
        EXPECT_EQ(StoredText(onePath, p.key), p.text) << qPrintable(p.key);
        EXPECT_TRUE(p.readsBack(one, p.key)) << qPrintable(p.key);
        EXPECT_EQ(StoredText(userPath, p.key), p.text) << qPrintable(p.key);
        EXPECT_EQ(StoredText(factoryPath, "F" + p.key), p.text) << qPrintable(p.key);
        // Without this the fallback read below could be answered by the user file and prove
        // nothing about the factory one.
        EXPECT_FALSE(user.contains("F" + p.key)) << qPrintable(p.key);
        // Calling an empty std::function throws, so the float row has to be skipped here.
        if (p.readsBackBoth)
        {
            EXPECT_TRUE(p.readsBackBoth(factory, user, p.key))
                << qPrintable(p.key) << ": the user file's value wins";
            EXPECT_TRUE(p.readsBackBoth(factory, user, "F" + p.key))
                << qPrintable(p.key) << ": only the factory holds it";
        }
    }
}
