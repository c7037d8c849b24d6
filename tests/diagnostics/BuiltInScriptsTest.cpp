// The two built-in scripts as the resources carry them: each loads in the
// script parser with the header, times, languages and program the
// instrument's tools expect, and its step picture is a JPEG.
#include "DAST_ScriptParser.h"

#include <QFile>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace
{
// What one script must hold, written out here so that a change to a script has to be made in this
// table too.
struct BuiltIn
{
    const char* file;
    eDastType type;
    const char* version;
    const char* description;
    // Counts the lines of the step's program, the VERSION GET line included.
    int lines;
    // English has to stay first: the description without a language is compared with the front
    // entry.
    std::vector<std::pair<const char*, const char*>> texts;
};

const BuiltIn BUILT_INS[] = {
    {"selftest.dast",
     dastTypeSelfTest,
     "1.0",
     "Self Test Information",
     22,
     {{"en", "Self Test"},
      {"de", "Selbsttest"},
      {"es", "Autoprueba"},
      {"fr", "Autotest"},
      {"it", "Autotest"},
      {"ja", "セルフテスト"},
      {"ko", "자체 테스트"},
      {"pt", "Autoteste"},
      {"zh_Hant", "自我測試"},
      {"zh_Hans", "自检"}}},
    {"analytics.dast",
     dastTypeAnalytics,
     "1.1",
     "Analytics Information",
     34,
     {{"en", "Analytics"},
      {"de", "Analyse"},
      {"es", "Datos analíticos"},
      {"fr", "Analytique"},
      {"it", "Dati analitici"},
      {"ja", "分析"},
      {"ko", "분석"},
      {"pt", "Dados analíticos"},
      {"zh_Hant", "分析"},
      {"zh_Hans", "分析"}}},
};

// Building a std::string from a null pointer is undefined, so null becomes a text that no script
// holds. The copy also makes the checks compare contents and not addresses.
std::string Text(const char* text)
{
    return text != nullptr ? std::string(text) : std::string("<none>");
}

TEST(BuiltInScripts, LoadWithTheirHeaderStepAndPicture)
{
    for (const BuiltIn& builtIn : BUILT_INS)
    {
        SCOPED_TRACE(builtIn.file);
        QFile file(QStringLiteral(DAST_SCRIPT_DIR "/") + builtIn.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray script = file.readAll();
        // The parser calls take no handle, so the getters below answer for the script loaded last.
        // QByteArray ends its data with a zero byte, which lets it pass as a C string.
        ASSERT_EQ(DAST_ScriptParserLoad(script.constData()), 0);

        const char* text = nullptr;
        // Starts with a value that is no script type, so a getter that leaves it alone is noticed.
        eDastType type = NUM_DAST_TYPES;
        EXPECT_EQ(DAST_ScriptParserGetDastType(&type), 0);
        EXPECT_EQ(type, builtIn.type);
        EXPECT_EQ(DAST_ScriptParserGetHeaderFormatVersion(&text), 0);
        EXPECT_EQ(Text(text), "1.0");
        EXPECT_EQ(DAST_ScriptParserGetHeaderScriptVersion(&text), 0);
        EXPECT_EQ(Text(text), builtIn.version);
        EXPECT_EQ(DAST_ScriptParserGetHeaderScriptDescription(&text), 0);
        EXPECT_EQ(Text(text), builtIn.description);
        MODELS_ARRAY models{};
        EXPECT_EQ(DAST_ScriptParserGetHeaderModels(&models), 0);
        ASSERT_EQ(models.numStrings, 2u);
        EXPECT_EQ(Text(models.string[0]), "ZEL510");
        EXPECT_EQ(Text(models.string[1]), "ZEL520");

        uint32_t steps = 0;
        EXPECT_EQ(DAST_ScriptParserGetNumberOfSteps(&steps), 0);
        EXPECT_EQ(steps, 1u);
        int32_t ms = 0;
        // Steps are numbered from 1, not from 0.
        EXPECT_EQ(DAST_ScriptParserGetStepTimeMin(1, &ms), 0);
        EXPECT_EQ(ms, 1000);
        EXPECT_EQ(DAST_ScriptParserGetStepTimeMax(1, &ms), 0);
        EXPECT_EQ(ms, 30000);
        for (const auto& language : builtIn.texts)
        {
            EXPECT_EQ(DAST_ScriptParserGetStepDescriptionTranslated(1, language.first, &text), 0)
                << language.first;
            EXPECT_EQ(Text(text), language.second) << language.first;
        }
        EXPECT_EQ(DAST_ScriptParserGetStepDescription(1, &text), 0);
        EXPECT_EQ(Text(text), builtIn.texts.front().second);

        // One SEND a line, LF between, every text lower case but VERSION GET.
        EXPECT_EQ(DAST_ScriptParserGetStepExecutionString(1, &text), 0);
        // split keeps empty pieces, so a line feed after the last command would add a line and
        // fail the count.
        const QList<QByteArray> lines = QByteArray(text).split('\n');
        EXPECT_EQ(lines.size(), builtIn.lines);
        EXPECT_EQ(lines.first(), QByteArray("SEND \"VERSION GET\""));
        for (const QByteArray& line : lines.mid(1))
        {
            EXPECT_TRUE(line.startsWith("SEND \"") && line.endsWith('"')) << line.constData();
            // Skips the five characters of "SEND ", whose capitals are allowed, and compares the
            // quoted rest with its lower case form.
            EXPECT_EQ(line.mid(5), line.mid(5).toLower()) << line.constData();
        }

        const char* format = nullptr;
        const char* data = nullptr;
        const char* encoding = nullptr;
        ASSERT_EQ(DAST_ScriptParserGetStepImage(1, &format, &data, &encoding), 0);
        EXPECT_EQ(Text(format), "jpg");
        EXPECT_EQ(Text(encoding), "base64");
        const QByteArray jpeg = QByteArray::fromBase64(QByteArray(data));
        const cv::Mat picture = cv::imdecode(std::vector<uchar>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
        // imdecode reports bytes it cannot decode by returning an empty picture, not by throwing,
        // so this is the check that the image is intact.
        EXPECT_FALSE(picture.empty());
    }
}
} // namespace
