/*
 * Maps each button to a behaviour, keeps that map in an ini file and carries out presses. Load
 * lays the defaults down first and then the file's words over them; SetBehavior changes an entry
 * and saves the whole map at once. TriggerButton looks the behaviour up and either records the
 * press for GetButtonsTriggeredList or calls the registered measurement trigger. The map and the
 * record share one recursive lock, which lets locked methods call each other.
 */
#include "Buttons.h"

#include "base/Debug.h"
#include "base/FileManager.h"
#include "base/FileNames.h"
#include "base/IniFile.h"
#include "base/ParamManager.h"
#include "base/Singleton.h"
#include "base/StringTables.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <unistd.h>

const char* const Buttons::BUTTONS_FILE = "buttons.ini";

namespace
{
LazySingleton<Buttons> s_Buttons;
std::atomic<Buttons::MeasureTrigger> g_MeasureTrigger{nullptr};
constexpr mode_t FILE_MODE = 0644;
} // namespace

void Buttons::SetMeasureTrigger(MeasureTrigger trigger)
{
    g_MeasureTrigger.store(trigger);
}

Buttons* Buttons::Instance()
{
    return s_Buttons.Get([] { return new Buttons(); });
}

Buttons::Buttons() : XObjectWithSettings(nullptr)
{
    Load();
    Debug(QStringLiteral("Buttons Init Complete"), DEBUG_INT);
}

QString Buttons::FilePath()
{
    return FileManager::SettingsFilePath(fvUSER, BUTTONS_FILE);
}

// Changes memory only; the file keeps its old words until Save. Existing entries are updated in
// place, and missing ones are inserted first so that the lookup below finds an entry.
void Buttons::SetAllToDefaults()
{
    QMutexLocker lock(&m_Lock);
    for (int i = 0; i < NUM_BUTTONS; ++i)
    {
        const eButton id = static_cast<eButton>(i);
        if (!m_Buttons.contains(id))
            m_Buttons.insert(id, std::make_shared<ButtonEntry>(ButtonEntry{id, eButtonBehaviorNoOp}));
        m_Buttons[id]->m_ButtonBehavior = GetDefaultBehavior(id);
        m_ButtonToggleState[i] = false;
    }
}

void Buttons::Load()
{
    QMutexLocker lock(&m_Lock);
    // A button without a word in the file keeps the default set here.
    SetAllToDefaults();
    IniFile ini(FilePath());
    IniSettings& file = ini.Settings();
    for (auto it = m_Buttons.begin(); it != m_Buttons.end(); ++it)
    {
        QString word;
        // A word that is not in the behaviour table comes back as no-op, which replaces the
        // default as well.
        if (GetSetting_string(file, GetButtonIDString(it.key()), &word))
            (*it)->m_ButtonBehavior = GetButtonBehaviorFromString(word);
    }
}

void Buttons::Save()
{
    QMutexLocker lock(&m_Lock);
    // The user volume's directory may not exist yet when the first save comes.
    QDir().mkpath(FileNames::VolumeDir(fvUSER));
    IniFile ini(FilePath(), FILE_MODE);
    IniSettings& file = ini.Settings();
    for (auto it = m_Buttons.constBegin(); it != m_Buttons.constEnd(); ++it)
        SetSetting_string(file, GetButtonIDString(it.key()),
                          GetButtonBehaviorString((*it)->m_ButtonBehavior));
    // Whole or not at all, and on the disk once saved.
    if (!ini.Save())
    {
        Error(QStringLiteral("Buttons could not be saved: %1").arg(ini.ErrorString()), STATUS_FILE_WRITE_FAIL,
              this);
        throw STATUS_FILE_WRITE_FAIL;
    }
}

eButtonBehavior Buttons::GetBehavior(eButton buttonID) const
{
    QMutexLocker lock(&m_Lock);
    const auto entry = m_Buttons.constFind(buttonID);
    // The map holds only ids below NUM_BUTTONS, so eButtonNone ends here with a throw.
    if (entry == m_Buttons.constEnd())
        throw STATUS_BOOM_BAD_INDEX;
    return (*entry)->m_ButtonBehavior;
}

void Buttons::SetBehavior(eButton buttonID, eButtonBehavior buttonBehavior)
{
    {
        QMutexLocker lock(&m_Lock);
        const auto entry = m_Buttons.find(buttonID);
        if (entry == m_Buttons.end())
            throw STATUS_BOOM_BAD_INDEX;
        (*entry)->m_ButtonBehavior = buttonBehavior;
        // Saved under the same lock, so no other change slips in between. If Save throws, the new
        // behaviour already holds in memory and the log line below is skipped.
        Save();
    }
    Debug(QStringLiteral("BUTTON ") + GetButtonIDString(buttonID) + QStringLiteral(" set to ") +
              GetButtonBehaviorString(buttonBehavior),
          DEBUG_INT);
}

void Buttons::SetToDefault(eButton buttonID)
{
    SetBehavior(buttonID, GetDefaultBehavior(buttonID));
}

eButtonBehavior Buttons::GetDefaultBehavior(eButton buttonID)
{
    return buttonID == eButtonMeasure ? eButtonBehaviorMeasureAUTO : eButtonBehaviorNoOp;
}

QString Buttons::GetButtonIDString(eButton buttonID)
{
    // The table lookup throws for a value outside the list; an empty string instead keeps log
    // lines and saving from failing on it.
    try
    {
        return GetStringFromList(buttonID, ButtonStrings, NUM_BUTTONS);
    }
    catch (STATUS_T)
    {
        return QString();
    }
}

QString Buttons::GetButtonBehaviorString(eButtonBehavior behavior)
{
    try
    {
        return GetStringFromList(behavior, ButtonBehaviorStrings, NUM_BUTTON_BEHAVIORS);
    }
    catch (STATUS_T)
    {
        return QString();
    }
}

eButtonBehavior Buttons::GetButtonBehaviorFromString(const QString& word)
{
    try
    {
        return static_cast<eButtonBehavior>(
            GetValueFromList(word, ButtonBehaviorStrings, NUM_BUTTON_BEHAVIORS));
    }
    catch (STATUS_T)
    {
        return eButtonBehaviorNoOp;
    }
}

eButton Buttons::GetButtonIDFromString(const QString& word)
{
    try
    {
        return static_cast<eButton>(GetValueFromList(word, ButtonStrings, NUM_BUTTONS));
    }
    catch (STATUS_T)
    {
        // This value has no entry in the map, so passing it on to GetBehavior or TriggerButton
        // throws STATUS_BOOM_BAD_INDEX.
        return eButtonNone;
    }
}

QString Buttons::GetString(eButton buttonID) const
{
    return GetButtonBehaviorString(GetBehavior(buttonID));
}

void Buttons::TriggerButton(eButton buttonID)
{
    // GetBehavior releases the lock before returning, so the measurement trigger further down runs
    // without it and may take its time.
    const eButtonBehavior behavior = GetBehavior(buttonID);
    const uint32_t mask = static_cast<uint32_t>(ParamManager::Instance()->GetInt("PROCESSMASKMEAS"));
    Debug(GetButtonIDString(buttonID) + QStringLiteral(" Button clicked causing ") +
              GetButtonBehaviorString(behavior) + QStringLiteral(" to happen"),
          DEBUG_INT);
    if (behavior == eButtonBehaviorMessage)
    {
        QMutexLocker lock(&m_Lock);
        m_ButtonsTriggered.push_back(buttonID);
        return;
    }
    if (behavior != eButtonBehaviorMeasureAUTO && behavior != eButtonBehaviorMeasureSIMPLE)
        return;
    // Simple mode is the configured mask with one more bit: 0x3 becomes 0x13. Auto mode passes the
    // mask unchanged.
    const uint32_t processMask = behavior == eButtonBehaviorMeasureSIMPLE ? (mask | SIMPLE_MODE_BIT) : mask;
    // Loaded once, so the pointer tested is also the pointer called.
    if (MeasureTrigger trigger = g_MeasureTrigger.load())
        trigger(processMask);
    else
        Debug(QStringLiteral("No measurement to start (process mask 0x%1)").arg(processMask, 0, 16),
              DEBUG_INT);
}

QStringList Buttons::GetButtonsTriggeredList()
{
    std::vector<eButton> taken;
    {
        QMutexLocker lock(&m_Lock);
        // The swap empties the record in one step under the lock; a press that arrives while the
        // words are built goes into the new record and is returned by the next call.
        taken.swap(m_ButtonsTriggered);
    }
    QStringList words;
    for (eButton button : taken)
        words.append(GetButtonIDString(button));
    return words;
}
