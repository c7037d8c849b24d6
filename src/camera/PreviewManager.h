#pragma once

// The live preview: the square of the camera's raw frame that the preview
// shows (also the frame the host gives aperture positions in), the streaming
// thread that grabs it over and over with the preview lamps lit, and the
// watchdog that stops streaming when the host goes quiet.

#include "base/XObject.h"
#include "image/ZEL_Camera_Raw_Image.h"

#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QTimer>

#include <cstdint>

class PreviewStreamingThread;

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
    // The exposure the sensor really uses for the preview, seconds.
    double GetActualPreviewIntegrationTime() const;
    bool IsStreaming() const;
    // On: preview lamps lit, thread grabbing, watchdog (re)started. Off: the
    // reverse. While paused it only marks what the resume will do. A lamp
    // failure is thrown and leaves the stream as it was.
    void SetStreaming(bool on);
    // One preview frame for the host: the latest streamed one while
    // streaming, else one grabbed now with the preview lamps lit for it.
    // STATUS_OP_IN_PROGRESS while an operation runs.
    void GrabPreviewFrame(CameraRawFrame* frame);
    // Shutdown: streaming off and the streaming thread asked to end.
    void EndStreaming();
    // The streaming thread, for the shutdown's wait; null without a manager.
    static QThread* StreamingThread();

signals:
    void StrokeWatchdog();
    void KillWatchdog();

public slots:
    // Around operations and the gloss reading; nested pauses resume on the
    // last resume.
    void OnPauseStreaming();
    void OnResumeStreaming();
    void OnWatchdogTimeout();
    // The watchdog runs on the manager's (main) thread; these come queued.
    void OnStrokeWatchdog();
    void OnKillWatchdog();
    // Places the window again; `viewingWindow` in grayscale pixels.
    void OnViewingWindowChanged(QRect viewingWindow);

private:
    PreviewManager();
    // The switch itself, m_StreamLock held.
    void Switch(bool on);

    PreviewStreamingThread* m_pStreamer = nullptr;
    // Orders the switches: command, operation and main threads all make them.
    QMutex m_StreamLock;
    bool m_bWasStreaming = false;
    int m_PauseDepth = 0;

    // The window: set from the camera's thread as well, read from every thread.
    mutable QMutex m_Lock;
    int32_t m_PreviewTop = 0;
    int32_t m_PreviewLeft = 0;
    int32_t m_PreviewWidth = 0;
    int32_t m_PreviewHeight = 0;
    QTimer m_Watchdog;
};
