// The driver setup window: a working copy of the device list and the driver's general settings; OK
// puts both into the driver object, the setup export then saves the configuration file.
#pragma once

#include <memory>
#include <string>

#include "framework/device_list.h"
#include "framework/driver.h"
#include "styledbuttons/sbutton.h"
#include "ui/form.h"
#include "ui/list_box.h"
#include "ui/page_control.h"
#include "ui/std_controls.h"

namespace module {

class TDriverSetupDlg : public ui::TForm {
public:
    explicit TDriverSetupDlg(framework::TDriver& driver);
    ~TDriverSetupDlg() override;

    void OnCreateDialog();
    void OnDestroyDialog();
    void OnChangeDeviceIndex();
    void OnAddDevice();
    void OnDeleteDevice();
    void OnOkButton();
    void EditBitBtnClick();
    void OnClickValueList();
    void OnEditAdditionalProperties();

    ui::TPageControl Pages;
    ui::TTabSheet GeneralPage;
    ui::TTabSheet AdditionalPage;
    // "Общие"
    ui::TImage Picture;
    ui::TListBox DevicesListBox;
    styledbuttons::TsBitBtn AddBitBtn;
    styledbuttons::TsBitBtn EditBitBtn;
    styledbuttons::TsBitBtn DelBitBtn;
    ui::TLabel NameHeader;
    ui::TLabel ValueHeader;
    ui::TListBox SettingListBox;
    ui::TLabel DescriptionLabel;
    // "Дополнительно"
    ui::TCheckBox MultiThreadModeCheckBox;
    ui::TLabel CommandIntervalLabel;
    ui::TSpinEdit CommandIntervalSpinEdit;
    ui::TCheckBox AutoRunServerCheckBox;
    ui::TLabel CheckServerTimeLabel;
    ui::TSpinEdit CheckServerTimeSpinEdit;
    styledbuttons::TsBitBtn AdditionalBitBtn;
    ui::TCheckBox LockErrorClassCheckBox;
    ui::TGroupBox RemoteAccessGroupBox;
    ui::TCheckBox RemoteAccessChkBox;
    ui::TLabel RemoteAccessPortLabel;
    ui::TSpinEdit RemoteAccessPortSpinEdit;

    styledbuttons::TsBitBtn OkBitBtn;
    styledbuttons::TsBitBtn sBitBtn1;

    // The working list: clones of the driver's devices.
    std::unique_ptr<framework::TDeviceList> Devices;

private:
    // Places the controls and sets their ranges and the buttons' roles.
    void LayOut();
    framework::TDevice* SelectedDevice() const;
    void UpdateEnabling();
    // Rebuilds the device names, selecting index (else the last entry).
    void RefillDevices(int32_t index);

    framework::TDriver& driver_;
};

// The setup dialog shown modally around the driver's setup hooks; true exactly on OK.
bool ExecuteDriverSetup(platform::HWND parent);

// What the setup opens on, from what the driver knows of its file (TDriver::ConfigFile) and the file
// at path now: the file is read first when the rules say so, and the box before the window says what
// the user must know of it. A failed save's settings give way only to a file that now holds other
// bytes and reads; after the initialisation the running list is replaced only by a load that read.
struct TSetupOpening {
    bool Opens = true; // false: nothing may replace the file, or its bytes could not be kept
    std::string Box;   // empty: no box
    std::string Kept;  // where the bytes of a file that was not read were kept
};
TSetupOpening OpenSetupOn(framework::TDriver& driver, const std::string& path, bool initialised);

// The body of the setup export: the setup, then the configuration saved where the module keeps it,
// or, before the module is initialised, as the file in moduleDirectory (loaded first when it is
// there). False when the dialog was cancelled, the save (or the keeping) failed, the setup did not
// open, or no window can be shown here.
bool SetupDriver(platform::HWND parent, const std::string& moduleDirectory);

} // namespace module
