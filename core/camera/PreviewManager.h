#pragma once

// The live preview. For now its window only: the square of the camera's raw
// frame that the preview shows, which is also the frame the host gives
// aperture positions in. The streaming thread and its watchdog come with the
// colour images; until then the preview never streams.

#include "core/XObject.h"

#include <QMutex>
#include <QPoint>
#include <QRect>

#include <cstdint>

class PreviewManager : public XObject
{
    Q_OBJECT

public:
    // Built on first use (start-up builds it on the main thread); brings up
    // the camera manager and places the window about its viewing window.
    static PreviewManager* Instance();
    static PreviewManager* Existing();

    // The window in raw (Bayer) pixels, corners inclusive: a square of
    // "PREVIEWWINDOWDIMENSIONS" about the viewing window's centre, with even
    // origins, moved (and if need be shrunk) into the current raw frame.
    QRect GetPreviewBorders() const;
    // The window's centre in its own coordinates.
    QPoint GetPreviewImageCenterpoint() const;
    // Raw pixels per millimetre: the camera's grayscale scale doubled.
    double GetPixelsPer_mm() const;
    bool IsStreaming() const { return false; }

public slots:
    // Called around operations. No-ops until the streaming thread exists:
    // with nothing streaming there is nothing to pause or resume.
    void OnPauseStreaming();
    void OnResumeStreaming();
    // Places the window again; `viewingWindow` in grayscale pixels.
    void OnViewingWindowChanged(QRect viewingWindow);

private:
    PreviewManager();

    // Set from the camera's thread as well, read from every thread.
    mutable QMutex m_Lock;
    bool m_bWasStreaming = false;
    int32_t m_PreviewTop = 0;
    int32_t m_PreviewLeft = 0;
    int32_t m_PreviewWidth = 0;
    int32_t m_PreviewHeight = 0;
};
