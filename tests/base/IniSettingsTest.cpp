// The settings files' format: what the in-memory reader makes of a file and
// the bytes its writer makes of values are QSettings' own, held against
// QSettings itself on the same input (each QSettings on a path no QSettings of
// the process opened before, so nothing of its cache takes part).
#include "base/IniSettings.h"
#include "support/SameVariant.h"
#include "support/TempRoot.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace
{
QString FreshPath()
{
    static int n = 0;
    return TempRoot::Path() + QStringLiteral("/fidelity-%1.ini").arg(++n);
}

std::unique_ptr<QSettings> QtOver(const QByteArray& bytes)
{
    const QString path = FreshPath();
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A value the reader keeps as its line's text: a streamed form that is no
// fixed-size number, which QSettings would hand to its data stream.
bool KeptAsText(const QVariant& v)
{
    // The form QSettings streams: the text begins with it and ends with ')'.
    const QString text = v.toString();
    return v.userType() == QMetaType::QString && text.endsWith(QLatin1Char(')')) &&
           (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime(")));
}

// Every key, its value's type and value element by element, and the status,
// as QSettings reads the bytes and as we do; a streamed value that is no
// number is the one difference, and makes the file damaged.
void ExpectReadAlike(const QByteArray& bytes)
{
    const std::unique_ptr<QSettings> qt = QtOver(bytes);
    const IniSettings ours(bytes);
    const QString shownInput = QString::fromLatin1(bytes.toPercentEncoding(" =[]\\\";,@/%"));
    const QStringList keys = qt->allKeys(); // parses every section, so the status is whole
    ASSERT_EQ(ours.allKeys(), keys) << qPrintable(shownInput);
    bool kept = false;
    for (const QString& key : keys)
    {
        // Both give nothing for an empty key ("=x" in a file), QSettings with a warning.
        if (key.isEmpty())
            continue;
        const QVariant a = ours.value(key);
        const QVariant b = qt->value(key);
        QVariantList items = a.userType() == QMetaType::QVariantList ? a.toList() : QVariantList{a};
        if (std::any_of(items.begin(), items.end(), KeptAsText))
        {
            kept = true;
            continue;
        }
        EXPECT_TRUE(SameVariant(a, b))
            << qPrintable(key) << ": " << qPrintable(ShownVariant(a)) << " against "
            << qPrintable(ShownVariant(b)) << " in " << qPrintable(shownInput);
    }
    EXPECT_EQ(ours.status(), kept ? QSettings::FormatError : qt->status()) << qPrintable(shownInput);
    EXPECT_EQ(ours.childGroups(), qt->childGroups()) << qPrintable(shownInput);
    EXPECT_EQ(ours.childKeys(), qt->childKeys()) << qPrintable(shownInput);
}

using Values = QList<QPair<QString, QVariant>>;

// The bytes QSettings writes for the values set over a file that held `start`, and ours.
void ExpectWrittenAlike(const QByteArray& start, const Values& values, const QStringList& removed = {})
{
    const QString path = FreshPath();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(start);
    }
    IniSettings ours(start);
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const auto& v : values)
        {
            qt.setValue(v.first, v.second);
            ours.setValue(v.first, v.second);
        }
        for (const QString& key : removed)
        {
            qt.remove(key);
            ours.remove(key);
        }
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    EXPECT_EQ(ours.ToBytes(), Bytes(path));
    // And what was written reads back alike.
    ExpectReadAlike(ours.ToBytes());
}
} // namespace

TEST(IniSettings, TheBytesASaveWritesAreQSettingsOwnForEveryKindOfValue)
{
    const QDateTime when(QDate(2026, 12, 25), QTime(12, 34, 56, 789), Qt::UTC);
    // clang-format off
    const Values values = {
        {"PLAIN", "text"}, {"EMPTY", ""}, {"SPACES", "  both ends  "}, {"INNER", "a b"},
        {"SEMI", "a;b"}, {"COMMA", "a,b"}, {"EQUALS", "a=b"}, {"QUOTE", "say \"hi\""},
        {"BACKSLASH", "C:\\dir\\file"}, {"CONTROL", QString("tab\there\nnew\rline\a\b\f\v")},
        {"NUL", QString::fromUtf16(u"a\0b", 3)}, {"HEXNEXT", QString::fromUtf16(u"\x01" "ab", 3)},
        {"LATIN1", QString::fromUtf8("caf\xc3\xa9 \xc3\xbc")}, {"GREEK", QString::fromUtf8("\xce\xbb\xce\xb1")},
        {"SURROGATE", QString::fromUtf8("\xf0\x9f\x98\x80")}, {"DEL", QString(QChar(0x7f))},
        {"AT", "@home"}, {"ATAT", "@@twice"}, {"INT", 42}, {"NEG", -7}, {"UINT", 4000000000u},
        {"LONG", qlonglong(-9000000000LL)}, {"ULONG", qulonglong(18000000000000000000ULL)},
        {"DOUBLE", 1.0 / 3.0}, {"BIG", 6.02214076e23}, {"TINY", -2.2250738585072014e-308},
        {"NEGZERO", -0.0}, {"BOOL", true}, {"FLOAT", 0.1f},
        {"BYTES", QByteArray("\x00\x01 binary=;,\"\\\xff", 14)}, {"LIST", QStringList{"a", " b ", "c,d", ""}},
        {"LISTONE", QStringList{"one"}}, {"LISTNONE", QStringList{}}, {"LISTAT", QStringList{"@x", "y"}},
        {"VARIANTS", QVariantList{1, "two", 3.5}}, {"VARIANTONE", QVariantList{7}},
        {"WHEN", when}, {"DATE", QDate(2027, 1, 2)}, {"RECT", QRect(1, -2, 30, 40)}, {"SIZE", QSize(640, 480)},
        {"POINT", QPoint(-5, 6)}, {"INVALID", QVariant()},
        {"group/key", "in a section"}, {"group/sub/key", "deeper"}, {"group-b/key", "sorts after group"},
        {"General", "a key named so"}, {"general/key", "a section named so"}, {"with space", "k"},
        {QString::fromUtf8("cl\xc3\xa9"), "latin key"}, {QString::fromUtf8("\xce\xbb"), "wide key"},
        {"per%cent", "escaped key"}, {"a/b\\c", "slash key"}, {"Upper/lower", "case kept"},
        {"upper/lower", "another section"},
    };
    // clang-format on
    ExpectWrittenAlike(QByteArray(), values);
}

TEST(IniSettings, ChangesToAWrittenFileAreWrittenAsQSettingsWritesThem)
{
    const QByteArray start = "; a comment a person left\n"
                             "[General]\nB=2\nA=1\n\n[zone]\nkey = spaced\nother=\"quoted, kept\"\n"
                             "[alpha]\nx=1\n[zone]\nlate=again\n";
    const Values values = {{"A", "changed"}, {"NEW", "added"}, {"zone/fresh", "v"}, {"beta/y", 2}};
    ExpectWrittenAlike(start, values, {"B", "alpha"});
    // A file of every parameter as the firmware writes them, and one value changed.
    QByteArray params = "[General]\n";
    for (int i = 0; i < 60; ++i)
        params += QString::asprintf("PARAM%02d=%d\n", i, i * 37 - 500).toLatin1();
    ExpectWrittenAlike(params, {{"PARAM17", "123"}});
    // Unchanged values give back the very bytes.
    const IniSettings same(params);
    EXPECT_EQ(same.ToBytes(), params);
}

TEST(IniSettings, FilesAsPeopleAndOtherProgramsWriteThemReadAsQSettingsReadsThem)
{
    // clang-format off
    const QByteArray files[] = {
        "",
        "KEY=before any section\n[General]\nOTHER=1\n",
        "[General]\r\nCRLF=1\r\nNEXT=2\r\n",
        "\xef\xbb\xbf[General]\nBOM=caf\xc3\xa9\n",
        "\xef\xbb\xbfKEY=bom before a key\n",
        "[General]\n; comment\n  ;indented comment\nA = 1 \nB=\t2\t\n",
        "[General]\nLIST=a, b ,c\nQUOTED=\" a , b \"\nMIXED=\"x\"y, z\n",
        "[General]\nESC=\\x41\\x4a4\\101\\0\\n\\t\\\\\\\"\\q\\?\\'\n",
        "[General]\nCONT=first \\\nsecond\nAFTER=3\n",
        "[General]\nQUOTES=\"spans\nlines\"\nNEXT=1\n",
        "[General]\nAT=@@at\nBA=@ByteArray(raw)\nINV=@Invalid()\nRECT=@Rect(1 2 3 4)\nBADRECT=@Rect(1 2)\n",
        "[General]\nSTR=@String(a)\nSZ=@Size(3 4)\nPT=@Point(5 6)\nUNKNOWN=@Thing(x)\nOPEN=@ByteArray(\n",
        "[General]\nLISTAT=@Invalid(), x\nLISTATAT=@@a, b\n",
        "[%General]\nK=a section named General\n[general]\nG=general itself\n",
        "[a%20b]\nK=1\n[a\\b]\nK=2\n[%U00e9]\nK=3\n[%zz]\nK=4\n",
        "[unclosed\nK=1\n",
        "[General]\nno equals sign here\nK=1\n",
        "[General]\nk%41y=1\nk%U0041y=2\nk%=3\nk%4=4\nsl\\ash=5\n",
        "[s]\nK=1\n[t]\nK=2\n[s]\nL=3\nK=4\n",
        "[General]\nK=1\nK=2\n",
        "[General]\nHIGH=\xe9\xff\n",
        "   \n\n[General]\n\n\nK=1\n\n",
        "[General]\nEMPTY=\nBLANK=   \nQEMPTY=\"\"\n",
        "[General]\n=no key\nK=v\n",
        "[General]\nSEMI=a;b\nQSEMI=\"a;b\"\n",
        "[g]\nsub\\key=1\n[g\\sub]\nkey2=2\n",
    };
    // clang-format on
    for (const QByteArray& bytes : files)
        ExpectReadAlike(bytes);
}

TEST(IniSettings, RandomFilesAndValuesAreAlikeWithQSettings)
{
    // Bytes drawn from what INI files are made of, and value sets drawn from
    // the characters the writer escapes: a net under the cases above.
    std::mt19937 rng(20261225);
    const QByteArray alphabet = QByteArray("[]=;,\"\\ \t\n\r%@/aAbZ09xU.-_()") + char(0xe9) + char(0x01);
    for (int round = 0; round < 400; ++round)
    {
        QByteArray bytes;
        const int length = std::uniform_int_distribution<int>(0, 60)(rng);
        for (int i = 0; i < length; ++i)
            bytes += alphabet.at(std::uniform_int_distribution<int>(0, alphabet.size() - 1)(rng));
        ExpectReadAlike(bytes);
        if (::testing::Test::HasFailure())
            return;
    }
    const QString chars = QString::fromUtf8("ab Z9;,=\"\\\t\n@/%\xc3\xa9\xce\xbb") + QChar(0) + QChar(1);
    for (int round = 0; round < 200; ++round)
    {
        Values values;
        const int count = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int k = 0; k < count; ++k)
        {
            QString key;
            QString text;
            for (int i = std::uniform_int_distribution<int>(1, 6)(rng); i > 0; --i)
                key += chars.at(std::uniform_int_distribution<int>(0, chars.size() - 1)(rng));
            for (int i = std::uniform_int_distribution<int>(0, 8)(rng); i > 0; --i)
                text += chars.at(std::uniform_int_distribution<int>(0, chars.size() - 1)(rng));
            // QSettings refuses an empty key.
            if (!QString(key).remove(QLatin1Char('/')).isEmpty())
                values.append({key, text});
        }
        ExpectWrittenAlike(QByteArray(), values);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(IniSettings, GroupsAndRemovalWorkAsInQSettings)
{
    const QByteArray bytes = "[General]\nTOP=1\n[a]\nx=1\ny\\z=2\n[a-b]\nk=3\n";
    const std::unique_ptr<QSettings> qt = QtOver(bytes);
    IniSettings ours(bytes);
    qt->beginGroup("a");
    ours.beginGroup("a");
    EXPECT_EQ(ours.group(), qt->group());
    EXPECT_EQ(ours.childKeys(), qt->childKeys());
    EXPECT_EQ(ours.childGroups(), qt->childGroups());
    EXPECT_EQ(ours.allKeys(), qt->allKeys());
    EXPECT_EQ(ours.value("y/z"), qt->value("y/z"));
    EXPECT_EQ(ours.contains("//x/"), qt->contains("//x/"));
    ours.remove("");
    qt->remove("");
    ours.endGroup();
    qt->endGroup();
    EXPECT_EQ(ours.allKeys(), qt->allKeys());
    ours.remove("TOP");
    qt->remove("TOP");
    EXPECT_EQ(ours.allKeys(), qt->allKeys());
    EXPECT_TRUE(ours.Changed());
    ours.clear();
    qt->clear();
    EXPECT_EQ(ours.allKeys(), qt->allKeys());
    EXPECT_EQ(ours.ToBytes(), QByteArray());
    EXPECT_FALSE(IniSettings(bytes).Changed());
}

namespace
{
// The stream of lists nested `depth` deep, each holding the next.
QByteArray NestedLists(int depth)
{
    QByteArray text = "@Variant(";
    for (int i = 0; i < depth; ++i)
        text += "\\0\\0\\0\\t\\0\\0\\0\\x1";
    return text + "\\0\\0\\0\\x2\\0\\0\\0\\a)";
}
} // namespace

TEST(IniSettings, AHostileValueIsKeptAsItsTextAndMarksTheFileDamagedWithoutBeingStreamed)
{
    // Each would make the data stream allocate what the file claims, or recurse
    // once per level: none is a form our savers write.
    struct Row
    {
        const char* what;
        QByteArray value;
    };
    const Row rows[] = {
        {"a list of 0x3837... elements", "@Variant(\\0\\0\\0\\t87=\\xcc\\xc\\0\\x04c\\xcd)"},
        {"a list 2^28 long", "@Variant(\\0\\0\\0\\t\\x10\\0\\0\\0)"},
        {"a list 2^31 long", "@Variant(\\0\\0\\0\\t\\x80\\0\\0\\0)"},
        {"a string list 2^28 long", "@Variant(\\0\\0\\0\\xb\\x10\\0\\0\\0)"},
        {"a string list 2^31 long", "@Variant(\\0\\0\\0\\xb\\x80\\0\\0\\0)"},
        {"a byte array 2^31 long", "@Variant(\\0\\0\\0\\f\\x7f\\xff\\xff\\xff)"},
        {"lists nested 100000 deep", NestedLists(100000)},
        {"a date-time in a zone of 2^31 bytes",
         "@DateTime(\\0\\0\\0\\x10\\0\\0\\0\\0\\0%\\x8e\\xd8\\0\\0\\0\\0"
         "\\x3\\x7f\\xff\\xff\\xff)"},
        {"a number one byte short", "@Variant(\\0\\0\\0\\x87=\\xcc\\xcc)"},
        {"a number one byte long", "@Variant(\\0\\0\\0\\x87=\\xcc\\xcc\\xcd\\0)"},
        {"a type without a number", "@Variant(\\0\\0)"},
    };
    for (const Row& row : rows)
    {
        for (const bool inList : {false, true})
        {
            const QByteArray value = inList ? "1, " + row.value + ", 3" : row.value;
            const QByteArray bytes = "[General]\nBEFORE=1\nX=" + value + "\nAFTER=2\n";
            std::unique_ptr<IniSettings> read;
            ASSERT_NO_THROW(read = std::make_unique<IniSettings>(bytes)) << row.what;
            EXPECT_EQ(read->status(), QSettings::FormatError) << row.what;
            EXPECT_EQ(read->value("BEFORE"), QVariant(QString("1"))) << row.what;
            EXPECT_EQ(read->value("AFTER"), QVariant(QString("2"))) << row.what;
            // The text as the line holds it, unescaped: nothing of it was taken as a value.
            const QVariant x = read->value("X");
            const QVariant text = inList ? x.toList().value(1) : x;
            ASSERT_EQ(text.userType(), QMetaType::QString) << row.what;
            EXPECT_TRUE(text.toString().startsWith(row.value.left(row.value.indexOf('(') + 1))) << row.what;
            // Written back, it is inert text: it reads as the same text.
            const IniSettings again(read->ToBytes());
            EXPECT_TRUE(SameVariant(again.value("X"), x)) << row.what;
        }
    }
}

TEST(IniSettings, TheNumbersQSettingsStreamsReadAsTheSameTypeAndValue)
{
    // What an earlier build's float setting, or any setter of a plain number
    // QSettings has no text for, left in a file.
    const Values values = {
        {"FLOAT", 0.1f},
        {"FNAN", std::numeric_limits<float>::quiet_NaN()},
        {"FNEG", -3.5e38f},
        {"LONG", QVariant::fromValue(-5L)},
        {"ULONG", QVariant::fromValue(7UL)},
        {"SHORT", QVariant::fromValue<short>(-300)},
        {"USHORT", QVariant::fromValue<ushort>(65000)},
        {"CHAR", QVariant::fromValue('x')},
        {"UCHAR", QVariant::fromValue<uchar>(200)},
    };
    const QString path = FreshPath();
    {
        QSettings qt(path, QSettings::IniFormat);
        for (const auto& v : values)
            qt.setValue(v.first, v.second);
    }
    const QByteArray bytes = Bytes(path);
    const IniSettings ours(bytes);
    EXPECT_EQ(ours.status(), QSettings::NoError) << bytes.constData();
    for (const auto& v : values)
        EXPECT_TRUE(SameVariant(ours.value(v.first), v.second))
            << qPrintable(v.first) << ": " << qPrintable(ShownVariant(ours.value(v.first))) << " in "
            << bytes.constData();
    ExpectWrittenAlike(QByteArray(), values);
}

TEST(IniSettings, AListIsComparedElementByElement)
{
    // The blanks around a list's items are not its items'; nor is a list of
    // other items the same list, though QVariant gives both the same text.
    const IniSettings read(
        QByteArray("[General]\nL=a, b ,c\nN=1, @Variant(\\0\\0\\0\\x87=\\xcc\\xcc\\xcd), x\n"));
    EXPECT_TRUE(SameVariant(read.value("L"), QStringList{"a", "b", "c"}))
        << qPrintable(ShownVariant(read.value("L")));
    EXPECT_FALSE(SameVariant(read.value("L"), QStringList{"a", "b ", "c"}));
    EXPECT_TRUE(SameVariant(read.value("N"), QVariantList{QString("1"), 0.1f, QString("x")}))
        << qPrintable(ShownVariant(read.value("N")));
    EXPECT_FALSE(SameVariant(QVariantList{QVariantList{1}}, QVariantList{QVariantList{2}}));
    EXPECT_FALSE(SameVariant(QByteArray("a\0b", 3), QByteArray("a\0c", 3)));
}
