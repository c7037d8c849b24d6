/*
 * Starts measurements and recalculations, reports their progress and answers their results. RUN,
 * RECALCULATE and INJECTEDRUN build a process mask and pass it to Trigger, which also remembers
 * the object it started. DONE? and GET ask that same object, so a host starts, polls until done,
 * then reads. GET refuses until the status is STATUS_OK and enough positions are filled, while
 * EXTRACT reads the shared cube directly. Large binary answers are built in buffers at file scope
 * that outlive the call.
 */
#include "CmdHandler_Meas.h"

#include "CommandTable.h"
#include "base/FileManager.h"
#include "base/ParamManager.h"
#include "base/StringTables.h"
#include "image/ImageFiles.h"
#include "image/LAB_Image.h"
#include "measure/GlossManager.h"
#include "measure/ImageCubeHandler.h"
#include "measure/MeasRecalculate.h"
#include "measure/Measure.h"
#include "measure/ProcessMask.h"

#include <atomic>

namespace
{
// The object Trigger last started, null before the first. Being atomic, it gives a reader in
// another thread either the old or the new pointer.
std::atomic<Measure*> g_measureWith{nullptr};
// Kept between calls, so it still holds the last answer when the next one is built.
QByteArray g_bigMeasBuffer;
LAB_Image g_LABImage;

// Kept from the first use; built then, since its size comes from the parameters.
CalibrateReflectanceImage& ReflFrame()
{
    static CalibrateReflectanceImage g_ReflFrame;
    return g_ReflFrame;
}

// The selectors of MEAS GET. NextArgIdFromList yields them from MeasOptions, so the numbers here
// must agree with that table.
enum eMeasOption : int32_t
{
    eMeasOptionNumberOfFrames = 0,
    eMeasOptionRawImage = 1,
    eMeasOptionFrameData = 2,
    eMeasOptionRawFrame = 3,
    eMeasOptionExposure = 4,
    eMeasOptionRefls = 5,
    eMeasOptionDCE = 6,
    eMeasOptionSimple = 7,
    eMeasOptionSmart = 8,
    eMeasOptionMode = 9,
    eMeasOptionSlider = 10,
    eMeasOptionWavelengths = 11,
    eMeasOptionTrigger = 12,
    eMeasOptionTemp = 13,
    eMeasOptionAperture = 14,
    eMeasOptionPixelMask = 15,
    eMeasOptionGloss = 16,
    eMeasOptionLabImage = 17,
};

// Curves need a few positions to interpolate between.
constexpr int32_t MIN_RESULT_POSITIONS = 4;

// A position that has packets in the cube: 400 to 700 nm and BIAS.
eFilterWheel NextPosition(SCP& packet)
{
    // The id indexes the cube's packet arrays without another test, so whatever lies outside them
    // is stopped here.
    const int32_t id = packet.NextArgIdFromList(FilterWheelStrings, NUM_FILTERWHEELSTRINGS, 0);
    if (id < 0 || id >= ImageCubeMeasurement::NUM_CUBE_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
    return static_cast<eFilterWheel>(id);
}

// One frame of a position by the frame index rule: its unlit frames first, then its lit ones.
struct FrameRef
{
    // Points into the cube and owns nothing; it is valid only as long as the cube is.
    const ZEL_Wavelength_Packet* packet;
    // Counted within this packet, not over both.
    int32_t index;
};

// With 2 unlit and 5 lit frames, index 1 is the second unlit frame, 2 the first lit one, 6 the
// last lit one, and 7 is refused.
FrameRef FrameAt(const ImageCubeMeasurement& cube, eFilterWheel position, int32_t index)
{
    const ZEL_Wavelength_Packet& unlit = cube.m_LampOffImages[position];
    const ZEL_Wavelength_Packet& lit = cube.m_MeasImages[position];
    const int32_t u = unlit.m_NumRawFrameImages;
    if (index < 0 || index >= u + lit.m_NumRawFrameImages)
        throw STATUS_BAD_CMD_ARG;
    return index < u ? FrameRef{&unlit, index} : FrameRef{&lit, index - u};
}

// Lit and unlit frames together, which is also the limit FrameAt sets for its index.
int32_t NumberOfFrames(const ImageCubeMeasurement& cube, eFilterWheel position)
{
    return cube.m_MeasImages[position].m_NumRawFrameImages +
           cube.m_LampOffImages[position].m_NumRawFrameImages;
}

// All frames for a negative index, else the one frame of the index rule.
void RawFrameData(const ImageCubeMeasurement& cube, eFilterWheel position, int32_t index, QByteArray& out)
{
    if (index < 0)
    {
        cube.GetManagedOutputRawData(position, -1, out);
        return;
    }
    const FrameRef frame = FrameAt(cube, position, index);
    // The packet takes a bit mask of frames, not an index: frame 3 becomes 8. The index is the one
    // within the packet, since the unlit frames have been subtracted.
    frame.packet->GetManagedOutputRawData(static_cast<int32_t>(1u << frame.index), out);
}

QString ModeWord(eMeasurementMode mode)
{
    return GetStringFromList(mode, MeasurementModes, NUM_MEASUREMENTMODES);
}

void AppendCurve(SCP& packet, const DoubleVector& values)
{
    packet.AppendArgDoubleVector(values, 4);
}

// The curves of the results; anything but a clean or a warned result is refused.
STATUS_T ResultCurves(ImageCubeHandler* handler, QVector<Refls>* curves, bool simpleMode)
{
    STATUS_T status = handler->GetImageCubeRefls(curves, false);
    // Simple mode disregards movement, so a warning and an error both become STATUS_OK. In other
    // modes a warning is returned for the caller to put into its answer, and a movement error is
    // thrown below.
    if (simpleMode && (status == STATUS_MOVEMENT_WARNING || status == STATUS_MOVEMENT_ERROR))
        status = STATUS_OK;
    if (status != STATUS_OK && status != STATUS_MOVEMENT_WARNING)
        throw status;
    return status;
}
} // namespace

void RegisterMeasCommands()
{
    CommandTable::Add(134, {"MEAS", "DONE?", CmdHandler_MeasDone, eAccessUser, true});
    CommandTable::Add(135, {"MEAS", "EXTRACT", CmdHandler_MeasExtract, eAccessFactory, false});
    CommandTable::Add(136, {"MEAS", "GET", CmdHandler_MeasGet, eAccessUser, false});
    CommandTable::Add(137, {"MEAS", "INJECT", CmdHandler_MeasInject, eAccessDeveloper, false});
    CommandTable::Add(138, {"MEAS", "INJECTEDCLEAR", CmdHandler_MeasInjectedClear, eAccessDeveloper, false});
    CommandTable::Add(139, {"MEAS", "INJECTEDRUN", CmdHandler_MeasInjectedRun, eAccessDeveloper, false});
    CommandTable::Add(140, {"MEAS", "RECALCULATE", CmdHandler_MeasRecalculate, eAccessUser, false});
    CommandTable::Add(141, {"MEAS", "RUN", CmdHandler_MeasRun, eAccessUser, false});
    // Shares the handler of RUN, so a measurement can be started without the verb RUN.
    CommandTable::Add(142, {"MEAS", "*", CmdHandler_MeasRun, eAccessUser, false});
    CommandTable::Add(143, {"MEAS", "SET", CmdHandler_MeasSet, eAccessUser, false});
}

// Turns a mode word into its mask bit. Auto gives 0 and so adds nothing to the caller's mask. The
// comparison is case-sensitive, so callers pass the word in upper case, and a caller that offers
// fewer than the four modes must filter the word itself.
uint32_t GetMeasModeMask(const QString& mode)
{
    if (mode == QLatin1String(MeasurementModes[eMeasurementModeAuto].item))
        return 0;
    if (mode == QLatin1String(MeasurementModes[eMeasurementModeSimple].item))
        return ProcessMask::MODE_SIMPLE;
    if (mode == QLatin1String(MeasurementModes[eMeasurementModeSmart].item))
        return ProcessMask::MODE_SMART;
    if (mode == QLatin1String(MeasurementModes[eMeasurementModeDCE].item))
        return ProcessMask::MODE_DCE;
    throw STATUS_BAD_CMD_ARG;
}

// Starts the object, then makes it the one DONE? and GET ask. The pointer is stored last so that a
// refused start, which throws, leaves the earlier object and its results in place.
void Trigger(Measure* object, uint32_t mask)
{
    object->Trigger(eTriggerCommand, mask);
    g_measureWith.store(object);
}

// Falls back to the Measure instance until the first Trigger, so DONE? and GET have an object to
// ask even if no command has started one.
Measure* GetMeasureObjectUsed()
{
    Measure* object = g_measureWith.load();
    return object != nullptr ? object : Measure::Instance();
}

// Takes the words in two orders: FORCE and an optional mode, or a mode and an optional FORCE.
// After a leading FORCE, GetMeasModeMask alone judges the mode; a leading mode must be AUTO or
// SIMPLE.
SCP CmdHandler_MeasRun(SCP packet)
{
    const QString word = packet.NextArgString(QStringLiteral("AUTO")).toUpper();
    // The parameter gives the starting mask. The command only adds bits to it, so it cannot turn
    // off what the parameter has set.
    uint32_t mask =
        static_cast<uint32_t>(ParamManager::Instance()->GetInt(QLatin1String(ProcessMask::PARAM_MEAS)));
    QString mode;
    if (word == QLatin1String("FORCE"))
    {
        mask |= ProcessMask::FORCE;
        mode = packet.NextArgString(QStringLiteral("AUTO")).toUpper();
    }
    else
    {
        mode = word;
        if (mode != QLatin1String("AUTO") && mode != QLatin1String("SIMPLE"))
            throw STATUS_BAD_CMD_ARG;
        if (packet.NumArgsRemaining() > 0 && packet.NextArgString().toUpper() == QLatin1String("FORCE"))
            mask |= ProcessMask::FORCE;
    }
    mask |= GetMeasModeMask(mode);
    // Refused before anything starts, not after.
    packet.RefuseLeftovers();
    Trigger(Measure::Instance(), mask);
    // Says only that the run was started; its outcome comes from DONE?.
    packet.Respond(STATUS_OP_PENDING, true);
    packet.AppendArgInt(1000);
    packet.AppendArgInt(20000);
    return packet;
}

SCP CmdHandler_MeasDone(SCP packet)
{
    // Refused before the final status is taken, which hands it out once.
    packet.RefuseLeftovers();
    // The object last started is asked, so one command serves measurements and recalculations
    // alike.
    packet.Respond(GetMeasureObjectUsed()->GetProgress(), true);
    return packet;
}

SCP CmdHandler_MeasSet(SCP packet)
{
    const int32_t option = packet.NextArgIdFromList(MeasOptions, NUM_MEASOPTIONS, 0);
    if (option != eMeasOptionPixelMask)
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    return packet;
}

// The checks go from the general to the particular: option, status, kind of operation, filled
// positions. Only then does the chosen option read its own arguments, so a host with a wrong
// position still learns first that there are no results.
SCP CmdHandler_MeasGet(SCP packet)
{
    const int32_t option = packet.NextArgIdFromList(MeasOptions, NUM_MEASOPTIONS, 0);
    if (option < 0 || option >= NUM_MEASOPTIONS)
        throw STATUS_BAD_CMD_ARG;
    Measure* object = GetMeasureObjectUsed();
    const STATUS_T status = object->GetStatus();
    if (status != STATUS_OK)
        throw status;
    if (!object->WasMeasurementMeasurement())
        throw STATUS_OP_NONE_YET;
    const CalcDataSet results = object->GetResults();
    // Results may name the handler that holds their cube; if they do not, the shared one is used.
    ImageCubeHandler* handler =
        results.m_pImageCubeHandler != nullptr ? results.m_pImageCubeHandler : ImageCubeHandler::Instance();
    const ImageCubeMeasurement& cube = handler->m_ImageCubeMeas;
    // Another operation may have cleared the shared cube since.
    int32_t positions = 0;
    // Counts the positions up to 700 nm that hold data: three end in STATUS_OP_NONE_YET, four go
    // on.
    for (int32_t p = 0; p <= eFilterWheel700; ++p)
        positions += cube.m_MeasImages[p].IsWavelengthInUse() ? 1 : 0;
    if (positions < MIN_RESULT_POSITIONS)
        throw STATUS_OP_NONE_YET;
    // Comes from the results, not from the command. It decides below how movement is treated and
    // whether the DCE and smart options may answer.
    const eMeasurementMode actual = results.m_MeasConfig.m_eMeasModeActual;

    switch (option)
    {
    case eMeasOptionNumberOfFrames:
    {
        const eFilterWheel position = NextPosition(packet);
        packet.Respond(STATUS_OK, true);
        packet.AppendArgInt(NumberOfFrames(cube, position));
        break;
    }
    case eMeasOptionRawImage:
    case eMeasOptionFrameData:
    {
        const eFilterWheel position = NextPosition(packet);
        const int32_t index = packet.NextArgInt(0);
        const FrameRef frame = FrameAt(cube, position, index);
        packet.Respond(STATUS_OK, true);
        if (option == eMeasOptionFrameData)
        {
            packet.AppendArgString(frame.packet->PrintFrameData(frame.index));
        }
        else
        {
            QByteArray bytes;
            // Uses the index within the packet, as FrameAt returned it, not the one the host sent.
            frame.packet->m_pCameraImages[frame.index].GetFrameImageData(bytes);
            packet.SetBinary(bytes);
        }
        break;
    }
    case eMeasOptionRawFrame:
    {
        const eFilterWheel position = NextPosition(packet);
        // A missing index is -1 and asks for all frames, unlike the raw image and frame data
        // options, where it means frame 0.
        const int32_t index = packet.NextArgInt(-1);
        RawFrameData(cube, position, index, g_bigMeasBuffer);
        packet.Respond(STATUS_OK, true);
        packet.SetBinary(g_bigMeasBuffer);
        break;
    }
    case eMeasOptionExposure:
    {
        const eFilterWheel position = NextPosition(packet);
        const int32_t index = packet.NextArgInt(0);
        // Here the index counts lit frames only. With 2 unlit frames, exposure 0 belongs to the
        // frame that the raw image option calls 2.
        const ZEL_Wavelength_Packet& lit = cube.m_MeasImages[position];
        if (index < 0 || index >= lit.m_NumRawFrameImages)
            throw STATUS_BAD_CMD_ARG;
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(lit.m_pCameraImages[index].m_IntegrationTime, 4);
        break;
    }
    case eMeasOptionRefls:
    {
        packet.Respond(STATUS_OK, true);
        QVector<Refls> curves;
        const STATUS_T curveStatus = ResultCurves(handler, &curves, actual == eMeasurementModeSimple);
        // The status is known only once the curves are fetched. This second call puts it in place
        // of STATUS_OK, so a movement warning reaches the host together with the curves.
        packet.Respond(curveStatus, true);
        for (const Refls& curve : curves)
        {
            packet.AppendArgString(QStringLiteral("\n  ") + ModeWord(actual));
            AppendCurve(packet, curve.m_Refls);
        }
        break;
    }
    case eMeasOptionDCE:
    {
        // Without a selector all curves are answered, COUNT gives their number, and anything else
        // must be the index of one curve.
        const QString selector = packet.NumArgsRemaining() > 0 ? packet.NextArgString().toUpper() : QString();
        packet.Respond(STATUS_OK, true);
        QVector<Refls> curves;
        const STATUS_T curveStatus = ResultCurves(handler, &curves, false);
        // Tested after the curves are fetched, so a bad result status is reported ahead of the
        // wrong mode.
        if (actual != eMeasurementModeDCE)
            throw STATUS_OP_WRONG_MODE;
        packet.Respond(curveStatus, true);
        if (selector.isEmpty())
        {
            for (const Refls& curve : curves)
            {
                // Several curves each start on a new line; a single one goes out as bare numbers.
                if (curves.size() > 1)
                    packet.AppendArgString(QStringLiteral("\n  "));
                AppendCurve(packet, curve.m_Refls);
            }
        }
        else if (selector == QLatin1String("COUNT"))
        {
            packet.AppendArgInt(curves.size());
        }
        else
        {
            int32_t n = 0;
            // Lower-cased again because the selector was upper-cased to compare it with COUNT.
            // With 3 curves 0 to 2 pass; with none, every number is refused.
            if (!SCP::ParseIntPrefixed(selector.toLower(), &n) || n < 0 || n >= curves.size())
                throw STATUS_BAD_CMD_ARG;
            AppendCurve(packet, curves.at(n).m_Refls);
        }
        break;
    }
    case eMeasOptionSimple:
        packet.Respond(STATUS_OK, true);
        // Asks the handler for the spot curve whatever mode was run, so there is no mode test
        // here.
        AppendCurve(packet, handler->GetImageCubeSimpleSpotRefls(false).m_Refls);
        break;
    case eMeasOptionSmart:
    {
        packet.Respond(STATUS_OK, true);
        // Tested before the curves are fetched, the reverse of the DCE option: the wrong mode is
        // reported even if the result has a bad status as well.
        if (actual != eMeasurementModeSmart)
            throw STATUS_OP_WRONG_MODE;
        QVector<Refls> curves;
        const STATUS_T curveStatus = ResultCurves(handler, &curves, false);
        packet.Respond(curveStatus, true);
        // first() must not be called on an empty list; without curves the answer carries the
        // status alone.
        if (!curves.isEmpty())
            AppendCurve(packet, curves.first().m_Refls);
        break;
    }
    case eMeasOptionMode:
        packet.Respond(STATUS_OK, true);
        packet.AppendArgString(ModeWord(actual));
        break;
    case eMeasOptionSlider:
        packet.Respond(STATUS_OK, true);
        packet.AppendArgStringFromList(results.m_MeasConfig.m_eSliderPosition, SliderPositions,
                                       NUM_SLIDERPOSITIONS);
        break;
    case eMeasOptionWavelengths:
    {
        packet.Respond(STATUS_OK, true);
        QVector<Refls> curves;
        handler->GetImageCubeRefls(&curves, false);
        // The first curve's wavelengths are answered; without curves the answer stays empty.
        if (!curves.isEmpty())
            AppendCurve(packet, curves.first().m_Wavelengths);
        break;
    }
    case eMeasOptionTrigger:
        packet.Respond(STATUS_OK, true);
        packet.AppendArgString(results.m_MeasConfig.m_TriggerName);
        break;
    case eMeasOptionTemp:
        packet.Respond(STATUS_OK, true);
        packet.AppendArgDouble(results.m_MeasVitals.m_InstrumentTemperature, 2);
        break;
    case eMeasOptionAperture:
    case eMeasOptionPixelMask:
    {
        packet.Respond(STATUS_OK, true);
        // The cube may have no aperture, and both options dereference it, one for its name, the
        // other for the mask computed from its diameter and coordinates.
        if (cube.m_pAperture == nullptr)
            throw STATUS_BOOM_NULL_PTR;
        const Aperture& aperture = *cube.m_pAperture;
        if (option == eMeasOptionAperture)
            packet.AppendArgString(aperture.GetApertureInfo().GetApertureName());
        else
            packet.SetBinary(Aperture::CalculateROI_BayerMask(
                Aperture::CalculateBayerROI(aperture.GetDiameter(), aperture.GetCoordinates())));
        break;
    }
    case eMeasOptionGloss:
        packet.Respond(STATUS_OK, true);
        // The cube keeps counts, not a finished gloss value, so the value is computed for each
        // request.
        packet.AppendArgDouble(
            GlossManager::Instance()->CalculateCalibratedGlossFromCounts(cube.m_GlossCounts), 4);
        break;
    case eMeasOptionLabImage:
        packet.Respond(STATUS_OK, true);
        handler->ConvertCubeToLab_Image(g_LABImage);
        // An empty image writes nothing: no earlier answer goes out again.
        g_bigMeasBuffer.clear();
        g_LABImage.GetManagedFrames(g_bigMeasBuffer);
        packet.SetBinary(g_bigMeasBuffer);
        break;
    default:
        throw STATUS_BAD_CMD_ARG;
    }
    return packet;
}

// Reads the shared cube without GET's tests of status and filled positions, and whatever object
// was started last. The position is parsed before the option is examined, so NORMALMAP needs a
// valid one too, although it does not use it.
SCP CmdHandler_MeasExtract(SCP packet)
{
    const QString option = packet.NextArgString().toUpper();
    const eFilterWheel position = NextPosition(packet);
    const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    if (option == QLatin1String("NUMBEROFFRAMES"))
    {
        packet.Respond(STATUS_OK, true);
        packet.AppendArgInt(NumberOfFrames(cube, position));
    }
    else if (option == QLatin1String("RAWFRAME"))
    {
        const int32_t index = packet.NextArgInt(-1);
        RawFrameData(cube, position, index, g_bigMeasBuffer);
        packet.Respond(STATUS_OK, true);
        packet.SetBinary(g_bigMeasBuffer);
    }
    else if (option == QLatin1String("REFLFRAME"))
    {
        packet.Respond(STATUS_OK, true);
        const CompChainImage& image = cube.m_MeasImages[position].m_pCompChainImage[0];
        // Widened before multiplying, so that a large image cannot wrap to a small count and pass
        // the test below: 65536 by 65536 would be 0 in 32 bits.
        const uint64_t pixels = static_cast<uint64_t>(image.m_Width) * image.m_Height;
        CalibrateReflectanceImage& g_ReflFrame = ReflFrame();
        // The frame is kept from its first use with a fixed capacity, so an image that does not
        // fit is refused before the frame's size fields are changed.
        if (pixels > static_cast<uint64_t>(g_ReflFrame.GetMaxDataSize()))
            throw STATUS_BAD_CAMERA_FRAME;
        g_ReflFrame.m_Width = image.m_Width;
        g_ReflFrame.m_Height = image.m_Height;
        g_ReflFrame.m_WaveLength = image.m_WaveLength;
        const double* data = image.GetImageData();
        for (uint64_t i = 0; i < pixels; ++i)
            g_ReflFrame.SetImageData(static_cast<uint32_t>(i), data[i]);
        QByteArray frame;
        g_ReflFrame.GetFrame(frame);
        QByteArray bytes;
        const uint32_t one = 1;
        // The binary answer begins with the 32-bit value 1 in the machine's own byte order,
        // followed by the frame.
        bytes.append(reinterpret_cast<const char*>(&one), sizeof(one));
        bytes.append(frame);
        packet.SetBinary(bytes);
    }
    else if (option == QLatin1String("NORMALMAP"))
    {
        packet.Respond(STATUS_OK, true);
        QByteArray bytes;
        ConvertNormalMapImagesToManagedFrameImages(cube.m_NormalMapImages, bytes);
        packet.SetBinary(bytes);
    }
    else
    {
        throw STATUS_BAD_CMD_ARG;
    }
    return packet;
}

// Writes the shared cube to a file in one of two forms. The file name is upper-cased here, while
// INJECT passes its name on as received.
SCP CmndHandler_MeasExport(SCP packet)
{
    const QString kind = packet.NextArgString().toUpper();
    FileManager* files = FileManager::Instance();
    const FileVolume volume = files->GetVolume(packet.NextArgString());
    const QString path = files->GetFilePath(volume, packet.NextArgString().toUpper());
    const ImageCubeMeasurement& cube = ImageCubeHandler::Instance()->m_ImageCubeMeas;
    if (kind == QLatin1String("RAW"))
        cube.SaveRawCubeToFile(path);
    else if (kind == QLatin1String("REFL"))
        cube.SaveCompCubeToFile(path);
    else
        throw STATUS_BAD_CMD_ARG;
    packet.Respond(STATUS_OK, true);
    return packet;
}

namespace
{
// Common answer of RECALCULATE and INJECTEDRUN, which both leave work running that the host
// follows with DONE?.
SCP RecalculationPending(SCP& packet)
{
    packet.Respond(STATUS_OP_PENDING, true);
    packet.AppendArgInt(1000);
    packet.AppendArgInt(30000);
    return packet;
}
} // namespace

SCP CmdHandler_MeasRecalculate(SCP packet)
{
    const QString mode = packet.NextArgString(QStringLiteral("AUTO")).toUpper();
    if (mode != QLatin1String("AUTO") && mode != QLatin1String("SIMPLE"))
        throw STATUS_BAD_CMD_ARG;
    packet.RefuseLeftovers();
    // Starts from RECALCULATE and the mode bit alone; the parameter that MEAS RUN builds on is not
    // read. From here on DONE? and GET ask the recalculation object.
    Trigger(MeasRecalculate::Instance(), ProcessMask::RECALCULATE | GetMeasModeMask(mode));
    return RecalculationPending(packet);
}

SCP CmdHandler_MeasInject(SCP packet)
{
    const FileVolume volume = FileManager::Instance()->GetVolume(packet.NextArgString());
    const QString fileName = packet.NextArgString();
    packet.RefuseLeftovers();
    // The cube is shared: not while a run works on it.
    Measure::RefuseWhileCubeBusy();
    // Only brings the file in; processing it takes a separate INJECTEDRUN.
    MeasRecalculate::InjectFile(volume, fileName);
    packet.Respond(STATUS_OK, true);
    return packet;
}

SCP CmdHandler_MeasInjectedRun(SCP packet)
{
    // The argument is the mask itself, as a number. The casts to and from int32_t keep all 32
    // bits, so -1 sets every bit.
    const uint32_t mask =
        static_cast<uint32_t>(packet.NextArgInt(static_cast<int32_t>(ProcessMask::INJECTED_RUN_DEFAULT)));
    packet.RefuseLeftovers();
    // REEXECUTE is added to whatever mask the host gave, so it cannot be left out.
    Trigger(MeasRecalculate::Instance(), mask | ProcessMask::REEXECUTE);
    return RecalculationPending(packet);
}

SCP CmdHandler_MeasInjectedClear(SCP packet)
{
    packet.RefuseLeftovers();
    // Must come before the clearing, which would otherwise take the cube away from a run working
    // on it.
    Measure::RefuseWhileCubeBusy();
    ImageCubeHandler::Instance()->ClearCubeMeas();
    packet.Respond(STATUS_OK, true);
    return packet;
}
