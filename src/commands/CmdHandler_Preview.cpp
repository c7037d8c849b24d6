/*
 * Serves the live preview to a host: its settings, its latest frame in one of three encodings, and
 * the streaming switch. The image words share one path, which grabs a frame, encodes it with the
 * method the word selects and attaches the bytes as the packet's binary part. Frame and output
 * buffer outlive the request and are reused by the next one, without a lock, so these handlers
 * must stay on one thread.
 */
#include "CmdHandler_Preview.h"

#include "CommandTable.h"
#include "base/StatusCodes.h"
#include "camera/PreviewManager.h"

namespace
{
// The image words' frame and output buffer, kept for the command thread's next request.
CameraRawFrame& PreviewFrame()
{
    // Built on the first call and kept from then on; each image request overwrites what the last
    // one left.
    static CameraRawFrame g_PreviewFrame;
    return g_PreviewFrame;
}
QByteArray& PreviewOutputImage()
{
    static QByteArray g_PreviewOutputImage;
    return g_PreviewOutputImage;
}

// A grabbed frame in the word's payload; an empty frame encodes to nothing.
void AppendImage(SCP& packet, PreviewManager* preview, int (CameraRawFrame::*encode)(QByteArray&) const)
{
    // The encoder comes in as a pointer to a const member function, so a further image format
    // needs only a method of the same signature and a branch in GET.
    CameraRawFrame& frame = PreviewFrame();
    preview->GrabPreviewFrame(&frame);
    QByteArray& out = PreviewOutputImage();
    // The encoder's result is tested rather than the buffer, which may still hold the previous
    // request's image.
    if ((frame.*encode)(out) == 0)
        throw STATUS_CAMERA_BAD_CAPTURE_ERROR;
    packet.SetBinary(out);
}
} // namespace

void RegisterPreviewCommands()
{
    CommandTable::Add(86, {"PREVIEW", "GET", CmdHandler_PreviewGet, eAccessUser, false});
    CommandTable::Add(87, {"PREVIEW", "SET", CmdHandler_PreviewSet, eAccessUser, false});
}

SCP CmdHandler_PreviewGet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    // Surplus words are refused before a frame is grabbed, and also before an unknown word is
    // turned down below.
    packet.Respond(STATUS_OK, true);
    PreviewManager* preview = PreviewManager::Instance();
    if (word == QLatin1String("EXPOSURE"))
    {
        packet.AppendArgDouble(preview->GetActualPreviewIntegrationTime(), 4);
    }
    else if (word == QLatin1String("RAWIMAGE"))
    {
        AppendImage(packet, preview, &CameraRawFrame::GetFrameImageData);
    }
    else if (word == QLatin1String("COLORIMAGE"))
    {
        AppendImage(packet, preview, &CameraRawFrame::GetOutputFormatColorImage);
    }
    else if (word == QLatin1String("BMP"))
    {
        AppendImage(packet, preview, &CameraRawFrame::GetOutputBitmap);
    }
    else if (word == QLatin1String("STREAMING"))
    {
        packet.AppendArgString(preview->IsStreaming() ? QStringLiteral("ON") : QStringLiteral("OFF"));
    }
    else if (word == QLatin1String("BORDERS"))
    {
        const QRect borders = preview->GetPreviewBorders();
        packet.AppendArgInt(borders.left());
        packet.AppendArgInt(borders.top());
        // Sent as a size, not as a corner: QRect's right() is left + width - 1, so left 10 and
        // width 100 would give 109.
        packet.AppendArgInt(borders.width());
        packet.AppendArgInt(borders.height());
    }
    else if (word == QLatin1String("PIXELSPERMM"))
    {
        packet.AppendArgDouble(preview->GetPixelsPer_mm(), 4);
    }
    else
    {
        throw STATUS_BAD_CMD;
    }
    return packet;
}

SCP CmdHandler_PreviewSet(SCP packet)
{
    const QString word = packet.NextArgString().toUpper();
    if (word != QLatin1String("STREAMING"))
        throw STATUS_BAD_CMD_ARG;
    const QString value = packet.NextArgString().toUpper();
    if (value != QLatin1String("ON") && value != QLatin1String("OFF"))
        throw STATUS_BAD_CMD_ARG;
    // Surplus arguments are refused before anything switches.
    packet.Respond(STATUS_OK, true);
    PreviewManager::Instance()->SetStreaming(value == QLatin1String("ON"));
    return packet;
}
