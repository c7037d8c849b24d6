/*
 * Fills the command table by calling one registration function per noun file, such as
 * RegisterVersionCommands, which adds its rows through CommandTable::Add. Add takes an explicit
 * id, so the order of the calls does not decide the numbering, and CommandTable::Ids lists rows by
 * id whatever the order here. As long as a row has not been added,
 * CommandObjectFactory::Manufacture returns nullptr for its id and the row adds nothing to the
 * noun and verb lists.
 */
#include "CommandTable.h"

#include "CmdHandler_Access.h"
#include "CmdHandler_Accelerometer.h"
#include "CmdHandler_Button.h"
#include "CmdHandler_Adc.h"
#include "CmdHandler_Clock.h"
#include "CmdHandler_EEPROM.h"
#include "CmdHandler_Error.h"
#include "CmdHandler_File.h"
#include "CmdHandler_LED.h"
#include "CmdHandler_GPIO.h"
#include "CmdHandler_Heater.h"
#include "CmdHandler_HomeSensor.h"
#include "CmdHandler_ICCE.h"
#include "CmdHandler_Illuminator.h"
#include "CmdHandler_Motor.h"
#include "CmdHandler_Odometer.h"
#include "CmdHandler_Param.h"
#include "CmdHandler_Position.h"
#include "CmdHandler_Power.h"
#include "CmdHandler_SerialNum.h"
#include "CmdHandler_SystemUnlock.h"
#include "CmdHandler_SystemUpgrade.h"
#include "CmdHandler_TCP.h"
#include "CmdHandler_Temperature.h"
#include "CmdHandler_Trimwell.h"
#include "CmdHandler_Debug.h"
#include "CmdHandler_Help.h"
#include "CmdHandler_Linux.h"
#include "CmdHandler_System.h"
#include "CmdHandler_Version.h"
#include "CmdHandler_Filter.h"
#include "CmdHandler_Gloss.h"
#include "CmdHandler_Meas.h"
#include "CmdHandler_LUT.h"
#include "CmdHandler_Analytics.h"
#include "CmdHandler_DAST.h"
#include "CmdHandler_Diagnostics.h"
#include "CmdHandler_SelfTest.h"
#include "CmdHandler_Camera.h"
#include "CmdHandler_Aperture.h"
#include "CmdHandler_Preview.h"
#include "CmdHandler_Slider.h"
#include "CmdHandler_CalStatus.h"
#include "CmdHandler_CalPlaque.h"
#include "CmdHandler_CalWhite.h"
#include "CmdHandler_CalBlack.h"
#include "CmdHandler_CalSideSensor.h"

#include <mutex>

// One line per noun file built into the firmware.
void RegisterCommandRows()
{
    // Shared by all callers in the process, so the table is filled a single time however many
    // threads call; the others wait in call_once until the running fill returns.
    static std::once_flag once;
    // An exception leaving the lambda does not set the flag, so the next call would begin again at
    // the first function, where Add throws for ids already taken. Two noun files that claim the
    // same id make Add throw STATUS_PARAM_BAD_KEY for the later one.
    std::call_once(once,
                   []
                   {
                       RegisterAccessCommands();
                       RegisterAccelerometerCommands();
                       RegisterButtonCommands();
                       RegisterAdcCommands();
                       RegisterClockCommands();
                       RegisterEEPROMCommands();
                       RegisterErrorCommands();
                       RegisterFileCommands();
                       RegisterLEDCommands();
                       RegisterGPIOCommands();
                       RegisterHomeSensorCommands();
                       RegisterMotorCommands();
                       RegisterHeaterCommands();
                       RegisterIlluminatorCommands();
                       RegisterOdometerCommands();
                       RegisterICCECommands();
                       RegisterParamCommands();
                       RegisterPositionCommands();
                       RegisterPowerCommands();
                       RegisterSerialNumCommands();
                       RegisterSystemUnlockCommand();
                       RegisterSystemUpgradeCommands();
                       RegisterTCPCommands();
                       RegisterTemperatureCommands();
                       RegisterTrimwellCommands();
                       RegisterDebugCommands();
                       RegisterHelpCommands();
                       RegisterLinuxCommands();
                       RegisterSystemCommands();
                       // Takes rows 110 and 111, so no other function in this list may use those
                       // ids.
                       RegisterVersionCommands();
                       RegisterFilterCommands();
                       RegisterGlossCommands();
                       RegisterLUTCommands();
                       RegisterAnalyticsCommands();
                       RegisterDASTCommands();
                       RegisterDiagnosticsCommands();
                       RegisterSelfTestCommands();
                       RegisterCameraCommands();
                       RegisterApertureCommands();
                       RegisterPreviewCommands();
                       RegisterSliderCommands();
                       RegisterCalStatusCommands();
                       RegisterCalPlaqueCommands();
                       RegisterCalWhiteCommands();
                       RegisterCalBlackCommands();
                       RegisterCalSideSensorCommands();
                       // A noun added to the firmware needs its header above and its call in this
                       // list; without the call its handlers may compile, but its rows stay
                       // absent.
                       RegisterMeasCommands();
                   });
}
