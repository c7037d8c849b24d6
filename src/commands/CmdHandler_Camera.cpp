/*
 * Turns CAMERA commands into calls on the camera manager, with tables mapping colour and
 * calibration words to member functions. Settings are read and written directly, while images are
 * grabbed into one shared frame under the camera lock. Calibrations either start as an operator
 * task, whose end is polled with DONE?, or run at once on a frame loaded from a file. Handlers
 * parse their arguments and refuse surplus ones before changing anything, and signal errors by
 * throwing a status code.
 */
#include "CmdHandler_Camera.h"

#include "CommandTable.h"
#include "base/Access.h"
#include "base/FileManager.h"
#include "base/OperatorTask.h"
#include "base/StringTables.h"
#include "camera/CameraManager.h"
#include "factory/FactoryDataManager.h"

#include <QMutexLocker>

#include <cmath>

namespace
{
// The frame of the image words; used on the command thread only.
CameraRawFrame& SharedFrame()
{
    // Kept between calls, so its buffer is resized only when the camera window no longer fits.
    static CameraRawFrame frame;
    return frame;
}

constexpr uint32_t CALIBRATE_GAINS = 0x01;
// Keeps the gains bit 0x01 and adds bit 27, so the operation's detail still shows a gains
// calibration.
constexpr uint32_t CALIBRATE_GAINS_FACTORY = 0x08000001;
constexpr uint32_t CALIBRATE_ROI = 0x02;
constexpr uint32_t CALIBRATE_SLIDERCAL = 0x04;
constexpr uint32_t CALIBRATE_SLIDERMEAS = 0x08;
constexpr uint32_t CALIBRATE_FOCUSMETRIC = 0x10;

// The colour of a word, upper-cased; NUM_PIXEL_COLOURS for any other.
ePixel ColourOf(const QString& word)
{
    // The position in this list is cast straight to ePixel, so the words must stay in the enum's
    // order.
    static const char* const WORDS[NUM_PIXEL_COLOURS] = {"RED", "GREEN1", "GREEN2", "BLUE"};
    for (int32_t colour = 0; colour < NUM_PIXEL_COLOURS; ++colour)
    {
        if (word == QLatin1String(WORDS[colour]))
            return static_cast<ePixel>(colour);
    }
    // One past the last colour, so callers must test for it before using the result as an index.
    return NUM_PIXEL_COLOURS;
}

// One set of four colour values: the getters and setters of a GAIN or OFFSET word.
struct ColourSet
{
    const char* word;
    // Both arrays are indexed by ePixel, so a row must list its functions as red, green1, green2,
    // blue. A swapped pair would compile and silently address the wrong channel.
    uint16_t (CameraManager::*get[NUM_PIXEL_COLOURS])();
    void (CameraManager::*set[NUM_PIXEL_COLOURS])(uint16_t);
};
// GET and SET both search this table, so a new row adds the word to both commands.
const ColourSet COLOUR_SETS[] = {
    {"GAIN",
     {&CameraManager::GetRedGain, &CameraManager::GetGreen1Gain, &CameraManager::GetGreen2Gain,
      &CameraManager::GetBlueGain},
     {&CameraManager::SetRedGain, &CameraManager::SetGreen1Gain, &CameraManager::SetGreen2Gain,
      &CameraManager::SetBlueGain}},
    {"OFFSET",
     {&CameraManager::GetRedOffset, &CameraManager::GetGreen1Offset, &CameraManager::GetGreen2Offset,
      &CameraManager::GetBlueOffset},
     {&CameraManager::SetRedOffset, &CameraManager::SetGreen1Offset, &CameraManager::SetGreen2Offset,
      &CameraManager::SetBlueOffset}},
    {"GAINPREVIEW",
     {&CameraManager::GetRedGainPreview, &CameraManager::GetGreen1GainPreview,
      &CameraManager::GetGreen2GainPreview, &CameraManager::GetBlueGainPreview},
     {&CameraManager::SetRedGainPreview, &CameraManager::SetGreen1GainPreview,
      &CameraManager::SetGreen2GainPreview, &CameraManager::SetBlueGainPreview}},
    {"OFFSETPREVIEW",
     {&CameraManager::GetRedOffsetPreview, &CameraManager::GetGreen1OffsetPreview,
      &CameraManager::GetGreen2OffsetPreview, &CameraManager::GetBlueOffsetPreview},
     {&CameraManager::SetRedOffsetPreview, &CameraManager::SetGreen1OffsetPreview,
      &CameraManager::SetGreen2OffsetPreview, &CameraManager::SetBlueOffsetPreview}},
    {"GAINMEASURE",
     {&CameraManager::GetRedGainMeasure, &CameraManager::GetGreen1GainMeasure,
      &CameraManager::GetGreen2GainMeasure, &CameraManager::GetBlueGainMeasure},
     {&CameraManager::SetRedGainMeasure, &CameraManager::SetGreen1GainMeasure,
      &CameraManager::SetGreen2GainMeasure, &CameraManager::SetBlueGainMeasure}},
    {"OFFSETMEASURE",
     {&CameraManager::GetRedOffsetMeasure, &CameraManager::GetGreen1OffsetMeasure,
      &CameraManager::GetGreen2OffsetMeasure, &CameraManager::GetBlueOffsetMeasure},
     {&CameraManager::SetRedOffsetMeasure, &CameraManager::SetGreen1OffsetMeasure,
      &CameraManager::SetGreen2OffsetMeasure, &CameraManager::SetBlueOffsetMeasure}},
};

// Expects an upper-cased word. The pointer refers to the static table and stays valid; null lets
// the callers' else-if chains go on to their next word.
const ColourSet* ColourSetOf(const QString& word)
{
    for (const ColourSet& set : COLOUR_SETS)
    {
        if (word == QLatin1String(set.word))
            return &set;
    }
    return nullptr;
}

// A region word or number; a number that names no region is refused.
eCameraROI NextRegion(SCP& packet)
{
    const int32_t roi = packet.NextArgIdFromList(CameraROI_Strings, NUM_CAMERA_ROIS, 1);
    // Checked before the cast, so callers only receive values within the enum's range.
    if (roi < 0 || roi >= NUM_CAMERA_ROIS)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<eCameraROI>(roi);
}

// Frames and measurements wait while an operation owns the camera.
void ThrowIfOperationRuns()
{
    // Nothing blocks here: the command is refused at once and the host has to send it again.
    if (OperatorTask::Instance()->GetOperationInProgress())
        throw STATUS_OP_IN_PROGRESS;
}

// Frame 0 of a managed frame file named by a volume and a file argument.
CameraRawFrame FrameFromFile(SCP& packet)
{
    // The volume is taken before the file name because that is their order in the command. The
    // name is validated before it is used to open anything.
    FileManager* files = FileManager::Instance();
    const FileVolume volume = files->GetVolume(packet.NextArgString());
    const QString name = packet.NextArgString();
    FileManager::ValidateFileName(name);
    CameraRawFrame frame;
    InjectManagedFrameFromFile(files->GetFile(volume, name), 0, frame);
    return frame;
}

// A frame grabbed now in the word's encoding; an empty frame encodes to nothing.
void AnswerImage(SCP& packet, int (CameraRawFrame::*encode)(QByteArray&) const)
{
    // Surplus arguments and a running operation are dealt with before the lock is taken and the
    // camera touched.
    packet.Respond(STATUS_OK, true);
    ThrowIfOperationRuns();
    CameraManager* camera = CameraManager::Instance();
    CameraRawFrame& frame = SharedFrame();
    // Covers the window query, the preparation, the grab and the encoding, so other holders of
    // cameraLock can't change the settings in between. A throw releases it too.
    QMutexLocker guard(&cameraLock);
    const QRect window = camera->GetBorders(eCameraROI_BayerCamera);
    // Either dimension being too small forces a resize. A frame sized 640 by 480 is kept for a 320
    // by 240 window but resized for one of 320 by 500.
    if (frame.m_MaxCameraWidth < window.width() || frame.m_MaxCameraHeight < window.height())
        frame.ResetMaxCameraSize(window.width(), window.height());
    camera->PrepareCameraForMeas();
    camera->GetRawFullFrame(camera->GetGrabbingExposure(), &frame, eFilterWheelOPEN);
    QByteArray out;
    // The size is tested first, so the encoder isn't called on an empty frame. An encoder result
    // of 0 counts as a failed capture as well.
    if (frame.m_Width == 0 || frame.m_Height == 0 || (frame.*encode)(out) == 0)
        throw STATUS_CAMERA_BAD_CAPTURE_ERROR;
    packet.SetBinary(out);
}

void StartCalibration(SCP& packet, uint32_t detail)
{
    // Surplus arguments are refused before anything starts.
    packet.Respond(STATUS_OP_PENDING, true);
    // The detail word tells the operator task which calibration to run. The handler returns
    // without waiting for it, and CAMERA DONE? collects the outcome.
    OperatorTask::Instance()->OpStart(OP_CAMERA_CALIBRATE, detail);
    packet.AppendArgInt(100);
    packet.AppendArgInt(30000);
}
} // namespace

void RegisterCameraCommands()
{
    CommandTable::Add(17, {"CAMERA", "CALIBRATE", CmdHandler_CameraCalibrate, eAccessFactory, false});
    CommandTable::Add(18, {"CAMERA", "DONE?", CmdHandler_CameraDone, eAccessFactory, true});
    CommandTable::Add(19, {"CAMERA", "GET", CmdHandler_CameraGet, eAccessFactory, false});
    CommandTable::Add(20, {"CAMERA", "MEASURE", CmdHandler_CameraMeasure, eAccessFactory, false});
    CommandTable::Add(21, {"CAMERA", "SET", CmdHandler_CameraSet, eAccessFactory, false});
}

SCP CmdHandler_CameraGet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    CameraManager* camera = CameraManager::Instance();
    if (what == QLatin1String("REGISTER"))
    {
        const uint8_t reg = static_cast<uint8_t>(packet.NextArgInt());
        packet.Respond(STATUS_OK, true);
        uint16_t value = 0;
        // A negative result means the read failed, and value must not be reported then.
        if (camera->GetSensorRegister(reg, &value) < 0)
            throw STATUS_CAMERA_SETUP_ERROR;
        packet.AppendArgInt(value);
    }
    else if (what == QLatin1String("BORDERS"))
    {
        const eCameraROI roi = NextRegion(packet);
        packet.Respond(STATUS_OK, true);
        const QRect r = camera->GetBorders(roi);
        packet.AppendArgInt(r.left());
        packet.AppendArgInt(r.top());
        // QRect::right() is left + width - 1, so the 1 is added back: left 10 and width 100 give
        // right 109, and 109 - 10 + 1 = 100. The height works the same way.
        packet.AppendArgInt(r.right() - r.left() + 1);
        packet.AppendArgInt(r.bottom() - r.top() + 1);
    }
    else if (what == QLatin1String("BINSKIP"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgInt(camera->GetBinSkip());
    }
    else if (what == QLatin1String("EXPOSURE"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(camera->GetGrabbingExposure(), 4);
    }
    else if (what == QLatin1String("PREVIEWEXPOSURE"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(camera->GetPreviewExposure(), 4);
    }
    else if (what == QLatin1String("TRIGGER"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgUint32(camera->GetTriggerTime_us());
    }
    else if (const ColourSet* set = ColourSetOf(what))
    {
        const ePixel colour = ColourOf(packet.NextArgString().toUpper());
        packet.Respond(STATUS_OK, true);
        // Keeps NUM_PIXEL_COLOURS from indexing past the end of get. An unknown colour is answered
        // OK with no value after it.
        if (colour != NUM_PIXEL_COLOURS)
            packet.AppendArgInt((camera->*set->get[colour])());
    }
    else if (what == QLatin1String("RAWIMAGE"))
        AnswerImage(packet, &CameraRawFrame::GetFrameImageData);
    else if (what == QLatin1String("COLORIMAGE"))
        AnswerImage(packet, &CameraRawFrame::GetOutputFormatColorImage);
    else if (what == QLatin1String("BMP"))
        AnswerImage(packet, &CameraRawFrame::GetOutputBitmap);
    else if (what == QLatin1String("PIXELSPERMM"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(camera->GetPixelsPer_mm(), 4);
    }
    else if (what == QLatin1String("FOCUSMETRIC"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(camera->GetFocusMetric(), 4);
    }
    else
        throw STATUS_BAD_CMD;
    return packet;
}

// The branches share one order: read the arguments, refuse surplus ones, check that the camera is
// free, then change it. A command that fails early therefore leaves the settings as they were.
// TRIGGER and FOCUSMETRIC leave out the check for a free camera.
SCP CmdHandler_CameraSet(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    CameraManager* camera = CameraManager::Instance();
    // Held from the check of the operations to the end of the change.
    QMutexLocker lock(&cameraLock);
    if (what == QLatin1String("REGISTER"))
    {
        const uint8_t reg = static_cast<uint8_t>(packet.NextArgInt());
        const uint16_t value = static_cast<uint16_t>(packet.NextArgInt());
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        if (camera->SetSensorRegister(reg, value) < 0)
            throw STATUS_CAMERA_SETUP_ERROR;
    }
    else if (what == QLatin1String("BORDERS"))
    {
        // A leading number means the region was omitted, and the raw camera window is meant: "0 0
        // 640 480" sets that window. A region must therefore be given by word here, since a number
        // would be read as the left edge.
        const eCameraROI roi = packet.NextArgIsNum() ? eCameraROI_BayerCamera : NextRegion(packet);
        const int32_t left = packet.NextArgInt();
        const int32_t top = packet.NextArgInt();
        const int32_t width = packet.NextArgInt();
        const int32_t height = packet.NextArgInt();
        // Optional, 0 when absent. Only the raw camera window uses it; for other regions it is
        // read and dropped.
        const int32_t factor = packet.NextArgInt(0);
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        if (roi != eCameraROI_BayerCamera)
        {
            camera->SetBorders(roi, QRect(left, top, width, height));
            // For these three regions the factory values are recalculated, after SetBorders so
            // that the recalculation can see the new region.
            if (roi == eCameraROI_GrayscaleFOVSS_Left || roi == eCameraROI_GrayscaleFOVSS_Right ||
                roi == eCameraROI_GrayscaleViewingWindow)
                FactoryDataManager::Instance()->RecalculateAllCrudValues();
        }
        else
            camera->SetRawImageBorders(static_cast<int16_t>(left), static_cast<int16_t>(top),
                                       static_cast<int16_t>(width), static_cast<int16_t>(height),
                                       static_cast<uint8_t>(factor));
    }
    else if (what == QLatin1String("BINSKIP"))
    {
        const uint8_t factor = static_cast<uint8_t>(packet.NextArgInt());
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        camera->SetBinSkip(factor);
    }
    else if (what == QLatin1String("EXPOSURE"))
    {
        const double seconds = packet.NextArgDouble();
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        camera->SetGrabbingExposure(seconds);
        // Read back from the manager instead of echoing the argument, so the host sees the
        // exposure actually in force.
        packet.AppendArgDouble(camera->GetGrabbingExposure(), 4);
    }
    else if (what == QLatin1String("PREVIEWEXPOSURE"))
    {
        const double seconds = packet.NextArgDouble();
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        camera->SetPreviewExposure(seconds);
        packet.AppendArgDouble(camera->GetPreviewExposure(), 4);
    }
    else if (what == QLatin1String("TRIGGER"))
    {
        const int32_t us = packet.NextArgInt();
        packet.Respond(STATUS_OK, true);
        camera->SetTriggerTime_us(static_cast<uint32_t>(us));
    }
    else if (const ColourSet* set = ColourSetOf(what))
    {
        const ePixel colour = ColourOf(packet.NextArgString().toUpper());
        const uint16_t value = static_cast<uint16_t>(packet.NextArgInt());
        // NUM_PIXEL_COLOURS is no valid index into set, so it has to be refused before the call
        // below.
        if (colour == NUM_PIXEL_COLOURS)
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        (camera->*set->set[colour])(value);
    }
    else if (what == QLatin1String("PIXELSPERMM"))
    {
        // The test below would let NaN through, because NaN <= 0.0 is false, so this depends on
        // the finite reader.
        const double value = packet.NextArgFiniteDouble();
        // The aperture geometry divides by it.
        if (value <= 0.0)
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        OperatorTask::ThrowIfCameraInUse();
        camera->SetPixelsPer_mm(value);
    }
    else if (what == QLatin1String("FOCUSMETRIC"))
    {
        const double value = packet.NextArgFiniteDouble();
        packet.Respond(STATUS_OK, true);
        camera->SetFocusMetric(value);
    }
    else
        throw STATUS_BAD_CMD_ARG;
    return packet;
}

// Without further arguments a calibration runs as an operation on the live camera. ROI, SLIDERCAL,
// SLIDERMEAS and FOCUSMETRIC also accept a volume and a file, and then calibrate from that stored
// frame before replying. GAINS has no file form and is handled ahead of the table.
SCP CmdHandler_CameraCalibrate(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    if (what == QLatin1String("GAINS"))
    {
        // The count is tested first, so the optional word is only read when there is one.
        const bool factory =
            packet.NumArgsRemaining() > 0 && packet.NextArgString().toUpper() == QLatin1String("FACTORY");
        StartCalibration(packet, factory ? CALIBRATE_GAINS_FACTORY : CALIBRATE_GAINS);
        return packet;
    }
    struct Word
    {
        const char* word;
        // Used by the operation form; fromFrame below serves the file form. A row needs both, and
        // they must mean the same calibration.
        uint32_t detail;
        void (CameraManager::*fromFrame)(const CameraRawFrame&);
    };
    static const Word WORDS[] = {
        {"ROI", CALIBRATE_ROI, &CameraManager::CalibrateROI},
        {"SLIDERCAL", CALIBRATE_SLIDERCAL, &CameraManager::CalibrateSliderCal},
        {"SLIDERMEAS", CALIBRATE_SLIDERMEAS, &CameraManager::CalibrateSliderMeas},
        {"FOCUSMETRIC", CALIBRATE_FOCUSMETRIC, &CameraManager::CalibrateFocusMetric},
    };
    for (const Word& word : WORDS)
    {
        if (what != QLatin1String(word.word))
            continue;
        if (packet.NumArgsRemaining() == 0)
        {
            StartCalibration(packet, word.detail);
            return packet;
        }
        // The command row asks for factory access, but the file form needs developer access. The
        // status passed here makes a refusal look like a bad argument.
        Access::VerifyAccess(eAccessDeveloper, STATUS_BAD_CMD_ARG);
        // Held from the check of the operations to the end of the change: the
        // region calibration stores the regions and the scale that the
        // operations' results are made from.
        QMutexLocker lock(&cameraLock);
        if (word.detail == CALIBRATE_ROI)
            OperatorTask::ThrowIfCameraInUse();
        const CameraRawFrame frame = FrameFromFile(packet);
        // Placed after the file arguments are consumed and before the calibration, so a surplus
        // argument stops the command while the stored values are still untouched.
        packet.Respond(STATUS_OK, true);
        (CameraManager::Instance()->*word.fromFrame)(frame);
        return packet;
    }
    throw STATUS_BAD_CMD_ARG;
}

SCP CmdHandler_CameraDone(SCP packet)
{
    // Checked before the completion is taken, so a malformed poll loses nothing.
    packet.Respond(STATUS_OP_NONE_YET, true);
    // Replaces the provisional status with the operation's own. The arguments have already been
    // checked, hence false.
    packet.Respond(OperatorTask::Instance()->GetTrigger(OP_CAMERA_CALIBRATE), false);
    return packet;
}

SCP CmdHandler_CameraMeasure(SCP packet)
{
    const QString what = packet.NextArgString().toUpper();
    const bool focus = what == QLatin1String("FOCUSMETRIC");
    if (!focus && what != QLatin1String("FOCUSDELTA"))
        throw STATUS_BAD_CMD_ARG;
    // Counted before anything is consumed: FrameFromFile needs exactly a volume and a file, so one
    // argument or three is a format error.
    const int32_t remaining = packet.NumArgsRemaining();
    if (remaining != 0 && remaining != 2)
        throw STATUS_BAD_CMD_FORMAT;
    ThrowIfOperationRuns();
    CameraManager* camera = CameraManager::Instance();
    double metric = 0.0;
    if (remaining == 2)
        metric = camera->MeasFocusMetric(FrameFromFile(packet));
    else
        metric = camera->MeasFocusMetric();
    packet.Respond(STATUS_OK, true);
    // FOCUSDELTA gives the distance from the stored metric without its sign: 0.70 measured against
    // 0.75 stored gives 0.05. The stored metric isn't changed by either word.
    packet.AppendArgDouble(focus ? metric : std::fabs(metric - camera->GetFocusMetric()), 4);
    return packet;
}
