#pragma once

// The script manager: keeps the diagnostics, analytics and self-test scripts
// in their volumes, takes uploaded scripts, answers questions about them,
// hands out scripts, step images and reports in packets, and runs a script's
// step on the operation thread as an internal client of the dispatcher.
//
// One mutex guards the manager, the script parser and the report generator
// (the libraries hold one script and one report each). It is never held
// while a step waits for an answer: the step runs a copy of its program, so
// the host's queries, which load other scripts into the parser, go on.

#include "base/FileNames.h"
#include "base/Instrument.h"
#include "base/XObject.h"
#include "lib/dast.wrapper/src/DAST_WrapperTypes.h"
#include "protocol/EventDefs.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHash>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <ctime>
#include <functional>

class DAST_Manager : public XObject, public EntityIDProvider
{
    Q_OBJECT

public:
    // Step number of the query functions for "the step the next RUN executes".
    static constexpr uint32_t NEXT_STEP = 0xFFFFFFFFu;
    // An upload is deciphered whole in the cipher layer's buffer.
    static constexpr int32_t MAX_UPLOAD_BYTES = 102400;

    static DAST_Manager* Instance();
    static DAST_Manager* Existing();

    // Once, at start-up: the parser, the engine and its callbacks, the three
    // operations, and the move to the operation thread.
    void Init();
    // Connects the manager's commands to the dispatcher's OnCommand (queued to
    // the command thread) and the dispatcher's Response to OnResponse. Only
    // the answers to the manager's own commands are queued to its thread: the
    // others, with their transfer packets, would wait there behind a long
    // operation.
    template <typename Dispatcher> void ConnectDispatcher(Dispatcher* dispatcher)
    {
        connect(this, &DAST_Manager::Command, dispatcher, &Dispatcher::OnCommand);
        connect(
            dispatcher, &Dispatcher::Response, this,
            [this](const ResponseData& response)
            {
                if (response.m_EntityID == m_MyEntityID)
                    QMetaObject::invokeMethod(
                        this, [this, response] { OnResponse(response); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }

    // The functions below return 0 or a negative status of the parser or of
    // the manager (-ESRCH: not loaded for a run, -ENOEXEC: no such report);
    // some throw a STATUS_T as well, as each says.

    // One packet of an upload from `source`. Throws STATUS_FILE_SEQUENCE_ERROR,
    // STATUS_FILE_DEL_FAIL, STATUS_OP_SECURITY_FAIL (bad cipher, over
    // MAX_UPLOAD_BYTES), STATUS_OP_IN_PROGRESS (a script operation runs),
    // STATUS_BAD_FILE_NAME and file errors.
    int32_t DAST_Put(const QUuid& source, bool start, int32_t packetsRemaining, const QByteArray& data);

    // Loads a stored script into the parser unless it is the one loaded.
    int32_t ScriptLoad(eDastType type, const QString& name);
    int32_t ScriptForceLoad(eDastType type, const QString& name);
    FileVolume GetVolumeForDastType(eDastType type) const;
    // "analytics.dast", "selftest.dast", or the loaded diagnostics script.
    QString GetFileForDastType(eDastType type) const;

    int32_t ScriptQueryNumberOfSteps(eDastType type, const QString& name, uint32_t* count);
    int32_t DiagnosticsQueryNumberOfStepsRemaining(const QString& name, uint32_t* count);
    int32_t ScriptQueryVersion(eDastType type, const QString& name, QString* text);
    int32_t ScriptQueryStepMinTime(eDastType type, const QString& name, uint32_t step, int32_t* ms);
    int32_t ScriptQueryStepMaxTime(eDastType type, const QString& name, uint32_t step, int32_t* ms);
    int32_t ScriptQueryStepImageFormat(eDastType type, const QString& name, uint32_t step, QString* text);
    // The text the parser has (maybe English with -ENXIO) goes to `bytes` in any case.
    int32_t ScriptTranslateTestDescription(eDastType type, const QString& name, const QString& language,
                                           QByteArray* bytes);
    int32_t ScriptTranslateStepDescription(eDastType type, const QString& name, uint32_t step,
                                           const QString& language, QByteArray* bytes);

    // Downloads, one per source: `start` ("!") takes the data and answers no
    // packet; each later request answers the next one. A request without a
    // started download of the same item throws STATUS_FILE_SEQUENCE_ERROR.
    int32_t ScriptGet(const QUuid& source, eDastType type, const QString& name, bool start,
                      uint32_t maxTransferBytes, int32_t* packetsRemaining, QByteArray* data);
    int32_t ScriptImage(const QUuid& source, eDastType type, const QString& name, uint32_t step, bool start,
                        uint32_t maxTransferBytes, int32_t* packetsRemaining, QByteArray* data);
    // The report of the kind. Diagnostics: throws STATUS_OP_NONE_YET before the
    // first step, STATUS_OP_IN_PROGRESS while steps remain; any kind throws
    // STATUS_OP_IN_PROGRESS while its operation runs.
    int32_t ScriptReport(const QUuid& source, eDastType type, bool start, uint32_t maxTransferBytes,
                         int32_t* packetsRemaining, QByteArray* data);
    // Drops the downloads and the upload of a source that has gone.
    void ForgetSource(const QUuid& source);

    int32_t DiagnosticsList(bool extraInfo, int32_t page, QStringList* list);
    // Throws STATUS_OP_IN_PROGRESS while the script runs, and the file manager's statuses.
    int32_t DiagnosticsDelete(const QString& name);

    // Loads the script, primes its report and makes it the diagnostics run.
    // Throws STATUS_OP_IN_PROGRESS while a script operation runs.
    int32_t DiagnosticsLoad(const QString& name);
    // Loads the analytics or self-test script for a run and primes its report.
    // Throws STATUS_OP_IN_PROGRESS while a script operation runs or a
    // diagnostics run is part-way.
    int32_t ScriptLoadForRun(eDastType type);
    // Starts the kind's operation (the diagnostics script must be the one
    // loaded by DiagnosticsLoad: -ESRCH). Throws STATUS_OP_IN_PROGRESS while
    // a script operation runs.
    int32_t ScriptRun(eDastType type, const QString& name);
    STATUS_T ScriptDone(eDastType type);
    // The DONE? status and the diagnostics run's steps still to run.
    STATUS_T DiagnosticsDone(uint32_t* remaining);
    // Whether the named script's run is part-way (a step done, one left).
    int32_t DiagnosticsPartWay(const QString& name, bool* partWay);

    // On the operation thread: one step of the kind's run. Throws the status
    // the operation ends with.
    void Execute(eDastType type);

    // The internal client, called by the engine on the operation thread.
    const char* EngineSend(const char* cmd, int32_t* length);
    void EngineReport(const char* msg, uint32_t size);

signals:
    void Command(CommandData data);

public slots:
    void OnResponse(ResponseData response);

private:
    DAST_Manager();
    friend class DAST_ManagerBuild;

    struct Download
    {
        QString m_Key;
        QByteArray m_Data;
        uint32_t m_PacketSize = 1;
        int32_t m_Packets = 0;
        int32_t m_Remaining = 0;
    };
    // A script as a run took it: a run never reads the parser's cache.
    struct Run
    {
        QString m_Name;
        QByteArray m_Text;
        uint32_t m_Steps = 0;
    };
    // What a step takes from its script before its program runs.
    struct StepPlan
    {
        QByteArray m_Program;
        QByteArray m_Description;
        int32_t m_WaitMs = 0;
    };

    void InstallBuiltIn(const char* kind, const char* resource, const char* message);
    static QString CheckedName(const QString& name);
    void ThrowIfBusy() const;
    uint32_t ResolveStep(eDastType type, const QString& name, uint32_t step) const;
    // Loads the script, then asks `lookUp` for the text in the language (none: English).
    int32_t Translate(eDastType type, const QString& name, const QString& language, QByteArray* bytes,
                      const std::function<int32_t(const char*, const char**)>& lookUp);
    int32_t LoadText(const QByteArray& text);
    QByteArray ReadScript(eDastType type, const QString& name, int32_t* status);
    void DropUpload();

    int32_t DataGet(const QUuid& source, const QString& key, bool start, uint32_t maxTransferBytes,
                    const QByteArray& allData, int32_t* packetsRemaining, QByteArray* chunkOfData);

    int32_t ReportPrime(eDastType type, const QString& testName);
    StepPlan ScriptOpenStep(eDastType type, const Run& run, uint32_t step);
    void ScriptCloseResult(eDastType type, const StepPlan& plan, bool passed);
    void ScriptComplete(eDastType type, const QString& fileName);
    bool RunProgram(const StepPlan& plan);

    mutable QRecursiveMutex m_Lock;

    QString m_CurrentLoadedScript;
    QString m_CurrentGetTestName;

    bool m_UploadActive = false;
    QUuid m_UploadSource;
    int32_t m_TestPacketsPutRemaining = 0;
    int64_t m_UploadBytes = 0;

    QHash<QUuid, Download> m_Downloads;

    // The diagnostics run (LOAD to its last step) and the one-shot run of an
    // analytics or self-test operation.
    Run m_Diagnostics;
    uint32_t m_DiagnosticsStep = 0;
    bool m_DiagnosticsLoaded = false;
    bool m_DiagnosticsPassed = true;
    Run m_OneShot;
    // The script operation started and not yet ended; NUM_OPERATIONS for none.
    OperationId m_Busy = NUM_OPERATIONS;

    // The open result: its next member number, when it opened, its first
    // failing status.
    uint32_t m_CurrentResult = 1;
    time_t m_DiagnosticsStepStartTime = 0;
    STATUS_T m_StepStatus = STATUS_OK;

    // The client (operation thread only): commands sent and responses seen
    // count up together, since the dispatcher answers in order; a response
    // whose number is not the awaited one is late and dropped.
    QByteArray m_FullResponseSCP;
    QEventLoop* m_EventLoop = nullptr;
    uint64_t m_Sent = 0;
    uint64_t m_Answered = 0;
    QString m_AwaitedNoun;
    bool m_Waiting = false;
    bool m_AnswerArrived = false;
    STATUS_T m_AnswerStatus = STATUS_OK;
    bool m_ReportIsAnswer = false;
    int32_t m_WaitMs = 30000;
};
