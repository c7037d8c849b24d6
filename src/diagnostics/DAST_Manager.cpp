/*
 * Stores, queries and runs scripts of three kinds: diagnostics, analytics and self-test. An upload
 * arrives in packets, is staged, decrypted, parsed and saved; a run needs a load, then ScriptRun,
 * which starts an operation that calls Execute for one step. While a step's program runs, its
 * commands go out as the Command signal and the answers come back through OnResponse. One parser
 * and one report generator serve all of this, so m_Lock guards them and m_Busy keeps uploads and
 * run loads out meanwhile. Methods call each other with m_Lock held, so it has to be recursive.
 */
#include "DAST_Manager.h"

#include "DAST_EngineBridge.h"
#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/OperatorTask.h"
#include "base/Singleton.h"
#include "base/StatusCodes.h"
#include "identity/Encryption.h"
#include "identity/SerialNums.h"
#include "lib/dast.wrapper/src/DAST_ReportGenerator.h"
#include "lib/dast.wrapper/src/DAST_ScriptParser.h"

#include <QDateTime>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <functional>

// Resources of a static library are pulled in by name, outside any namespace.
static void InitDastResources()
{
    Q_INIT_RESOURCE(dast);
}

// Supplies the construction function that Instance() hands to the singleton holder.
class DAST_ManagerBuild
{
public:
    static DAST_Manager* Build() { return new DAST_Manager(); }
};

namespace
{
LazySingleton<DAST_Manager> s_Manager;

const char* const STAGING_FILE = "dast.temp.dast";
const char* const REPORT_PREFIX = "report_";
const char* const FIRMWARE_VERSION = "18125 1.2.1726";
// Scripts and reports: 0644.
const QFileDevice::Permissions FILE_PERMISSION =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
const int32_t LIST_PAGE_SIZE = 32;
// A step without a maximum time still waits no longer than this for an answer.
const int32_t DEFAULT_WAIT_MS = 30000;

// Throws for a value that is no script kind, so ScriptRun refuses it before m_Busy is touched.
OperationId OperationFor(eDastType type)
{
    switch (type)
    {
    case dastTypeDiagnostics:
        return OP_DIAGNOSTICS;
    case dastTypeAnalytics:
        return OP_ANALYTICS;
    case dastTypeSelfTest:
        return OP_SELFTEST;
    default:
        throw STATUS_BAD_CMD_ARG;
    }
}

time_t Now()
{
    return static_cast<time_t>(QDateTime::currentDateTime().toTime_t());
}

// A script that cannot be read as the run needs it ends the operation with this.
void ThrowIfFailed(int32_t status)
{
    if (status != 0)
        throw STATUS_BAD_INCOMING_DATA;
}

// Makes a copy, so the text outlives a later load into the parser. Null becomes an empty array.
QByteArray TextOrEmpty(const char* text)
{
    return text != nullptr ? QByteArray(text) : QByteArray();
}

// An entry that cannot be read must not stop a report from being primed, so the placeholder value
// goes into the header instead.
QByteArray IdentityEntry(const char* name)
{
    try
    {
        return SerialNums::Instance()->GetString(QString::fromLatin1(name), SERIAL_NUM_ACCESS_READ);
    }
    catch (STATUS_T)
    {
        return QByteArray(SerialNums::UNKNOWN_VALUE);
    }
}

const char* DAST_Send(const char* cmd, int32_t* length)
{
    return DAST_Manager::Instance()->EngineSend(cmd, length);
}

// On entry *length is the size of the encoded data; before the send it becomes the size of the
// decoded command, and on return that of the answer.
const char* DAST_SendBinary(const char* data, const char* encoding, int32_t* length)
{
    static QByteArray decoded;
    // Case and surrounding blanks do not matter, so " base64 " is accepted; any other encoding
    // sends an empty command. The qMax keeps a negative length from making QByteArray measure the
    // data by its terminating NUL.
    if (QByteArray(encoding).trimmed().toUpper() == "BASE64")
        decoded = QByteArray::fromBase64(QByteArray(data, qMax(*length, 0)));
    else
        decoded.clear();
    *length = decoded.size();
    return DAST_Send(decoded.constData(), length);
}

void DAST_Report(const char* msg, uint32_t size)
{
    DAST_Manager::Instance()->EngineReport(msg, size);
}

// The three executors ignore their argument: ScriptRun starts each operation with 0, and Execute
// takes the step number from the manager's own state.
void Diagnostics_Exec(uint32_t)
{
    DAST_Manager::Instance()->Execute(dastTypeDiagnostics);
}

void Analytics_Exec(uint32_t)
{
    DAST_Manager::Instance()->Execute(dastTypeAnalytics);
}

void SelfTest_Exec(uint32_t)
{
    DAST_Manager::Instance()->Execute(dastTypeSelfTest);
}
} // namespace

// The resources must be registered before InstallBuiltIn opens the two scripts by their resource
// paths.
DAST_Manager::DAST_Manager() : XObject(nullptr)
{
    InitDastResources();
    InstallBuiltIn("analytics", ":/dast/analytics.dast", "Copying analytics to file system");
    InstallBuiltIn("selftest", ":/dast/selftest.dast", "Copying selftest to file system");
}

DAST_Manager* DAST_Manager::Instance()
{
    return s_Manager.Get(&DAST_ManagerBuild::Build);
}

DAST_Manager* DAST_Manager::Existing()
{
    return s_Manager.Existing();
}

// Puts the built-in script of a kind on its volume unless a file is there already. Every kind
// other than "analytics" goes to the self-test volume.
void DAST_Manager::InstallBuiltIn(const char* kind, const char* resource, const char* message)
{
    const FileVolume volume = QByteArray(kind) == "analytics" ? fvANALYTICS : fvSELFTEST;
    const QString file = QString::fromLatin1(kind) + QStringLiteral(".dast");
    FileManager* files = FileManager::Instance();
    // An uploaded script of the kind survives restarts.
    if (files->FileExists(volume, file))
        return;
    DebugLog(QString::fromLatin1(message), nullptr, false, INFO_INT);
    QFile builtIn(QString::fromLatin1(resource));
    // Thrown from within the constructor, so without its built-in scripts no manager comes into
    // being.
    if (!builtIn.open(QIODevice::ReadOnly))
        throw STATUS_FILE_READ_FAIL;
    files->SaveFile(volume, file, builtIn.readAll(), FILE_PERMISSION);
}

// Resets the diagnostics run and starts the parser and the engine before the executors are
// registered, because an executor leads straight to Execute, which needs both.
void DAST_Manager::Init()
{
    {
        QMutexLocker lock(&m_Lock);
        m_CurrentLoadedScript.clear();
        m_Diagnostics = Run();
        m_DiagnosticsStep = 0;
        m_DiagnosticsLoaded = false;
        DAST_ScriptParserInit();
        DAST_EngineBridge::Init(&DAST_Send, &DAST_SendBinary, &DAST_Report);
    }
    OperatorTask::SetExecutor(OP_DIAGNOSTICS, &Diagnostics_Exec);
    OperatorTask::SetExecutor(OP_ANALYTICS, &Analytics_Exec);
    OperatorTask::SetExecutor(OP_SELFTEST, &SelfTest_Exec);
    // The responses to the manager's commands arrive as queued slot calls,
    // which a step's nested loop on the operation thread takes in.
    QThread* operations = OperatorTask::Instance();
    // Qt lets an object be moved only from the thread it lives in, so the first Init has to be
    // called there. A repeated Init finds the thread already right and skips the move.
    if (thread() != operations)
        moveToThread(operations);
}

// Names are kept in lower case throughout, so "Test.DAST" and "test.dast" are one script.
// Comparisons with m_Name and m_CurrentLoadedScript rely on this and lower the other side first.
QString DAST_Manager::CheckedName(const QString& name)
{
    const QString lower = name.toLower();
    FileManager::ValidateFileName(lower);
    return lower;
}

// NUM_OPERATIONS in m_Busy means idle. The callers hold m_Lock, so the answer stays true for as
// long as they keep it.
void DAST_Manager::ThrowIfBusy() const
{
    if (m_Busy != NUM_OPERATIONS)
        throw STATUS_OP_IN_PROGRESS;
}

FileVolume DAST_Manager::GetVolumeForDastType(eDastType type) const
{
    switch (type)
    {
    case dastTypeDiagnostics:
        return fvDIAGNOSTICS;
    case dastTypeAnalytics:
        return fvANALYTICS;
    case dastTypeSelfTest:
        return fvSELFTEST;
    default:
        throw STATUS_BAD_CMD_ARG;
    }
}

// Analytics and self-test have one fixed file each, which an upload replaces. For diagnostics the
// result is the name of the current run, empty when there is none, so DAST_Put puts the script's
// own name in its place.
QString DAST_Manager::GetFileForDastType(eDastType type) const
{
    switch (type)
    {
    case dastTypeDiagnostics:
    {
        QMutexLocker lock(&m_Lock);
        return m_Diagnostics.m_Name;
    }
    case dastTypeAnalytics:
        return QStringLiteral("analytics.dast");
    case dastTypeSelfTest:
        return QStringLiteral("selftest.dast");
    default:
        throw STATUS_BAD_CMD_ARG;
    }
}

// ---------------------------------------------------------------- uploads

void DAST_Manager::DropUpload()
{
    // The counters are reset first, so the upload has ended even if its staging file cannot be
    // removed.
    m_UploadActive = false;
    m_TestPacketsPutRemaining = 0;
    m_UploadBytes = 0;
    FileManager* files = FileManager::Instance();
    if (files->FileExists(fvDEV, QString::fromLatin1(STAGING_FILE)))
    {
        // A failed delete is swallowed so that the caller can report its own error. A file left
        // behind is deleted by the next start packet.
        try
        {
            files->DeleteFile(fvDEV, QString::fromLatin1(STAGING_FILE));
        }
        catch (STATUS_T)
        {
        }
    }
}

// Takes one packet of an upload. The start packet tells how many follow and the count falls to 0:
// a script in three packets comes as 2, 1, 0, and one in a single packet as a start with 0. The
// last packet also decrypts, parses and saves the script.
int32_t DAST_Manager::DAST_Put(const QUuid& source, bool start, int32_t packetsRemaining,
                               const QByteArray& data)
{
    QMutexLocker lock(&m_Lock);
    ThrowIfBusy();
    FileManager* files = FileManager::Instance();
    const QString staging = QString::fromLatin1(STAGING_FILE);
    if (start)
    {
        if (packetsRemaining < 0)
            throw STATUS_BAD_CMD_ARG;
        // Cleared before the delete, so that if it throws no upload counts as active and later
        // continuation packets are refused.
        m_UploadActive = false;
        if (files->FileExists(fvDEV, staging))
            files->DeleteFile(fvDEV, staging); // STATUS_FILE_DEL_FAIL fails the packet
        m_UploadActive = true;
        m_UploadSource = source;
        m_UploadBytes = 0;
    }
    else if (!m_UploadActive || source != m_UploadSource || packetsRemaining != m_TestPacketsPutRemaining - 1)
    {
        // A continuation must come from the source that sent the start and count down by exactly
        // one: after 5 only 4 will do. A refused packet changes nothing, so the upload can still
        // go on with the right one.
        throw STATUS_FILE_SEQUENCE_ERROR;
    }

    // Checked before the append, so the staging file does not grow past the limit. Reaching the
    // limit exactly is allowed; one byte more drops the whole upload.
    if (m_UploadBytes + data.size() > MAX_UPLOAD_BYTES)
    {
        DropUpload();
        throw STATUS_OP_SECURITY_FAIL;
    }
    try
    {
        // A failed append may leave the staged text incomplete, so the upload is dropped and has
        // to begin again with a start packet.
        files->AppendToFile(fvDEV, staging, data, FILE_PERMISSION);
    }
    catch (STATUS_T)
    {
        DropUpload();
        throw;
    }
    m_UploadBytes += data.size();
    m_TestPacketsPutRemaining = packetsRemaining;
    if (m_TestPacketsPutRemaining != 0)
        return 0;

    // All packets are in. The upload ends here whatever the steps below bring, so a script that
    // fails to parse must be sent again from the start.
    m_UploadActive = false;
    QByteArray bytes = files->GetFile(fvDEV, staging);
    // Decrypts in place, then cuts at the first zero byte: decrypted bytes "AB", 0, 0 are parsed
    // and saved as the two bytes "AB".
    Encryption_DAST_Decrypt(bytes.constData(), bytes.data(), bytes.size());
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);

    // Parsing comes before saving, so a faulty upload does not replace the stored script. The
    // staging file stays until the next start packet removes it.
    const int32_t status = LoadText(bytes);
    if (status != 0)
        return status;
    // The kind is read from the script, not from the sender. If it stayed at NUM_DAST_TYPES,
    // GetFileForDastType would throw before anything is saved.
    eDastType type = NUM_DAST_TYPES;
    const char* scriptName = nullptr;
    DAST_ScriptParserGetDastType(&type);
    DAST_ScriptParserGetHeaderScriptName(&scriptName);
    QString file = GetFileForDastType(type);
    if (type == dastTypeDiagnostics)
        file = CheckedName(QString::fromUtf8(scriptName));
    m_CurrentGetTestName = QString::fromUtf8(scriptName).toLower();
    // The decrypted text is what gets stored, since ReadScript later gives the file's bytes to the
    // parser as they are.
    files->SaveFile(GetVolumeForDastType(type), file, bytes, FILE_PERMISSION);
    files->DeleteFile(fvDEV, staging);
    // An upload ends the loaded state: a run part-way through a script that
    // may have just changed cannot go on; the next LOAD starts afresh.
    m_Diagnostics = Run();
    m_DiagnosticsStep = 0;
    m_DiagnosticsLoaded = false;
    return 0;
}

// ---------------------------------------------------------------- loading and queries

int32_t DAST_Manager::LoadText(const QByteArray& text)
{
    // The parser then holds a text no cache entry names.
    m_CurrentLoadedScript.clear();
    return DAST_ScriptParserLoad(text.constData());
}

// A missing file is reported through *status as -ENOENT with empty data, while a wrong kind
// throws. Callers must look at *status, because an empty array alone does not tell a missing
// script from an empty one.
QByteArray DAST_Manager::ReadScript(eDastType type, const QString& name, int32_t* status)
{
    const QString file = CheckedName(name);
    FileManager* files = FileManager::Instance();
    const FileVolume volume = GetVolumeForDastType(type);
    if (!files->FileExists(volume, file))
    {
        *status = -ENOENT;
        return QByteArray();
    }
    *status = 0;
    return files->GetFile(volume, file);
}

// Makes sure the parser holds the named script before a query. An empty name keeps whatever the
// parser holds now, and a name that matches the last load saves reading and parsing it again.
int32_t DAST_Manager::ScriptLoad(eDastType type, const QString& name)
{
    QMutexLocker lock(&m_Lock);
    if (name.isEmpty())
        return 0;
    if (name.toLower() == m_CurrentLoadedScript)
        return 0;
    return ScriptForceLoad(type, name);
}

int32_t DAST_Manager::ScriptForceLoad(eDastType type, const QString& name)
{
    QMutexLocker lock(&m_Lock);
    int32_t status = 0;
    // If the file is missing, the parser and m_CurrentLoadedScript are both left as they were and
    // still agree.
    const QByteArray text = ReadScript(type, name, &status);
    if (status != 0)
        return status;
    status = LoadText(text);
    // Set only after a good parse. LoadText has cleared the name, so after a failed one the next
    // query loads again instead of trusting the parser's state.
    if (status == 0)
        m_CurrentLoadedScript = name.toLower();
    return status;
}

// Turns NEXT_STEP into a number. For the current diagnostics run it is the step after the last one
// finished: with 2 done, step 3. For any other script it is step 1. Steps count from 1, and the
// result is not checked against the script's length.
uint32_t DAST_Manager::ResolveStep(eDastType type, const QString& name, uint32_t step) const
{
    if (step != NEXT_STEP)
        return step;
    if (type == dastTypeDiagnostics && name.toLower() == m_Diagnostics.m_Name)
        return m_DiagnosticsStep + 1;
    return 1;
}

int32_t DAST_Manager::ScriptQueryNumberOfSteps(eDastType type, const QString& name, uint32_t* count)
{
    QMutexLocker lock(&m_Lock);
    const int32_t status = ScriptLoad(type, name);
    return status != 0 ? status : DAST_ScriptParserGetNumberOfSteps(count);
}

// For the current run the finished steps are taken off: 5 steps with 2 done leave 3. Any other
// script has not begun, so its full count is returned.
int32_t DAST_Manager::DiagnosticsQueryNumberOfStepsRemaining(const QString& name, uint32_t* count)
{
    QMutexLocker lock(&m_Lock);
    uint32_t steps = 0;
    const int32_t status = ScriptQueryNumberOfSteps(dastTypeDiagnostics, name, &steps);
    if (status != 0)
        return status;
    const bool running = name.toLower() == m_Diagnostics.m_Name;
    *count = running && m_DiagnosticsStep <= steps ? steps - m_DiagnosticsStep : steps;
    return 0;
}

// The parser's text is copied into *text while m_Lock is still held, as another thread could load
// a different script right after. On failure *text is left alone.
int32_t DAST_Manager::ScriptQueryVersion(eDastType type, const QString& name, QString* text)
{
    QMutexLocker lock(&m_Lock);
    int32_t status = ScriptLoad(type, name);
    const char* version = nullptr;
    if (status == 0)
        status = DAST_ScriptParserGetHeaderScriptVersion(&version);
    if (status == 0)
        *text = QString::fromUtf8(version);
    return status;
}

int32_t DAST_Manager::ScriptQueryStepMinTime(eDastType type, const QString& name, uint32_t step, int32_t* ms)
{
    QMutexLocker lock(&m_Lock);
    const int32_t status = ScriptLoad(type, name);
    return status != 0 ? status : DAST_ScriptParserGetStepTimeMin(ResolveStep(type, name, step), ms);
}

int32_t DAST_Manager::ScriptQueryStepMaxTime(eDastType type, const QString& name, uint32_t step, int32_t* ms)
{
    QMutexLocker lock(&m_Lock);
    const int32_t status = ScriptLoad(type, name);
    return status != 0 ? status : DAST_ScriptParserGetStepTimeMax(ResolveStep(type, name, step), ms);
}

// The parser returns format, data and encoding together; only the format is passed on here, and
// ScriptImage delivers the data.
int32_t DAST_Manager::ScriptQueryStepImageFormat(eDastType type, const QString& name, uint32_t step,
                                                 QString* text)
{
    QMutexLocker lock(&m_Lock);
    int32_t status = ScriptLoad(type, name);
    const char* format = nullptr;
    const char* data = nullptr;
    const char* encoding = nullptr;
    if (status == 0)
        status = DAST_ScriptParserGetStepImage(ResolveStep(type, name, step), &format, &data, &encoding);
    if (status == 0)
        *text = QString::fromUtf8(format);
    return status;
}

// Shared part of both description queries: it loads the script, then lets lookUp ask the parser
// under the same lock. An empty language is passed as null. Once the script is loaded *bytes is
// set even if the lookup fails, and is empty when no text came back.
int32_t DAST_Manager::Translate(eDastType type, const QString& name, const QString& language,
                                QByteArray* bytes,
                                const std::function<int32_t(const char*, const char**)>& lookUp)
{
    QMutexLocker lock(&m_Lock);
    int32_t status = ScriptLoad(type, name);
    if (status != 0)
        return status;
    const QByteArray code = language.toUtf8();
    const char* text = nullptr;
    status = lookUp(code.isEmpty() ? nullptr : code.constData(), &text);
    *bytes = TextOrEmpty(text);
    return status;
}

int32_t DAST_Manager::ScriptTranslateTestDescription(eDastType type, const QString& name,
                                                     const QString& language, QByteArray* bytes)
{
    return Translate(type, name, language, bytes, &DAST_ScriptParserGetHeaderScriptDescriptionTranslated);
}

int32_t DAST_Manager::ScriptTranslateStepDescription(eDastType type, const QString& name, uint32_t step,
                                                     const QString& language, QByteArray* bytes)
{
    // Capturing by reference is fine because Translate calls the function before it returns.
    // ResolveStep thus also runs under the lock that Translate holds.
    return Translate(
        type, name, language, bytes,
        [&](const char* code, const char** text)
        { return DAST_ScriptParserGetStepDescriptionTranslated(ResolveStep(type, name, step), code, text); });
}

// ---------------------------------------------------------------- downloads

int32_t DAST_Manager::DataGet(const QUuid& source, const QString& key, bool start, uint32_t maxTransferBytes,
                              const QByteArray& allData, int32_t* packetsRemaining, QByteArray* chunkOfData)
{
    // A transfer size of 0 is raised to 1, since the size is a divisor below.
    const uint32_t size = qMax<uint32_t>(maxTransferBytes, 1);
    if (start)
    {
        Download download;
        download.m_Key = key;
        download.m_Data = allData;
        download.m_PacketSize = size;
        // Counts the packets that follow the first one. 1000 bytes at 400 give 2, so the chunks
        // are 400, 400 and 200 bytes with 2, 1 and 0 remaining. 800 bytes at 400 also give 2, and
        // the last chunk is empty.
        download.m_Packets = static_cast<int32_t>(static_cast<uint32_t>(allData.size()) / size);
        download.m_Remaining = download.m_Packets;
        // Each source has one download at a time, and a new start replaces the old one. The start
        // returns no data; the first chunk comes with the next call.
        m_Downloads.insert(source, download);
        return 0;
    }
    // A continuation must ask for the same thing as the start did, which the key settles. Without
    // a start, or after the last chunk, it fails as out of sequence.
    auto it = m_Downloads.find(source);
    if (it == m_Downloads.end() || it->m_Key != key)
        throw STATUS_FILE_SEQUENCE_ERROR;
    *packetsRemaining = it->m_Remaining;
    // The offset follows from the packets already sent: with 2 packets at 400 bytes and 1
    // remaining, 400 * (2 - 1) = 400. The size given at the start is used, so a different one in a
    // later call does not shift the chunks.
    const int64_t offset = int64_t(it->m_PacketSize) * (it->m_Packets - it->m_Remaining);
    *chunkOfData = it->m_Data.mid(static_cast<int>(offset), static_cast<int>(it->m_PacketSize));
    // The entry goes away with the last chunk, the one that reports 0 remaining.
    if (it->m_Remaining == 0)
        m_Downloads.erase(it);
    else
        --it->m_Remaining;
    return 0;
}

int32_t DAST_Manager::ScriptGet(const QUuid& source, eDastType type, const QString& name, bool start,
                                uint32_t maxTransferBytes, int32_t* packetsRemaining, QByteArray* data)
{
    QMutexLocker lock(&m_Lock);
    const QString file = CheckedName(name);
    const QString key = QStringLiteral("get/%1/%2").arg(static_cast<int>(type)).arg(file);
    QByteArray all;
    // The file is read at the start only. Later packets come from the copy in m_Downloads, so
    // replacing or deleting the script part-way does not mix two versions.
    if (start)
        all = FileManager::Instance()->GetFile(GetVolumeForDastType(type), file);
    return DataGet(source, key, start, maxTransferBytes, all, packetsRemaining, data);
}

int32_t DAST_Manager::ScriptImage(const QUuid& source, eDastType type, const QString& name, uint32_t step,
                                  bool start, uint32_t maxTransferBytes, int32_t* packetsRemaining,
                                  QByteArray* data)
{
    QMutexLocker lock(&m_Lock);
    // The resolved number is part of the key. A download begun with NEXT_STEP therefore fails as
    // out of sequence if the run finishes a step meanwhile, rather than carrying on with the image
    // of another step.
    const uint32_t resolved = ResolveStep(type, name, step);
    const QString key =
        QStringLiteral("image/%1/%2/%3").arg(static_cast<int>(type)).arg(name.toLower()).arg(resolved);
    QByteArray all;
    if (start)
    {
        int32_t status = ScriptLoad(type, name);
        const char* format = nullptr;
        const char* encoded = nullptr;
        const char* encoding = nullptr;
        if (status == 0)
            status = DAST_ScriptParserGetStepImage(resolved, &format, &encoded, &encoding);
        if (status != 0)
            return status;
        // The image is handed out as it stands in the script, still encoded.
        all = QByteArray(encoded);
    }
    return DataGet(source, key, start, maxTransferBytes, all, packetsRemaining, data);
}

int32_t DAST_Manager::ScriptReport(const QUuid& source, eDastType type, bool start, uint32_t maxTransferBytes,
                                   int32_t* packetsRemaining, QByteArray* data)
{
    QMutexLocker lock(&m_Lock);
    const QString key = QStringLiteral("report/%1").arg(static_cast<int>(type));
    QByteArray all;
    if (start)
    {
        // Each noun hands out a report of its own kind only.
        eDastType held = NUM_DAST_TYPES;
        // The generator holds one report at a time, so one of another kind means that this kind
        // has none to give.
        if (DAST_ReportGeneratorGetDastType(&held) != 0 || held != type)
            return -ENOEXEC;
        if (m_Busy == OperationFor(type))
            throw STATUS_OP_IN_PROGRESS;
        if (type == dastTypeDiagnostics)
        {
            if (m_Diagnostics.m_Name.isEmpty())
                return -ENOEXEC;
            // A diagnostics report is given out only once the run is complete. With 3 steps, 0
            // done means none yet, 1 or 2 done means in progress, and 3 done passes.
            if (m_DiagnosticsStep == 0)
                throw STATUS_OP_NONE_YET;
            if (m_DiagnosticsStep < m_Diagnostics.m_Steps)
                throw STATUS_OP_IN_PROGRESS;
        }
        char* text = nullptr;
        const int32_t status = DAST_ReportGeneratorGetFullReport(&text);
        if (status != 0)
            return status;
        all = QByteArray(text);
        // The generator hands over a malloc'ed text, which is freed once copied.
        std::free(text);
    }
    return DataGet(source, key, start, maxTransferBytes, all, packetsRemaining, data);
}

// Drops what is held for one source: its download and, if it is the one uploading, the unfinished
// upload with its staging file. Transfers of other sources go on.
void DAST_Manager::ForgetSource(const QUuid& source)
{
    QMutexLocker lock(&m_Lock);
    m_Downloads.remove(source);
    if (m_UploadActive && m_UploadSource == source)
        DropUpload();
}

// ---------------------------------------------------------------- listing and deleting

int32_t DAST_Manager::DiagnosticsList(bool extraInfo, int32_t page, QStringList* list)
{
    QMutexLocker lock(&m_Lock);
    if (page < 0)
        return -EINVAL;
    QStringList entries;
    // With extra information every script is loaded in turn, on all pages, and one that fails to
    // load ends the listing with its status. *list is not touched before the loop is through.
    for (const QString& file : FileManager::Instance()->GetFileList(fvDIAGNOSTICS, false))
    {
        if (!extraInfo)
        {
            entries << file;
            continue;
        }
        uint32_t steps = 0;
        QString version;
        int32_t status = ScriptQueryNumberOfSteps(dastTypeDiagnostics, file, &steps);
        if (status == 0)
            status = ScriptQueryVersion(dastTypeDiagnostics, file, &version);
        if (status != 0)
            return status;
        entries << QStringLiteral("%1 %2 %3").arg(file, version).arg(steps);
    }
    list->clear();
    // 70 files fill three pages: page 0 has entries 0 to 31, page 1 has 32 to 63, both followed by
    // "...", and page 2 has 64 to 69 without it. A page past the end gives an empty list. The
    // 64-bit product keeps a large page number from overflowing.
    const int64_t first = int64_t(page) * LIST_PAGE_SIZE;
    for (int64_t i = first; i < entries.size() && i < first + LIST_PAGE_SIZE; ++i)
        list->append(entries.at(static_cast<int>(i)));
    if (first + LIST_PAGE_SIZE < entries.size())
        list->append(QStringLiteral("..."));
    return 0;
}

int32_t DAST_Manager::DiagnosticsDelete(const QString& name)
{
    QMutexLocker lock(&m_Lock);
    const QString file = CheckedName(name);
    // Only the script whose step is running is protected; others may be deleted during a run.
    if (m_Busy == OP_DIAGNOSTICS && file == m_Diagnostics.m_Name)
        throw STATUS_OP_IN_PROGRESS;
    FileManager::Instance()->DeleteFile(fvDIAGNOSTICS, file);
    // The parser's copy and the run state must go with the file, or queries would still answer for
    // a deleted script and ScriptRun would still start it.
    if (file == m_CurrentLoadedScript)
    {
        m_CurrentLoadedScript.clear();
        DAST_ScriptParserClear();
    }
    if (file == m_Diagnostics.m_Name)
    {
        m_Diagnostics = Run();
        m_DiagnosticsStep = 0;
        m_DiagnosticsLoaded = false;
    }
    return 0;
}

// ---------------------------------------------------------------- runs

int32_t DAST_Manager::ReportPrime(eDastType type, const QString& testName)
{
    const char* version = nullptr;
    const char* name = nullptr;
    const char* description = nullptr;
    // The script must already be in the parser. The header is read before the generator is
    // initialised, so if that fails the previous report is kept.
    int32_t status = DAST_ScriptParserGetHeaderScriptVersion(&version);
    if (status == 0)
        status = DAST_ScriptParserGetHeaderScriptName(&name);
    if (status == 0)
        status = DAST_ScriptParserGetHeaderScriptDescription(&description);
    if (status != 0)
        return status;

    const QByteArray model = IdentityEntry("MODEL");
    const QByteArray serial = IdentityEntry("INST");
    const time_t now = Now();
    status = DAST_ReportGeneratorInit(type);
    if (status != 0)
        return status;
    // Only a diagnostics report carries a test name and a start time; Execute adds the end time
    // and the overall status after the last step.
    if (type == dastTypeDiagnostics)
    {
        DAST_ReportGeneratorDiagnosticsSetHeaderTestName(testName.toUtf8().constData());
        DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeStart(now);
    }
    DAST_ReportGeneratorSetHeaderReportVersion("1.0");
    DAST_ReportGeneratorSetHeaderInstrumentFirmware(FIRMWARE_VERSION);
    DAST_ReportGeneratorSetHeaderInstrumentSerialNum(serial.constData());
    DAST_ReportGeneratorSetHeaderInstrumentModel(model.constData());
    DAST_ReportGeneratorSetHeaderScriptVersion(version);
    DAST_ReportGeneratorSetHeaderScriptName(name);
    DAST_ReportGeneratorSetHeaderScriptDescription(description);
    DAST_ReportGeneratorSetHeaderFormatVersion("1.0");
    DAST_ReportGeneratorSetHeaderInstrumentTime(now);
    return 0;
}

// Makes a script the current diagnostics run, with no step done. The run is put together in a
// local and stored only when every stage has succeeded.
int32_t DAST_Manager::DiagnosticsLoad(const QString& name)
{
    QMutexLocker lock(&m_Lock);
    ThrowIfBusy();
    int32_t status = 0;
    Run run;
    run.m_Name = CheckedName(name);
    run.m_Text = ReadScript(dastTypeDiagnostics, run.m_Name, &status);
    if (status == 0)
        status = LoadText(run.m_Text);
    if (status == 0)
        m_CurrentLoadedScript = run.m_Name;
    if (status == 0)
        status = DAST_ScriptParserGetNumberOfSteps(&run.m_Steps);
    if (status == 0)
        status = ReportPrime(dastTypeDiagnostics, run.m_Name);
    if (status != 0)
        return status;
    m_Diagnostics = run;
    m_DiagnosticsStep = 0;
    m_DiagnosticsLoaded = true;
    // Starts as passed; Execute turns it false at the first failed step, and it stays so until the
    // next load.
    m_DiagnosticsPassed = true;
    return 0;
}

// The counterpart of DiagnosticsLoad for analytics and self-test, whose file is fixed by the kind.
// These have a single step and no step counter.
int32_t DAST_Manager::ScriptLoadForRun(eDastType type)
{
    QMutexLocker lock(&m_Lock);
    ThrowIfBusy();
    if (type == dastTypeDiagnostics)
        throw STATUS_BAD_CMD_ARG;
    // The report generator holds one report: a diagnostics run part-way keeps it.
    if (m_DiagnosticsLoaded && m_DiagnosticsStep > 0)
        throw STATUS_OP_IN_PROGRESS;
    Run run;
    run.m_Name = GetFileForDastType(type);
    int32_t status = 0;
    run.m_Text = ReadScript(type, run.m_Name, &status);
    if (status == 0)
        status = LoadText(run.m_Text);
    if (status == 0)
        m_CurrentLoadedScript = run.m_Name;
    if (status == 0)
        status = ReportPrime(type, run.m_Name);
    if (status != 0)
        return status;
    // A diagnostics script loaded and not yet started lost its primed report.
    m_DiagnosticsLoaded = false;
    m_OneShot = run;
    return 0;
}

// Starts one step on the operation thread and returns without waiting. A diagnostics script of 3
// steps thus needs three calls. -ESRCH means that the script is not loaded for a run.
int32_t DAST_Manager::ScriptRun(eDastType type, const QString& name)
{
    QMutexLocker lock(&m_Lock);
    ThrowIfBusy();
    const OperationId operation = OperationFor(type);
    if (type == dastTypeDiagnostics)
    {
        if (!m_DiagnosticsLoaded || name.toLower() != m_Diagnostics.m_Name)
            return -ESRCH;
    }
    else
    {
        eDastType held = NUM_DAST_TYPES;
        // The name alone is not enough: a later load may have given the report generator to
        // another kind, so its kind must match as well.
        if (m_OneShot.m_Name != GetFileForDastType(type) || DAST_ReportGeneratorGetDastType(&held) != 0 ||
            held != type)
            return -ESRCH;
    }
    m_Busy = operation;
    try
    {
        OperatorTask::Instance()->OpStart(operation, 0);
    }
    catch (...)
    {
        // Without this, a start that fails would leave the manager busy, as Execute would never
        // run to clear it.
        m_Busy = NUM_OPERATIONS;
        throw;
    }
    return 0;
}

STATUS_T DAST_Manager::ScriptDone(eDastType type)
{
    return OperatorTask::Instance()->GetTrigger(OperationFor(type));
}

STATUS_T DAST_Manager::DiagnosticsDone(uint32_t* remaining)
{
    const STATUS_T status = ScriptDone(dastTypeDiagnostics);
    QMutexLocker lock(&m_Lock);
    *remaining = m_Diagnostics.m_Steps >= m_DiagnosticsStep ? m_Diagnostics.m_Steps - m_DiagnosticsStep : 0;
    return status;
}

// True when at least one step is done and at least one is left: for 5 steps, after 1 to 4 of them.
int32_t DAST_Manager::DiagnosticsPartWay(const QString& name, bool* partWay)
{
    QMutexLocker lock(&m_Lock);
    uint32_t remaining = 0;
    uint32_t steps = 0;
    int32_t status = DiagnosticsQueryNumberOfStepsRemaining(name, &remaining);
    if (status == 0)
        status = ScriptQueryNumberOfSteps(dastTypeDiagnostics, name, &steps);
    if (status != 0)
        return status;
    *partWay = name.toLower() == m_Diagnostics.m_Name && remaining > 0 && remaining < steps;
    return 0;
}

// Prepares a step with m_Lock held by the caller: reads what it needs from the parser, opens a
// result in the report and resets the per-step state. The plan holds copies, because the lock is
// released while the program runs and a query may then load another script.
DAST_Manager::StepPlan DAST_Manager::ScriptOpenStep(eDastType type, const Run& run, uint32_t step)
{
    // Parsed anew for each step from the text kept at load time, since queries between steps may
    // have put another script in the parser.
    ThrowIfFailed(LoadText(run.m_Text));
    StepPlan plan;
    eDastScriptExecuteType form = NUM_DAST_SCRIPT_EXECUTION_TYPES;
    ThrowIfFailed(DAST_ScriptParserGetStepExecutionType(step, &form));
    const char* program = nullptr;
    if (form == dastScriptExecutionTypeBinary)
    {
        // The binary form's text is the program; its encoding is not applied.
        const char* encoding = nullptr;
        ThrowIfFailed(DAST_ScriptParserGetStepExecutionBinary(step, &program, &encoding));
    }
    else
    {
        ThrowIfFailed(DAST_ScriptParserGetStepExecutionString(step, &program));
    }
    plan.m_Program = TextOrEmpty(program);
    if (type == dastTypeDiagnostics)
    {
        const char* description = nullptr;
        ThrowIfFailed(DAST_ScriptParserGetStepDescription(step, &description));
        plan.m_Description = TextOrEmpty(description);
    }
    int32_t maxMs = DEFAULT_WAIT_MS;
    // A step maximum of 5000 is used as it is, while 0, a negative value or a failed read gives
    // 30000.
    if (DAST_ScriptParserGetStepTimeMax(step, &maxMs) != 0 || maxMs <= 0)
        maxMs = DEFAULT_WAIT_MS;
    plan.m_WaitMs = maxMs;

    // The starting value counts as a failure, so a kind that matches no branch ends in the throw
    // below.
    int32_t status = -E2BIG;
    if (type == dastTypeDiagnostics)
        status = DAST_ReportGeneratorDiagnosticsOpenResult();
    else if (type == dastTypeAnalytics)
        status = DAST_ReportGeneratorAnalyticsOpenResult();
    else if (type == dastTypeSelfTest)
        status = DAST_ReportGeneratorSelfTestOpenResult();
    if (status != 0)
        throw STATUS_OP_INVALID_OPERATION;
    // The numbering of the result strings starts again for each step, so its first report becomes
    // step-result-1.
    m_CurrentResult = 1;
    m_StepStatus = STATUS_OK;
    m_DiagnosticsStepStartTime = Now();
    return plan;
}

bool DAST_Manager::RunProgram(const StepPlan& plan)
{
    // No lock here: the program waits for answers in a nested loop.
    m_WaitMs = plan.m_WaitMs;
    // QByteArray keeps a terminating NUL just behind its data, which is what the bridge asks for
    // at script[size].
    const int32_t result = DAST_EngineBridge::ExecuteScript(plan.m_Program.constData(),
                                                            static_cast<uint32_t>(plan.m_Program.size()));
    QMutexLocker lock(&m_Lock);
    // A refused program sent nothing and so did nothing of its step.
    if (result != 0 && m_StepStatus == STATUS_OK)
        m_StepStatus = STATUS_BAD_CMD;
    return m_StepStatus == STATUS_OK;
}

// Closes the result that ScriptOpenStep opened, in the form its kind uses. Analytics and self-test
// record only pass or fail; diagnostics records the status itself with the description and both
// times.
void DAST_Manager::ScriptCloseResult(eDastType type, const StepPlan& plan, bool passed)
{
    int32_t status = -E2BIG;
    if (type == dastTypeAnalytics)
        status = DAST_ReportGeneratorAnalyticsCloseResultBool("analytics-result", passed ? 1 : 0);
    else if (type == dastTypeSelfTest)
        status = DAST_ReportGeneratorSelfTestCloseResultString("self-test-result", passed ? 1 : 0,
                                                               passed ? "pass" : "fail");
    else if (type == dastTypeDiagnostics)
        status = DAST_ReportGeneratorDiagnosticsCloseResult(plan.m_Description.constData(), m_StepStatus,
                                                            m_DiagnosticsStepStartTime, Now());
    if (status != 0)
        throw STATUS_OP_INVALID_OPERATION;
}

// Saves the finished report on the user volume under the script's name with the prefix, for
// instance "report_analytics.dast".
void DAST_Manager::ScriptComplete(eDastType type, const QString& fileName)
{
    char* text = nullptr;
    if (DAST_ReportGeneratorGetFullReport(&text) != 0)
        throw STATUS_OP_INVALID_OPERATION;
    const QByteArray report(text);
    std::free(text);
    FileManager::Instance()->SaveFile(fvUSER, QString::fromLatin1(REPORT_PREFIX) + fileName, report,
                                      FILE_PERMISSION);
}

void DAST_Manager::Execute(eDastType type)
{
    // Makes the manager idle again on every way out, exceptions included. It is declared first and
    // so destroyed last, after the lock guards below have let go.
    struct Idle
    {
        DAST_Manager* manager;
        ~Idle()
        {
            QMutexLocker lock(&manager->m_Lock);
            manager->m_Busy = NUM_OPERATIONS;
        }
    } idle{this};

    StepPlan plan;
    {
        QMutexLocker lock(&m_Lock);
        if (type == dastTypeDiagnostics)
        {
            // Deleted or replaced by another LOAD since RUN.
            if (!m_DiagnosticsLoaded)
                throw STATUS_OP_NONE_YET;
            // The count moves only after the result is closed, so if this throws, the next run
            // opens the same step again.
            plan = ScriptOpenStep(type, m_Diagnostics, m_DiagnosticsStep + 1);
        }
        else
        {
            if (m_OneShot.m_Name != GetFileForDastType(type))
                throw STATUS_OP_NONE_YET;
            plan = ScriptOpenStep(type, m_OneShot, 1);
        }
    }

    // Runs between the two locked parts. m_Busy still keeps uploads, new loads and the deletion of
    // this script away, so the run is unchanged when the lock is taken again.
    const bool passed = RunProgram(plan);

    QMutexLocker lock(&m_Lock);
    ScriptCloseResult(type, plan, passed);
    if (type != dastTypeDiagnostics)
    {
        ScriptComplete(type, m_OneShot.m_Name);
        return;
    }
    ++m_DiagnosticsStep;
    m_DiagnosticsPassed = m_DiagnosticsPassed && passed;
    // More steps to come: the report stays open and the next ScriptRun goes on with it. With 3
    // steps this returns after the first and the second.
    if (m_DiagnosticsStep < m_Diagnostics.m_Steps)
        return;
    DAST_ReportGeneratorDiagnosticsSetHeaderTestStatus(m_DiagnosticsPassed ? 1 : 0);
    DAST_ReportGeneratorDiagnosticsSetHeaderTestTimeEnd(Now());
    // The run is used up, so another ScriptRun needs a new load. Name and step count stay, since
    // ScriptReport uses them to see that the run is complete.
    m_DiagnosticsLoaded = false;
    ScriptComplete(type, m_Diagnostics.m_Name);
}

// ---------------------------------------------------------------- the internal client

const char* DAST_Manager::EngineSend(const char* cmd, int32_t* length)
{
    // A negative length means that the command ends at its NUL.
    const QByteArray text = *length < 0 ? QByteArray(cmd) : QByteArray(cmd, *length);
    CommandData data;
    data.m_EntityID = m_MyEntityID;
    data.m_ConnectionID = eCommConnectionDAST;
    bool readable = true;
    try
    {
        data.m_SCP.SetFullSCP(text);
    }
    catch (STATUS_T status)
    {
        // Not a packet the dispatcher could read: answered here as it would be.
        readable = false;
        // Nothing is sent, so m_Sent is not raised; otherwise the count of answers could never
        // catch up with it.
        SCP refused;
        refused.Respond(status, false);
        m_FullResponseSCP = refused.GetFullSCP();
        m_AnswerStatus = status;
    }

    if (readable)
    {
        data.m_SCP.SetCommConnection(eCommConnectionDAST);
        // OnResponse compares the answer's noun with this one. A command without a noun is matched
        // by an answer named UNKNOWN.
        m_AwaitedNoun = data.m_SCP.Noun().isEmpty() ? QStringLiteral("UNKNOWN") : data.m_SCP.Noun();
        ++m_Sent;
        // The state is set before the signal, because a directly connected receiver may answer
        // during the emit. The loop is then skipped, as nothing would be left to end it.
        m_Waiting = true;
        m_AnswerArrived = false;
        emit Command(data);
        if (!m_AnswerArrived)
        {
            QEventLoop loop;
            QTimer timeout;
            timeout.setSingleShot(true);
            connect(&timeout, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
            timeout.start(m_WaitMs);
            // Points to a local, so it is valid only during exec() and is cleared at once
            // afterwards.
            m_EventLoop = &loop;
            loop.exec();
            m_EventLoop = nullptr;
        }
        m_Waiting = false;
        if (!m_AnswerArrived)
        {
            // No answer within the step's longest time: the command counts as timed out.
            SCP missing = data.m_SCP;
            missing.Respond(STATUS_OP_TIMEOUT, false);
            missing.DoNotEncrypt();
            m_FullResponseSCP = missing.GetFullSCP();
            m_AnswerStatus = STATUS_OP_TIMEOUT;
        }
    }
    // Marks the next report as the one that carries this answer, so EngineReport takes the
    // answer's status into account once.
    m_ReportIsAnswer = true;
    *length = m_FullResponseSCP.size();
    // The engine gets a pointer into the member, which holds good only until the next command
    // replaces the answer.
    return m_FullResponseSCP.constData();
}

void DAST_Manager::OnResponse(ResponseData response)
{
    if (response.m_EntityID != m_MyEntityID)
        return;
    // Counted even if the answer is then ignored, to keep step with m_Sent. If command 1 timed out
    // and command 2 is waiting, the late answer makes 1, which is not 2, and is dropped; the next
    // makes 2 and is taken.
    ++m_Answered;
    // The answer of a command that already timed out (the dispatcher answers
    // in order); never one for another noun.
    if (!m_Waiting || m_Answered != m_Sent || response.m_SCP.Noun() != m_AwaitedNoun)
        return;
    try
    {
        m_FullResponseSCP = response.m_SCP.GetFullSCP();
    }
    catch (STATUS_T status)
    {
        SCP refused = response.m_SCP;
        refused.DoNotEncrypt();
        refused.Respond(status, false);
        m_FullResponseSCP = refused.GetFullSCP();
    }
    m_AnswerStatus = response.m_SCP.GetStatus();
    m_AnswerArrived = true;
    // Null when the answer came during the emit; m_AnswerArrived alone then tells EngineSend.
    if (m_EventLoop != nullptr)
        m_EventLoop->exit(0);
}

// Adds one piece of the program's output to the open result. The first report after a command also
// passes a failed answer on to the step.
void DAST_Manager::EngineReport(const char* msg, uint32_t size)
{
    const QByteArray bytes(msg, static_cast<int>(size));
    QMutexLocker lock(&m_Lock);
    if (m_ReportIsAnswer)
    {
        m_ReportIsAnswer = false;
        // The first failure is kept: later answers, good or bad, do not change the step's status.
        if (m_AnswerStatus != STATUS_OK && m_StepStatus == STATUS_OK)
            m_StepStatus = m_AnswerStatus;
    }
    // The number is used up once per report, so the text attempt and the Base64 one below share
    // the same key.
    const QByteArray key = QByteArray("step-result-") + QByteArray::number(m_CurrentResult++);
    // A zero byte would cut the text short.
    bool binary = bytes.contains('\0');
    try
    {
        // Bytes that cannot be read as a packet are treated as binary too.
        binary = binary || SCP(bytes).HasBinary();
    }
    catch (STATUS_T)
    {
        binary = true;
    }
    // Binary answers, and texts that are no UTF-8, are kept as Base64.
    if (binary || DAST_ReportGeneratorAppendToResultString(key.constData(), bytes.constData()) == -EAGAIN)
        DAST_ReportGeneratorAppendToResultBinary(key.constData(), bytes.toBase64().constData(), "base64");
}
