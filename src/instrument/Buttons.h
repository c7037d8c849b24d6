#pragma once

// The instrument's buttons and what a press of each does: start a
// measurement (auto or simple mode), record the press for the host, or
// nothing. The behaviours persist in "buttons.ini" in the user volume.

#include "base/XObjectWithSettings.h"

#include <QMap>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <vector>

enum eButton : int32_t
{
    eButtonMeasure = 0,
    NUM_BUTTONS = 1,
    eButtonNone = 2,
};

enum eButtonBehavior : int32_t
{
    eButtonBehaviorNoOp = 0,
    eButtonBehaviorMeasureAUTO = 1,
    eButtonBehaviorMeasureSIMPLE = 2,
    eButtonBehaviorMessage = 3,
    NUM_BUTTON_BEHAVIORS = 4,
};

struct ButtonEntry
{
    eButton m_ButtonID;
    eButtonBehavior m_ButtonBehavior;
};

typedef QMap<eButton, std::shared_ptr<ButtonEntry>> ButtonList;

class Buttons : public XObjectWithSettings
{
    Q_OBJECT

public:
    static const char* const BUTTONS_FILE; // "buttons.ini", in the user volume
    static constexpr uint32_t SIMPLE_MODE_BIT = 0x10;

    // Registration point: starts a measurement with the process mask, or
    // throws its refusal. Until it is filled a trigger is only logged.
    typedef void (*MeasureTrigger)(uint32_t processMask);
    static void SetMeasureTrigger(MeasureTrigger trigger);

    static Buttons* Instance();

    void SetAllToDefaults() override;
    void Save() override;
    void Load() override;

    eButtonBehavior GetBehavior(eButton buttonID) const;
    void SetBehavior(eButton buttonID, eButtonBehavior buttonBehavior);
    void SetToDefault(eButton buttonID);
    static eButtonBehavior GetDefaultBehavior(eButton buttonID);
    static QString GetButtonIDString(eButton buttonID);
    static QString GetButtonBehaviorString(eButtonBehavior behavior);
    static eButtonBehavior GetButtonBehaviorFromString(const QString& word);
    static eButton GetButtonIDFromString(const QString& word);
    QString GetString(eButton buttonID) const;

    void TriggerButton(eButton buttonID);
    // The recorded presses, oldest first; taking them empties the record.
    QStringList GetButtonsTriggeredList();

private:
    Buttons();
    static QString FilePath();

    // Guards the map and the record: presses come from the keypad thread,
    // the commands from the command thread.
    mutable QMutex m_Lock{QMutex::Recursive};
    bool m_ButtonToggleState[NUM_BUTTONS] = {};
    ButtonList m_Buttons;
    std::vector<eButton> m_ButtonsTriggered;
};
