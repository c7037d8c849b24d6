/*
 * Moves a measurement's image cube between memory and frame files, and keeps the pixel lists the
 * pipeline asks for. The savers first count the frames they will write, then pass packet after
 * packet to a writer that puts the count at the head of the file and renames it into place at the
 * end. The loaders share one loop that decodes each frame into a reused frame object and lets a
 * small function file its contents by wavelength, lamp state or frame number. The pixel lists are
 * independent of the packets: they hold what the last UpdateROIs or UpdateAperture gave them.
 */
#include "ImageCubeMeasurement.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/InstrumentHelpers.h"

#include <algorithm>
#include <iterator>

namespace
{
// A cube file is written in parts, so that no more than one packet's frames
// are in memory at once, into a file beside the target that is renamed over
// it when whole: a failed write leaves the old cube, never half of a new one.
class CubeFileWriter
{
public:
    CubeFileWriter(const QString& path, uint32_t count)
        : m_Path(path), m_Temp(FileManager::PartsTempBeside(path))
    {
        // The count has to be known before the first frame, because everything after this call is
        // only appended.
        FileManager::Instance()->SaveFile(m_Temp, ManagedFrameCount(count), ImageFilePermissions());
        m_Begun = true;
    }
    ~CubeFileWriter()
    {
        // After Finish the part file has been renamed away. In any other case a write failed on
        // the way and the part file is still there to delete.
        if (!m_Begun)
            return;
        // Destructors are noexcept by default, so a STATUS_T leaving this one would end the
        // program, often while another exception is already on its way up.
        try
        {
            FileManager::Instance()->DeleteFile(m_Temp);
        }
        catch (STATUS_T)
        {
            // Already gone.
        }
    }
    // Two writers with one part file would each try to delete or rename it.
    CubeFileWriter(const CubeFileWriter&) = delete;
    CubeFileWriter& operator=(const CubeFileWriter&) = delete;

    void Append(const QByteArray& part)
    {
        if (!part.isEmpty())
            FileManager::Instance()->AppendToFile(m_Temp, part, ImageFilePermissions());
    }
    void Finish()
    {
        // The flag is cleared only once the rename has returned. If the rename throws, the
        // destructor still removes the part file.
        FileManager::Instance()->RenameFile(m_Temp, m_Path);
        m_Begun = false;
    }

private:
    QString m_Path;
    QString m_Temp;
    // True while the part file is this object's to delete.
    bool m_Begun = false;
};

// Two ascending lists as one, ascending, each index once.
QVector<int32_t> JoinAscending(const QVector<int32_t>& a, const QVector<int32_t>& b)
{
    QVector<int32_t> joined;
    joined.reserve(a.size() + b.size());
    // std::merge needs both inputs in order. If either is not, the two are put together and sorted
    // instead, with the same result at a higher cost.
    if (std::is_sorted(a.cbegin(), a.cend()) && std::is_sorted(b.cbegin(), b.cend()))
    {
        std::merge(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(joined));
    }
    else
    {
        joined << a << b;
        std::sort(joined.begin(), joined.end());
    }
    // std::unique drops only neighbouring repeats, which is why the order comes first: {1, 4, 7}
    // and {4, 9} merge to {1, 4, 4, 7, 9} and end as {1, 4, 7, 9}.
    joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
    return joined;
}

// Pixels, size and type of a loaded frame into a double image; a frame of
// another element size or larger than the image throws STATUS_BAD_CAMERA_FRAME.
void TakePixels(const Image& frame, Image& target)
{
    const uint64_t bytes = static_cast<uint64_t>(frame.m_Width) * frame.m_Height * frame.GetDataTypeSize();
    // The room is counted in elements and turned into bytes. A negative count is taken as 0, since
    // the cast to unsigned would make it a huge room.
    const uint64_t room =
        static_cast<uint64_t>(std::max(target.GetMaxDataSize(), 0)) * target.GetDataTypeSize();
    if (frame.GetDataTypeSize() != target.GetDataTypeSize() || bytes > room)
        throw STATUS_BAD_CAMERA_FRAME;
    // The target is changed only after the check, so a refused frame leaves it as it was.
    // Wavelength is not copied here: callers that need it set it themselves.
    target.m_Height = frame.m_Height;
    target.m_eDataType = frame.m_eDataType;
    target.m_Width = frame.m_Width;
    std::memcpy(target.GetData(), frame.GetData(), static_cast<size_t>(bytes));
    target.ReleasePixelsPastFrame();
}
} // namespace

ImageCubeMeasurement::ImageCubeMeasurement(Aperture* aperture) : m_pAperture(aperture) {}

// Empties the packets only. The normal-map images, their factors and the pixel lists stay.
void ImageCubeMeasurement::Clear()
{
    for (int32_t i = 0; i < NUM_CUBE_POSITIONS; ++i)
    {
        m_MeasImages[i].Clear();
        m_LampOffImages[i].Clear();
    }
}

void ImageCubeMeasurement::ClearCompChainImages()
{
    for (int32_t i = 0; i < NUM_CUBE_POSITIONS; ++i)
    {
        m_MeasImages[i].ClearCompChainImages();
        m_LampOffImages[i].ClearCompChainImages();
    }
}

size_t ImageCubeMeasurement::HeldFrameBytes() const
{
    size_t bytes = 0;
    for (int32_t i = 0; i < NUM_CUBE_POSITIONS; ++i)
        bytes += m_MeasImages[i].HeldFrameBytes() + m_LampOffImages[i].HeldFrameBytes();
    for (const CompChainImage& image : m_NormalMapImages)
        bytes += image.FrameBytes();
    return bytes;
}

void ImageCubeMeasurement::SaveRawCubeToFile(const QString& path) const
{
    // BIAS first, then the filters.
    std::vector<int32_t> order = {eFilterWheelBIAS};
    // Stops before BIAS, which already stands first in the list and would otherwise be written
    // twice.
    for (int32_t i = eFilterWheel400; i < eFilterWheelBIAS; ++i)
        order.push_back(i);
    uint32_t count = 0;
    for (const int32_t i : order)
        count += static_cast<uint32_t>(m_MeasImages[i].m_NumRawFrameImages +
                                       m_LampOffImages[i].m_NumRawFrameImages);
    // The count is the frames written, so that the file reads back whole.
    CubeFileWriter file(path, count);
    // One buffer serves all packets, so each GetOutputRawData call must replace its contents
    // rather than add to them.
    QByteArray part;
    for (const int32_t i : order)
    {
        m_MeasImages[i].GetOutputRawData(-1, part);
        file.Append(part);
        m_LampOffImages[i].GetOutputRawData(-1, part);
        file.Append(part);
    }
    file.Finish();
}

void ImageCubeMeasurement::SaveCompCubeToFile(const QString& path) const
{
    SaveLitPacketsInUse(path, [](const ZEL_Wavelength_Packet& packet, QByteArray& frame)
                        { packet.GetOutputCompChainData(frame); });
}

void ImageCubeMeasurement::SaveCompCubeToReflFile(const QString& path) const
{
    SaveLitPacketsInUse(path,
                        [](const ZEL_Wavelength_Packet& packet, QByteArray& frame)
                        {
                            const CompChainImage& image = packet.m_pCompChainImage[0];
                            CalibrateReflectanceImage refl(image.m_Width, image.m_Height);
                            TakePixels(image, refl);
                            // InjectReflCube finds the packet by this wavelength when the file is
                            // read back, and TakePixels does not carry it over.
                            refl.m_WaveLength = image.m_WaveLength;
                            refl.GetFrame(frame);
                        });
}

template <typename FrameOf>
void ImageCubeMeasurement::SaveLitPacketsInUse(const QString& path, FrameOf&& frameOf) const
{
    // Counted with the same test as the writing loop below, so that the count at the head matches
    // the frames that follow.
    uint32_t count = 0;
    for (const ZEL_Wavelength_Packet& packet : m_MeasImages)
        count += packet.IsWavelengthInUse() ? 1 : 0;
    CubeFileWriter file(path, count);
    QByteArray frame;
    for (const ZEL_Wavelength_Packet& packet : m_MeasImages)
    {
        if (!packet.IsWavelengthInUse())
            continue;
        frameOf(packet, frame);
        file.Append(frame);
    }
    file.Finish();
}

void ImageCubeMeasurement::GetManagedOutputRawData(int32_t position, int32_t mask, QByteArray& out) const
{
    if (position < 0 || position >= NUM_CUBE_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
    QByteArray lit;
    QByteArray unlit;
    // The two calls may run in either order, so each fills its own array and the lit frames are
    // put first afterwards. The count comes from the calls because the mask may select only some
    // frames.
    const int32_t count = m_MeasImages[position].GetOutputRawData(mask, lit) +
                          m_LampOffImages[position].GetOutputRawData(mask, unlit);
    out = ManagedFrameCount(static_cast<uint32_t>(count));
    out.append(lit);
    out.append(unlit);
}

void ImageCubeMeasurement::GetManagedOutputCompChainData(int32_t position, QByteArray& out) const
{
    if (position < 0 || position >= NUM_CUBE_POSITIONS)
        throw STATUS_BAD_CMD_ARG;
    m_MeasImages[position].GetManagedOutputCompChainData(out);
}

template <typename Fn> void ImageCubeMeasurement::ForEachFrame(const QByteArray& bytes, Image& frame, Fn&& fn)
{
    DebugLog("Getting frames in file", nullptr, false, DEBUG_INT);
    // A zero or negative count runs no loop at all. The largest count let through, 0x10000, has
    // 0xFFFF as its last frame number, which still fits 16 bits.
    const int32_t n = GetNumberOfFramesInFile(bytes);
    // Frame numbers are 16 bits wide: a larger count could not be walked.
    if (n > 0x10000)
        throw STATUS_BAD_CAMERA_FILE;
    for (int32_t i = 0; i < n; ++i)
    {
        DebugLog(QStringLiteral("Injecting rawFrame %1").arg(i), nullptr, false, DEBUG_INT);
        // Each call walks the whole chain of frame sizes, so a broken chain throws before the
        // first fn. A frame that fails to decode later on leaves the earlier ones already handed
        // over.
        InjectManagedFrameFromFile(bytes, static_cast<uint16_t>(i), frame);
        fn(i);
    }
}

void ImageCubeMeasurement::InjectData(const QByteArray& bytes)
{
    ForEachFrame(bytes, m_InjectRawFrame,
                 [this](int32_t)
                 {
                     const eFilterWheel position =
                         FilterWheelEnumFromWaveLengthValue(m_InjectRawFrame.m_WaveLength);
                     // Both packet arrays end at BIAS, so a later position must not be used as an
                     // index.
                     if (position >= NUM_CUBE_POSITIONS)
                         return;
                     if (m_InjectRawFrame.m_LampState != 0)
                         m_MeasImages[position].AppendCameraRawFrame(m_InjectRawFrame);
                     else
                         m_LampOffImages[position].AppendCameraRawFrame(m_InjectRawFrame);
                 });
}

void ImageCubeMeasurement::InjectReflCube(const QByteArray& bytes)
{
    ForEachFrame(bytes, m_InjectReflFrame,
                 [this](int32_t)
                 {
                     const eFilterWheel position =
                         FilterWheelEnumFromWaveLengthValue(m_InjectReflFrame.m_WaveLength);
                     if (position >= NUM_CUBE_POSITIONS)
                         return;
                     // The first double image is overwritten, so of two frames with one wavelength
                     // the later one stays.
                     CompChainImage& image = m_MeasImages[position].m_pCompChainImage[0];
                     TakePixels(m_InjectReflFrame, image);
                     image.m_WaveLength = m_InjectReflFrame.m_WaveLength;
                 });
}

void ImageCubeMeasurement::InjectNormalMap(const QByteArray& bytes)
{
    ForEachFrame(bytes, m_InjectNormalMapFrame,
                 [this](int32_t i)
                 {
                     // Later frames are skipped here but have been decoded by then, so a bad one
                     // among them still throws.
                     if (i < NUM_ILLUMINATORS)
                         TakePixels(m_InjectNormalMapFrame, m_NormalMapImages[i]);
                 });
}

PixelsInROI_Bayer_Vector ImageCubeMeasurement::GetPixelsOfInterestROI_Bayer(uint32_t mask) const
{
    // One set bit among the top eight is enough: 0x01000000 selects the full list, 0x00FFFFFF the
    // measurement's.
    return (mask & CALIBRATION_MASK) ? m_PixelsOfInterestROI_BayerFull : m_PixelsOfInterestROI_Bayer;
}

PixelsInROI_Grayscale_Vector ImageCubeMeasurement::GetPixelsOfInterestROI_Grayscale(uint32_t mask) const
{
    return (mask & CALIBRATION_MASK) ? m_PixelsOfInterestROI_GrayscaleFull : m_PixelsOfInterestROI_Grayscale;
}

void ImageCubeMeasurement::UpdateROIs(const CameraRegionLists& camera,
                                      const PixelsInROI_Grayscale_Vector& apertureBoxGrayscale)
{
    m_PixelsOfInterestROI_Bayer = JoinAscending(camera.m_FovssBayer, camera.m_MeasWindowBayer);
    // The grayscale list is joined in one place, so a change of aperture alone gives the same list
    // as a full update.
    UpdateAperture(camera.m_FovssGrayscale, apertureBoxGrayscale);
    // The full lists are taken over as they come, without sorting or removing repeats.
    m_PixelsOfInterestROI_BayerFull = camera.m_FullBayer;
    m_PixelsOfInterestROI_GrayscaleFull = camera.m_FullGrayscale;
}

void ImageCubeMeasurement::UpdateAperture(const PixelsInROI_Grayscale_Vector& fovssGrayscale,
                                          const PixelsInROI_Grayscale_Vector& apertureBoxGrayscale)
{
    m_PixelsOfInterestROI_Grayscale = JoinAscending(fovssGrayscale, apertureBoxGrayscale);
}
