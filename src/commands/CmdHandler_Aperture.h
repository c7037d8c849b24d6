#pragma once

// The APERTURE commands: the host reads the current aperture and sets a
// circle, a rectangle or a pixel mask, in the live preview's raw pixels.

#include "HandlerDef.h"

#include <QRect>

SCP CmdHandler_ApertureGet(SCP packet);
SCP CmdHandler_ApertureSet(SCP packet);

// Whether the circle of radius r about (x, y) lies within the one of radius R about (cx, cy).
bool CheckIsCircleWithinCircle(double cx, double cy, double R, double x, double y, double r);
// Whether the rectangle's farthest corner from (cx, cy) lies within R.
bool CheckIsRectWithinCircle(double cx, double cy, double R, const QRect& rect);

// Puts the rows of the APERTURE noun into the command table.
void RegisterApertureCommands();
