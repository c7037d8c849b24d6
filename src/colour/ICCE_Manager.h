#pragma once

// The two persistent parameter sets of the image colour engine (standard and normal map)
// in "iccemanager.ini" of the factory volume; one set is pushed into the engine before
// an advanced measurement.

#include "base/XObjectWithSettings.h"
#include "lib/icce/src/ICCE.h"

#include <QMutex>

class ICCE_Manager : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const FILE_NAME;        // "iccemanager.ini"
    static const char* const NORMALMAP_SUFFIX; // "_NORMALMAP"

    static ICCE_Manager* Instance();
    static ICCE_Manager* Existing();

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;
    virtual void SetAllToDefaults(ICCE_Param_Types type);

    void ResetToLibraryDefaults(ICCE_Param_Types type);
    // Stores and saves; the engine sees it at the next push.
    void SetParameter(ICCE_Param param, ICCE_Param_Types type, double value);
    double GetParameter(ICCE_Param param, ICCE_Param_Types type) const;
    // The set into the engine's values in force, wholly before or after any change.
    void SetParametersToType(ICCE_Param_Types type);

    // The range a value may take (a command refuses others; a file's are not loaded).
    static bool IsValueAllowed(ICCE_Param param, double value);
    static QString FilePath();

private:
    ICCE_Manager();

    // [parameter][set]; guarded by m_Lock, the file by m_FileLock.
    double m_ICCE_Params[NUM_ICCE_PARAMS][NUM_ICCE_PARAM_TYPES];
    mutable QMutex m_Lock;
    QMutex m_FileLock;
};
