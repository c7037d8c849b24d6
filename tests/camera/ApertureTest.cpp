// Aperture geometry against the instrument's default window: a 328 x 328
// preview window at (160, 78) of a 688-pixel-wide raw frame, 11.5 grayscale
// pixels per millimetre. The plate counts (12 mm: 59796 mask bits, 6 mm:
// 14980, 2 mm: 1684) are the instrument's own.

#include "camera/Aperture.h"
#include "base/ParamManager.h"
#include "base/StatusCodes.h"
#include "support/StatusOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <functional>
#include <vector>

namespace
{
// The grayscale width is half the raw width because one grayscale pixel stands for a 2 x 2 Bayer
// cell. Camera grayscale indices in the expectations are therefore row * (rawWidth / 2) + column,
// and pixelsPerMm counts grayscale pixels.
ApertureGeometry Geometry(QRect preview, QRect viewing, int32_t rawWidth, double pixelsPerMm)
{
    ApertureGeometry g;
    g.m_PreviewBorders = preview;
    g.m_GrayViewingWindow = viewing;
    g.m_RawWidth = rawWidth;
    g.m_GrayWidth = rawWidth / 2;
    g.m_PixelsPer_mm = pixelsPerMm;
    return g;
}

// In grayscale terms the preview is 164 x 164 pixels with its corner at (80, 39) in a frame 344
// wide. The literal indices in these tests, such as 39 * 344 + 80, are built from those numbers,
// so a change here invalidates them.
ApertureGeometry DefaultGeometry()
{
    return Geometry(QRect(160, 78, 328, 328), QRect(63, 22, 200, 200), 688, 11.5);
}

// Odd corner, another frame width and scale.
ApertureGeometry SmallGeometry()
{
    // The corner (101, 51) halves down to (50, 25). The Bayer centre (50, 50) then lands on camera
    // grayscale (75, 50), and a radius of 10 gives the box 65..85 by 40..60.
    return Geometry(QRect(101, 51, 100, 100), QRect(10, 10, 20, 20), 600, 10.0);
}

// Both corners belong to the box: Box(93, 52, 231, 190) is 139 pixels wide, not 138.
QRect Box(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Counts over whole bytes, padding included, so the result equals the number of Bayer pixels only
// while unused bits are zero.
int BitsSet(const QByteArray& bytes)
{
    int n = 0;
    for (const char c : bytes)
        n += static_cast<int>(std::bitset<8>(static_cast<uint8_t>(c)).count());
    return n;
}

class ApertureTest : public ::testing::Test
{
protected:
    // The geometry is static and shared by every Aperture, and several tests replace it, so each
    // test starts by putting the default back.
    void SetUp() override { Aperture::SetGeometry(DefaultGeometry()); }
};
} // namespace

TEST_F(ApertureTest, CircleTable)
{
    // A default-constructed QRect is the box expected for an empty pixel list.
    const QRect none;
    struct Case
    {
        const char* name;
        ApertureGeometry geometry;
        double diameter;
        QPoint centre; // preview Bayer pixels
        STATUS_T status;
        int grayPixels;
        QRect box; // of the pixels, camera grayscale
    };
    // The 12 mm row, worked through: radius 12 * 11.5 / 2 = 69, centre (164, 164) / 2 + (80, 39) =
    // (162, 121), so the box runs 93..231 and 52..190. Centres are halved before they are checked
    // against the 164-pixel window: 328 and 329 both give 164, one past the last column yet
    // accepted, while 330 gives 165 and is refused. On that edge the centre column with its 139
    // pixels falls outside, leaving half of the remainder.
    const Case cases[] = {
        {"12 mm plate", DefaultGeometry(), 12.0, {164, 164}, STATUS_OK, 14949, Box(93, 52, 231, 190)},
        {"6 mm plate", DefaultGeometry(), 6.0, {164, 164}, STATUS_OK, 3745, Box(128, 87, 196, 155)},
        {"2 mm plate", DefaultGeometry(), 2.0, {164, 164}, STATUS_OK, 421, Box(151, 110, 173, 132)},
        {"negative: its absolute value",
         DefaultGeometry(),
         -12.0,
         {164, 164},
         STATUS_OK,
         14949,
         Box(93, 52, 231, 190)},
        {"0 mm: the centre pixel", DefaultGeometry(), 0.0, {164, 164}, STATUS_OK, 1, Box(162, 121, 162, 121)},
        {"0 mm on the right edge: nothing", DefaultGeometry(), 0.0, {328, 164}, STATUS_OK, 0, none},
        {"Bayer x 329 halves onto the edge", DefaultGeometry(), 0.0, {329, 164}, STATUS_OK, 0, none},
        // The column beside the centre reaches one row less far.
        {"12 mm on the right edge: the left half",
         DefaultGeometry(),
         12.0,
         {328, 164},
         STATUS_OK,
         (14949 - 139) / 2,
         Box(175, 53, 243, 189)},
        {"past the right edge", DefaultGeometry(), 2.0, {330, 164}, STATUS_BAD_CMD_ARG, 0, none},
        {"past the bottom edge", DefaultGeometry(), 2.0, {164, 330}, STATUS_BAD_CMD_ARG, 0, none},
        {"above the window", DefaultGeometry(), 2.0, {164, -2}, STATUS_BAD_CMD_ARG, 0, none},
        // Radius 10: Gauss's count of lattice points, 317.
        {"odd corner, 10 px/mm", SmallGeometry(), 2.0, {50, 50}, STATUS_OK, 317, Box(65, 40, 85, 60)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Aperture::SetGeometry(c.geometry);
        PixelsInROI_Grayscale_Vector pixels;
        // Construction happens inside the StatusOf call, so a refused centre is compared by its
        // status. Such a case has no pixels to look at and ends here.
        ASSERT_EQ(StatusOf([&] { pixels = Aperture(c.diameter, c.centre).GetROI_Grayscale(); }), c.status);
        if (c.status != STATUS_OK)
            continue;
        EXPECT_EQ(pixels.size(), c.grayPixels);
        EXPECT_EQ(Aperture::DetermineMinEnclosingGrayscaleBox(pixels), c.box);
        // Ascending order means row by row, which is why the other tests can take first() as the
        // leftmost pixel of the top row.
        EXPECT_TRUE(std::is_sorted(pixels.cbegin(), pixels.cend()));
    }
}

TEST_F(ApertureTest, PlatesGiveTheirMaskBitsAndTheBoxesOfTheWindow)
{
    struct Case
    {
        eAperture kind;
        int bits;
    };
    // Each grayscale pixel contributes the four bits of its cell: 4 * 14949 = 59796, 4 * 3745 =
    // 14980 and 4 * 421 = 1684.
    for (const Case& c : {Case{eAperture12, 59796}, Case{eAperture6, 14980}, Case{eAperture2, 1684}})
    {
        SCOPED_TRACE(c.kind);
        const Aperture a(c.kind);
        EXPECT_EQ(a.GetROI_Bayer().size(), 4 * a.GetROI_Grayscale().size());
        const QByteArray mask = a.GetROI_BayerMask();
        // One bit for each Bayer pixel of the window: 328 * 328 / 8 bytes.
        EXPECT_EQ(mask.size(), 13448);
        EXPECT_EQ(BitsSet(mask), c.bits);
        EXPECT_TRUE(a.IsWithin12mmBox());
        // The boxes do not depend on the aperture itself.
        EXPECT_EQ(a.Get12mmBoxGrayscale(), Box(93, 52, 231, 190));
        EXPECT_EQ(a.GetROI_12mmBoxGrayscale().size(), 139 * 139);
        EXPECT_EQ(a.GetROI_12mmBoxGrayscale().first(), 52 * 344 + 93);
        // The enclosing box is the whole preview window, whatever the plate: 80 + 163 = 243 and 39
        // + 163 = 202 in grayscale, and the same window in raw pixels below.
        EXPECT_EQ(a.GetMinEnclosingBoxGrayscale(), Box(80, 39, 243, 202));
        EXPECT_EQ(a.GetROI_MinEnclosingBoxGrayscale().size(), 164 * 164);
        EXPECT_EQ(a.GetMinEnclosingBoxBayer(), Box(160, 78, 487, 405));
        EXPECT_EQ(a.GetROI_MinEnclosingBoxBayer().size(), 328 * 328);
        EXPECT_EQ(a.GetROI_MinEnclosingBoxBayer().first(), 78 * 688 + 160);
    }
}

TEST_F(ApertureTest, BayerCirclesAndRectanglesInCameraPixels)
{
    // A zero diameter leaves the single Bayer pixel at the window's centre, here in raw frame
    // coordinates with the full width of 688.
    EXPECT_EQ(Aperture::CalculateBayerROI(0.0), PixelsInROI_Bayer_Vector({(164 + 78) * 688 + 164 + 160}));
    // This call checks the centre in Bayer pixels, so 329 is already past the 328-pixel window,
    // although the Aperture constructor accepts 329 after halving it.
    EXPECT_EQ(StatusOf([] { Aperture::CalculateBayerROI(2.0, 329, 0); }), STATUS_BAD_CMD_ARG);
    // Masks and rectangles have no circle to calculate from their kind alone, so the result is
    // empty rather than an error.
    EXPECT_TRUE(Aperture::CalculateBayerROI(eApertureMask).isEmpty());
    EXPECT_TRUE(Aperture::CalculateGrayscaleROI(eApertureRect).isEmpty());
    EXPECT_EQ(Aperture::CalculateGrayscaleROI(eAperture6).size(), 3745);

    // Rectangles are clipped to the window.
    EXPECT_EQ(Aperture::CalculateBayerROI(Box(320, 0, 340, 0)).size(), 8);
    // Columns 320 to 327 are left of the requested 320 to 340, hence 8 pixels in the window's
    // first row.
    EXPECT_EQ(Aperture::CalculateBayerROI(Box(320, 0, 340, 0)).first(), 78 * 688 + 160 + 320);
    // This overload takes grayscale pixels: only columns 0 and 1 of row 0 survive the clipping,
    // and 39 * 344 + 80 = 13496.
    EXPECT_EQ(Aperture::CalculateGrayscaleROI(Box(-3, -3, 1, 0)),
              PixelsInROI_Grayscale_Vector({13496, 13497}));
    // Column 164 is the first one outside the window; a rectangle entirely outside is empty, not
    // refused.
    EXPECT_TRUE(Aperture::CalculateGrayscaleROI(Box(164, 0, 170, 5)).isEmpty());

    // The constructor takes Bayer pixels: columns 10..29 and rows 20..39 halve to 5..14 and
    // 10..19.
    const Aperture inside(Box(10, 20, 29, 39)); // Bayer: 10 x 10 grayscale pixels
    EXPECT_EQ(inside.GetROI_Grayscale().size(), 100);
    EXPECT_EQ(inside.GetROI_Grayscale().first(), (39 + 10) * 344 + 80 + 5);
    // Clipped at Bayer 327, the rectangle covers grayscale 150..163 both ways.
    const Aperture beyond(Box(300, 300, 400, 400));
    EXPECT_EQ(beyond.GetROI_Grayscale().size(), 14 * 14);
}

TEST_F(ApertureTest, KindRules)
{
    const QPoint centre(164, 164);
    struct Case
    {
        const char* name;
        std::function<Aperture()> make;
        eAperture kind;
        double diameter;
        int grayPixels;
    };
    // The kind depends on the route as well as on the shape. A diameter of 6 passed to the
    // constructor is a custom circle, while SetDiameter(6.0) on a centred aperture names the 6 mm
    // plate. Away from the centre the setters give a custom circle even for a plate's diameter.
    const std::vector<Case> cases = {
        {"default", [] { return Aperture(); }, eAperture12, 12.0, 14949},
        {"12.0 by diameter", [] { return Aperture(12.0); }, eAperture12, 12.0, 14949},
        {"6.0 by diameter is custom", [] { return Aperture(6.0); }, eApertureCustomCircle, 6.0, 3745},
        {"6 plate", [] { return Aperture(eAperture6); }, eAperture6, 6.0, 3745},
        {"custom kind: the 12 mm circle", [] { return Aperture(eApertureCustomCircle); },
         eApertureCustomCircle, 12.0, 14949},
        {"SetDiameter 6 at the centre",
         []
         {
             Aperture a;
             a.SetDiameter(6.0);
             return a;
         },
         eAperture6, 6.0, 3745},
        {"SetDiameter 12 away from the centre",
         []
         {
             Aperture a(2.0, 150, 150);
             a.SetDiameter(12.0);
             return a;
         },
         eApertureCustomCircle, 12.0, 14949},
        {"SetCoordinates to the centre",
         [&]
         {
             Aperture a(2.0, 150, 150);
             a.SetCoordinates(centre);
             return a;
         },
         eAperture2, 2.0, 421},
        {"SetCoordinates away from the centre",
         []
         {
             Aperture a(eAperture2);
             // Two Bayer pixels are one grayscale pixel, enough to lose the plate's name while the
             // pixel count stays the same.
             a.SetCoordinates(166, 164);
             return a;
         },
         eApertureCustomCircle, 2.0, 421},
        {"info of a mask: no pixels",
         []
         {
             // An ApertureInfo of the mask kind yields the default kind and diameter with an empty
             // pixel list; the 6.0 set here is not taken over.
             ApertureInfo info;
             info.m_ApertureType = eApertureMask;
             info.m_Diameter = 6.0;
             return Aperture(info);
         },
         eAperture12, 12.0, 0},
        {"info of a plate: Init chooses",
         [&]
         {
             ApertureInfo info;
             info.m_ApertureType = eAperture6;
             info.m_Diameter = 6.0;
             info.m_Coord = centre;
             return Aperture(info);
         },
         eApertureCustomCircle, 6.0, 3745},
        {"info of a rectangle",
         []
         {
             ApertureInfo info;
             info.m_ApertureType = eApertureRect;
             // Four by four Bayer pixels are 2 x 2 grayscale pixels. The diameter stays at its
             // default of 12.
             info.m_Rect = Box(0, 0, 3, 3);
             return Aperture(info);
         },
         eApertureRect, 12.0, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Aperture a = c.make();
        EXPECT_EQ(a.GetApertureType(), c.kind);
        EXPECT_EQ(a.GetDiameter(), c.diameter);
        EXPECT_EQ(a.GetROI_Grayscale().size(), c.grayPixels);
    }

    EXPECT_EQ(Aperture::GetApertureFromDiameter(6.0), eAperture6);
    // A diameter off by as little as 0.0001 no longer names the plate.
    EXPECT_EQ(Aperture::GetApertureFromDiameter(6.0001), eApertureCustomCircle);
    EXPECT_EQ(Aperture::GetDiameterOfAperture(eApertureMask), 12.0);
    // Indexed by the enum's value, so the order must follow eAperture.
    const char* names[] = {"12", "6", "2", "CUSTOMCIRCLE", "RECTANGLE", "MASK"};
    for (int kind = 0; kind < NUM_APERTURES; ++kind)
    {
        ApertureInfo info;
        info.m_ApertureType = static_cast<eAperture>(kind);
        EXPECT_EQ(info.GetApertureName(), QLatin1String(names[kind]));
    }
    ApertureInfo outside;
    outside.m_ApertureType = NUM_APERTURES;
    EXPECT_EQ(StatusOf([&] { outside.GetApertureName(); }), STATUS_BOOM_BAD_INDEX);
}

TEST_F(ApertureTest, ALabelledCircleFollowsItsKindThroughUpdate)
{
    // Constructing from the rectangle kind fills in the 12 mm circle's pixels under the
    // rectangle's label; only Update() rebuilds them from the description.
    Aperture rect(eApertureRect);
    EXPECT_EQ(rect.GetROI_Grayscale().size(), 14949);
    rect.Update(); // its rectangle is still the null one
    EXPECT_TRUE(rect.GetROI_Grayscale().isEmpty());

    // A mask has no shape to rebuild from, so with an unchanged window Update() must give back the
    // pixels it already holds.
    Aperture mask(eApertureMask);
    const PixelsInROI_Grayscale_Vector before = mask.GetROI_Grayscale();
    mask.Update();
    EXPECT_EQ(mask.GetROI_Grayscale(), before);
}

TEST_F(ApertureTest, AFailedSetterChangesNothing)
{
    Aperture a(6.0, 100, 120);
    const PixelsInROI_Grayscale_Vector pixels = a.GetROI_Grayscale();
    // 340 halves to 170, past the 164-pixel window.
    EXPECT_EQ(StatusOf([&] { a.SetCoordinates(340, 10); }), STATUS_BAD_CMD_ARG);
    EXPECT_EQ(a.GetCoordinates(), QPoint(100, 120));
    EXPECT_EQ(a.GetROI_Grayscale(), pixels);
    // One byte short of the window's 13448. The refusal must come before the kind turns into a
    // mask, which the next check confirms.
    EXPECT_EQ(StatusOf([&] { a.SetROI_BayerMask(QByteArray(13447, '\0')); }), STATUS_BAD_INCOMING_DATA);
    EXPECT_EQ(a.GetApertureType(), eApertureCustomCircle);
    EXPECT_EQ(a.GetROI_Grayscale(), pixels);
}

TEST_F(ApertureTest, MaskCodec)
{
    // The window's first pixel: its whole cell comes back, in rows 0 and 1.
    QByteArray one(13448, '\0');
    // The highest bit of a byte is its leftmost pixel.
    one[0] = static_cast<char>(0x80);
    const Aperture corner(one);
    EXPECT_EQ(corner.GetApertureType(), eApertureMask);
    EXPECT_EQ(corner.GetROI_Grayscale(), PixelsInROI_Grayscale_Vector({39 * 344 + 80}));
    QByteArray expected(13448, '\0');
    expected[0] = static_cast<char>(0xC0);
    // Row 1 starts at bit 328, which is byte 41; 0xC0 sets its first two pixels.
    expected[41] = static_cast<char>(0xC0);
    EXPECT_EQ(corner.GetROI_BayerMask(), expected);
    // The window's corner (80, 39) lies outside the 12 mm box, which starts at (93, 52).
    EXPECT_FALSE(corner.IsWithin12mmBox());

    for (const int length : {13447, 13449, 0})
        EXPECT_EQ(StatusOf([&] { Aperture(QByteArray(length, '\0')); }), STATUS_BAD_INCOMING_DATA) << length;

    // A plate's mask comes back as the same pixels.
    const Aperture plate(eAperture6);
    const Aperture back(plate.GetROI_BayerMask());
    EXPECT_EQ(back.GetROI_Grayscale(), plate.GetROI_Grayscale());
    EXPECT_EQ(back.GetROI_BayerMask(), plate.GetROI_BayerMask());
    EXPECT_TRUE(back.IsWithin12mmBox());
}

TEST_F(ApertureTest, MaskPaddingIsIgnoredAndWrittenAsZero)
{
    // A 3 x 3 window: 9 bits in 2 bytes, one whole cell, its last row and column none.
    ApertureGeometry g = DefaultGeometry();
    g.m_PreviewBorders = QRect(160, 78, 3, 3);
    Aperture::SetGeometry(g);
    const QByteArray all("\xFF\xFF", 2);
    const Aperture a(all);
    EXPECT_EQ(a.GetROI_Grayscale(), PixelsInROI_Grayscale_Vector({39 * 344 + 80}));
    // The explicit length keeps the trailing zero byte, which a plain C string would drop.
    EXPECT_EQ(a.GetROI_BayerMask(), QByteArray("\xD8\x00", 2)); // pixels 0, 1, 3 and 4
    // The Bayer list takes all nine pixels, including those that belong to no whole cell; the
    // seven padding bits add none.
    EXPECT_EQ(Aperture::CalculateBayerROI(all).size(), 9);
}

TEST_F(ApertureTest, UpdateFollowsTheWindow)
{
    Aperture circle(6.0, 150, 170);
    Aperture rect(Box(100, 100, 139, 119));
    Aperture mask(Aperture(eAperture12).GetROI_BayerMask());

    // The window moves 20 right and 10 down: every list moves with it.
    ApertureGeometry moved = DefaultGeometry();
    moved.m_PreviewBorders.translate(20, 10);
    Aperture::SetGeometry(moved);
    // Half the move in each direction: 5 grayscale rows of 344 and 10 columns.
    const int32_t shift = 5 * 344 + 10;
    for (Aperture* a : {&circle, &rect, &mask})
    {
        // Still the list for the old window: changing the geometry does not touch existing
        // apertures until Update() runs.
        const PixelsInROI_Grayscale_Vector before = a->GetROI_Grayscale();
        a->Update();
        const PixelsInROI_Grayscale_Vector after = a->GetROI_Grayscale();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], before[i] + shift) << i;
        EXPECT_EQ(a->Get12mmBoxGrayscale(), Box(103, 57, 241, 195));
    }
    EXPECT_EQ(mask.GetApertureType(), eApertureMask);

    // Shrunk to 200 x 200: the mask keeps the part the window still holds,
    // the 12 mm circle about its old centre.
    ApertureGeometry shrunk = DefaultGeometry();
    shrunk.m_PreviewBorders = QRect(160, 78, 200, 200);
    Aperture::SetGeometry(shrunk);
    mask.Update();
    // Here the centre is in grayscale preview pixels, (82, 82) for Bayer (164, 164). The window is
    // now only 100 x 100 of them, so the circle is cut at the right and bottom.
    EXPECT_EQ(mask.GetROI_Grayscale(), Aperture::CalculateGrayscaleROI(12.0, QPoint(82, 82)));
    EXPECT_EQ(mask.GetROI_BayerMask().size(), 5000);
}

TEST_F(ApertureTest, DisabledVirtualApertureIsTheViewingWindow)
{
    ParamManager::Instance()->SetInt(QStringLiteral("DISABLEVIRTUALAPERTURE"), 1);
    // Circle, off-centre circle and rectangle alike give the 200 x 200 viewing window, whose last
    // pixel is at row 22 + 199 and column 63 + 199.
    for (const Aperture& a : {Aperture(), Aperture(2.0, 10, 10), Aperture(Box(0, 0, 3, 3))})
    {
        const PixelsInROI_Grayscale_Vector pixels = a.GetROI_Grayscale();
        EXPECT_EQ(pixels.size(), 200 * 200);
        EXPECT_EQ(pixels.first(), 22 * 344 + 63);
        EXPECT_EQ(pixels.last(), 221 * 344 + 262);
    }
    // The description is kept.
    EXPECT_EQ(Aperture(2.0, 10, 10).GetCoordinates(), QPoint(10, 10));
}

TEST_F(ApertureTest, WithoutAGeometryNothingHasAPlace)
{
    // With a default geometry, construction still succeeds and each of these calls returns an
    // empty result instead of failing.
    Aperture::SetGeometry(ApertureGeometry());
    const Aperture a;
    EXPECT_TRUE(a.GetROI_Grayscale().isEmpty());
    EXPECT_TRUE(a.GetROI_BayerMask().isEmpty());
    EXPECT_TRUE(Aperture::CalculateROI_BayerMask({1, 2, 3}).isEmpty());
    EXPECT_TRUE(Aperture::ConvertGrayscalePreviewROI_ToCameraROI({1, 2, 3}).isEmpty());
}
