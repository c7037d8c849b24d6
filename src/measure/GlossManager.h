#pragma once

// The gloss reading: the gloss photodiode with only illuminator 2 lit, less
// its reading with every illuminator dark, and its calibration against the
// reading of the last white calibration and the plaque's gloss.

#include "base/XObject.h"

class GlossManager : public XObject
{
    Q_OBJECT

public:
    static GlossManager* Instance();

    // Lit minus dark, in volts. The lamps are left off and a preview paused
    // here resumes, also when the reading fails.
    double MeasureGlossMeasCount();
    // Counts against the white calibration's; a white reading of 0 (or none)
    // is STATUS_CAL_NEEDS_WHITE, never an infinite gloss.
    double CalculateCalibratedGlossFromCounts(double counts);
    // STATUS_CAL_NEEDS_WHITE without a valid white calibration, before any reading.
    double MeasureGlossCalibrated();

    // The live preview is paused for a reading taken outside an operation;
    // start-up installs the preview's pause and resume once it exists.
    typedef void (*PreviewSwitch)();
    static void SetPreviewControl(PreviewSwitch pause, PreviewSwitch resume);
    // Whether a white calibration is valid and its gloss reading; without
    // them no white calibration is ever valid.
    typedef bool (*CalWhiteValid)();
    typedef double (*CalWhiteGlossCounts)();
    static void SetCalWhiteSource(CalWhiteValid valid, CalWhiteGlossCounts counts);

private:
    GlossManager() = default;
    static double WhiteCounts();
};
