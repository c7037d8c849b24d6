// Writes the two built-in scripts (analytics.dast, selftest.dast) into the
// folder given as the argument. Their step picture is drawn here and encoded
// as JPEG, so the resources carry nothing made elsewhere.
//
//     gen_dast_scripts src/diagnostics/scripts

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;
using Texts = std::vector<std::pair<const char*, const char*>>;

// Packs three bytes into 24 bits and emits four digits of six bits each, so the result is always a
// multiple of four characters long. Empty input gives an empty string.
std::string Base64(const std::vector<unsigned char>& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The test is written as i + 2 < size rather than i < size - 2, because the unsigned
    // subtraction would wrap around for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3)
    {
        const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += digits[v >> 6 & 63];
        out += digits[v & 63];
    }
    // One or two bytes can be left here, with i on the first of them. A single byte 0x4D gives v =
    // 0x4D0000, whose top two groups are 19 and 16, so the output is "TQ==".
    if (i < bytes.size())
    {
        const bool two = i + 1 < bytes.size();
        // The missing low bytes count as zero, which fills the unused bits of the last real digit.
        const unsigned v = bytes[i] << 16 | (two ? bytes[i + 1] << 8 : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += two ? digits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// A gauge on a soft gradient: what the operator sees while the step runs.
std::string Picture(const cv::Scalar& accent)
{
    // Mat takes rows before columns, so this is 128 wide and 96 high, while the points below are x
    // before y and {64, 48} is the centre.
    cv::Mat image(96, 128, CV_8UC3);
    // Channels are in OpenCV's blue, green, red order. At the far corner (x 127, y 95) they reach
    // 247, 221 and 207, so the casts to uchar never wrap.
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(200 + y / 2), static_cast<uchar>(190 + x / 4),
                          static_cast<uchar>(180 + (x + y) / 8));
    cv::circle(image, {64, 48}, 34, accent, 5, cv::LINE_AA);
    // The needle runs 22 right and 18 up, about 28 pixels, and so ends inside the ring of radius
    // 34.
    cv::line(image, {64, 48}, {86, 30}, accent, 4, cv::LINE_AA);
    cv::circle(image, {64, 48}, 5, accent, cv::FILLED, cv::LINE_AA);
    std::vector<unsigned char> jpeg;
    // Encodes straight into memory; the extension only selects the JPEG encoder and no image file
    // is written.
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    return Base64(jpeg);
}

// Builds text that is already escaped for a JSON string: the commands "a" and "b" become SEND
// \"a\"\nSEND \"b\", with the backslashes literally in the file. A JSON parser turns them into one
// quoted SEND per line. Commands are inserted unchanged, so they must not contain quotes or
// backslashes themselves.
std::string Program(const Lines& commands)
{
    std::string text;
    for (const std::string& command : commands)
    {
        if (!text.empty())
            text += "\\n";
        text += "SEND \\\"" + command + "\\\"";
    }
    return text;
}

// Assembles one script with a single step by joining literal JSON around the arguments. Nothing is
// escaped here, so type, version, description and step texts must already be valid inside a JSON
// string. The type also serves as the script name.
void Write(const std::string& path, const char* type, const char* version, const char* description,
           const Texts& stepTexts, const Lines& commands, const cv::Scalar& accent)
{
    std::string texts;
    for (const auto& text : stepTexts)
    {
        // The separator goes before every entry but the first, since JSON allows no trailing
        // comma.
        if (!texts.empty())
            texts += ",\n";
        texts += std::string("                    {\"") + text.first + "\": \"" + text.second + "\"}";
    }
    // Binary mode keeps "\n" as a single byte on Windows too, and trunc replaces an earlier file.
    // The folder must already exist, as ofstream does not create directories.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "{\n"
           "    \"script\": {\n"
           "        \"script-formatversion\": \"1.0\",\n"
           "        \"script-type\": \""
        << type
        << "\",\n"
           "        \"script-version\": \""
        << version
        << "\",\n"
           "        \"script-name\": \""
        << type
        << "\",\n"
           "        \"script-description\": \""
        << description
        << "\",\n"
           "        \"instrument-models\": [\n"
           "            {\"instrument-model\": \"ZEL510\"},\n"
           "            {\"instrument-model\": \"ZEL520\"}\n"
           "        ],\n"
           "        \"data\": [\n"
           "            {\n"
           "                \"step-description\": [\n"
        << texts
        << "\n"
           "                ],\n"
           "                \"step-time-min\": 1000,\n"
           "                \"step-time-max\": 30000,\n"
           "                \"step-image\": {\"image\": {\"format\": \"jpg\", \"data\": {\"binary\": "
           "{\"encoding\": \"base64\", \"data\": \""
        << Picture(accent)
        << "\"}}}},\n"
           "                \"step-execute\": \""
        << Program(commands)
        << "\"\n"
           "            }\n"
           "        ]\n"
           "    }\n"
           "}\n";
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s output-folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];

    // Both scripts start with these queries; the order in the lists is the order of the SEND
    // lines.
    const Lines head = {"VERSION GET",
                        "system query factorycertdate",
                        "system query servicedate",
                        "system query servicecertdate",
                        "system query uptime",
                        "system query memory",
                        "serialnum get inst",
                        "serialnum get pcb",
                        "serialnum get model",
                        "serialnum get white",
                        "serialnum get green"};
    const Lines odometers = {"odometer get measurements", "odometer get calibrations",
                             "odometer get filterwheel",  "odometer get illum1",
                             "odometer get illum2",       "odometer get illum3"};
    const Lines tail = {
        "adc get power24",      "adc get power3",       "adc get power6",      "adc get power12",
        "adc get usbvbus",      "adc get camera",       "adc get glosssensor", "temperature get instrument",
        "temperature get led1", "temperature get led2", "temperature get led3"};
    const Lines trimwell = {"trimwell get version",        "trimwell get enabled", "trimwell get whencreated",
                            "trimwell get expirationdate", "trimwell get state",   "trimwell get expired?"};

    // Each script copies head and appends to the copy, so the shared lists stay unchanged. The
    // self test gets 11 + 11 = 22 commands, analytics 11 + 6 + 11 + 6 = 34.
    Lines selfTest = head;
    selfTest.insert(selfTest.end(), tail.begin(), tail.end());
    Lines analytics = head;
    analytics.insert(analytics.end(), odometers.begin(), odometers.end());
    analytics.insert(analytics.end(), tail.begin(), tail.end());
    analytics.insert(analytics.end(), trimwell.begin(), trimwell.end());

    // The accent is blue, green, red, so (60, 150, 40) draws a green gauge, and the (170, 90, 30)
    // of the other script a blue one.
    Write(folder + "/selftest.dast", "selftest", "1.0", "Self Test Information",
          {{"en", "Self Test"},
           {"de", "Selbsttest"},
           {"es", "Autoprueba"},
           {"fr", "Autotest"},
           {"it", "Autotest"},
           {"ja", "セルフテスト"},
           {"ko", "자체 테스트"},
           {"pt", "Autoteste"},
           {"zh_Hant", "自我測試"},
           {"zh_Hans", "自检"}},
          selfTest, cv::Scalar(60, 150, 40));
    Write(folder + "/analytics.dast", "analytics", "1.1", "Analytics Information",
          {{"en", "Analytics"},
           {"de", "Analyse"},
           {"es", "Datos analíticos"},
           {"fr", "Analytique"},
           {"it", "Dati analitici"},
           {"ja", "分析"},
           {"ko", "분석"},
           {"pt", "Dados analíticos"},
           {"zh_Hant", "分析"},
           {"zh_Hans", "分析"}},
          analytics, cv::Scalar(170, 90, 30));
    return 0;
}
