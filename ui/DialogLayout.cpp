/*
 * Describes the update dialog and the contact dialog as constant data, from which a front end can
 * build its controls. Each dialog has a table of rows giving id, kind, caption, position, size and
 * flags, and a template that adds the dialog's own id, size and font and points to the table. The
 * tables are private to this source, so the templates are the only way to them. Captions left
 * empty here are for the dialog code to fill in by control id, as CVELT_UpdateDlg::OnInitDialog
 * does for its notices and status lines.
 */
#include "ui/DialogLayout.h"

#include "ui/ControlIds.h"
#include "ui/DialogTexts.h"
#include "ui/MakerContact.h"

namespace {

// Eleven buttons fill a row, and the remainder starts the next row at the left again: R(0) is 24,
// R(10) is 584 and R(11) is 24. The last button ends at 584 + 36 = 620, inside the group box's
// right edge at 636.
constexpr int R(int n) { return 24 + 56 * (n % 11); }  // left edge of the n-th port button
constexpr int P(int n) { return ids::kFirstPortButton + n; }  // id of the n-th port button
// Stops the build when kPortButtonCount changes, since P(21) is 2022 only for 22 buttons. It
// compares ids and does not count rows, so the rows, their captions and their y values (36 up to
// COM11, then 52) have to follow by hand.
static_assert(P(21) == ids::kLastPortButton, "one row below for each port button");

// The order of the rows matters: in a Win32 dialog it is the tab order, and a radio group runs
// from one kGroup row to the next. Only COM1 of the port buttons carries kTabStop, as the arrow
// keys move within the group. An id of -1 marks a control that the code does not address. The four
// push buttons are 100 wide and 20 apart, from 93 to 553, which centres them in the width of 647.
const ControlTemplate kUpdateControls[] = {
    {ids::kDone, ControlKind::PushButton, "Done", 453, 372, 100, 14, kTabStop},
    {ids::kProductNotice, ControlKind::StaticCenter, "", 11, 6, 624, 12, kNoPrefix},
    {-1, ControlKind::GroupBox, "Serial Port: ", 12, 24, 624, 44, 0},
    {P(0), ControlKind::AutoRadioButton, "COM1", R(0), 36, 36, 10, kGroup | kTabStop},
    {P(1), ControlKind::AutoRadioButton, "COM2", R(1), 36, 36, 10, 0},
    {P(2), ControlKind::AutoRadioButton, "COM3", R(2), 36, 36, 10, 0},
    {P(3), ControlKind::AutoRadioButton, "COM4", R(3), 36, 36, 10, 0},
    {P(4), ControlKind::AutoRadioButton, "COM5", R(4), 36, 36, 10, 0},
    {P(5), ControlKind::AutoRadioButton, "COM6", R(5), 36, 36, 10, 0},
    {P(6), ControlKind::AutoRadioButton, "COM7", R(6), 36, 36, 10, 0},
    {P(7), ControlKind::AutoRadioButton, "COM8", R(7), 36, 36, 10, 0},
    {P(8), ControlKind::AutoRadioButton, "COM9", R(8), 36, 36, 10, 0},
    {P(9), ControlKind::AutoRadioButton, "COM10", R(9), 36, 36, 10, 0},
    {P(10), ControlKind::AutoRadioButton, "COM11", R(10), 36, 36, 10, 0},
    {P(11), ControlKind::AutoRadioButton, "COM12", R(11), 52, 36, 10, 0},
    {P(12), ControlKind::AutoRadioButton, "COM13", R(12), 52, 36, 10, 0},
    {P(13), ControlKind::AutoRadioButton, "COM14", R(13), 52, 36, 10, 0},
    {P(14), ControlKind::AutoRadioButton, "COM15", R(14), 52, 36, 10, 0},
    {P(15), ControlKind::AutoRadioButton, "COM16", R(15), 52, 36, 10, 0},
    {P(16), ControlKind::AutoRadioButton, "COM17", R(16), 52, 36, 10, 0},
    {P(17), ControlKind::AutoRadioButton, "COM18", R(17), 52, 36, 10, 0},
    {P(18), ControlKind::AutoRadioButton, "COM19", R(18), 52, 36, 10, 0},
    {P(19), ControlKind::AutoRadioButton, "COM20", R(19), 52, 36, 10, 0},
    {P(20), ControlKind::AutoRadioButton, "COM21", R(20), 52, 36, 10, 0},
    {P(21), ControlKind::AutoRadioButton, "COM22", R(21), 52, 36, 10, 0},
    // The next control starts a group of its own, which ends the radio group.
    {-1, ControlKind::GroupBox, "Instructions: ", 12, 80, 624, 180, kGroup},
    {ids::kInstructions, ControlKind::StaticLeft, "", 28, 120, 592, 136, kNoPrefix},
    {-1, ControlKind::GroupBox, "Firmware Update Status: ", 12, 272, 624, 92, 0},
    {ids::kFirmwareFileLine, ControlKind::StaticLeft, "Firmware file  =", 20, 284, 608, 8, kNoPrefix},
    {ids::kFirmwareVersionLine, ControlKind::StaticLeft, "", 20, 296, 608, 8, kNoPrefix},
    {ids::kBootLoaderVersionLine, ControlKind::StaticLeft, "", 20, 308, 608, 8, kNoPrefix},
    {ids::kPageProgressLine, ControlKind::StaticLeft, "", 20, 320, 608, 8, kNoPrefix},
    {ids::kStatusLine, ControlKind::StaticLeft, "", 20, 332, 608, 12, kNoPrefix},
    {ids::kRefreshSerialPorts, ControlKind::PushButton, "Refresh Serial Ports", 213, 372, 100, 14, kTabStop},
    {ids::kBeginUpdate, ControlKind::PushButton, texts::kBeginUpdate, 333, 372, 100, 14, kTabStop},
    {ids::kContactInformation, ControlKind::PushButton, "Contact Information", 93, 372, 100, 14, kTabStop},
    {ids::kStepLine, ControlKind::StaticLeft, "", 20, 348, 608, 12, kNoPrefix},
    {ids::kLogoNotice, ControlKind::StaticLeft, "", 60, 92, 560, 22, kNoPrefix | kCenterV},
    {ids::kLogoFrame, ControlKind::BlackFrame, "", 28, 92, 24, 20, 0},
};

// A label and its value share the same y, so they must be moved together: "Email:" and the sales
// link are both at 150, with the support link below at 158. The address ends at 178 + 25 = 203,
// inside the group box, which ends at 208; OK follows at 216. The link rows carry no kTabStop,
// which leaves OK as the only tab stop.
const ControlTemplate kContactControls[] = {
    {-1, ControlKind::Icon, "", 13, 12, 20, 20, 0},
    {ids::about::kVersion, ControlKind::StaticCenter, "", 74, 18, 172, 8, kNoPrefix},
    {ids::about::kLegal1, ControlKind::StaticCenter, maker::kLegalNotice[0], 44, 76, 232, 8, 0},
    {ids::kOk, ControlKind::DefPushButton, "OK", 124, 216, 69, 16, kGroup | kTabStop},
    {-1, ControlKind::StaticCenter, maker::kLegalNotice[1], 44, 86, 232, 8, 0},
    {ids::about::kTitle, ControlKind::StaticCenter, "", 74, 8, 172, 8, 0},
    {ids::about::kRelease, ControlKind::StaticCenter, "", 74, 28, 172, 8, 0},
    {ids::about::kPurpose, ControlKind::StaticCenter, "", 14, 44, 291, 28, kNoPrefix},
    {ids::about::kWebLink, ControlKind::RichEdit, "", 120, 140, 88, 8, 0},
    {1036, ControlKind::StaticLeft, "Phone:", 80, 120, 38, 8, 0},
    {1037, ControlKind::StaticLeft, "FAX:", 80, 130, 38, 8, 0},
    {1038, ControlKind::StaticLeft, "Web:", 80, 140, 38, 8, 0},
    {1039, ControlKind::StaticLeft, "Email:", 80, 150, 38, 8, 0},
    {1040, ControlKind::StaticLeft, "Hours:", 80, 168, 38, 8, 0},
    {1041, ControlKind::StaticLeft, "Address:", 80, 178, 38, 8, 0},
    {ids::about::kPhone, ControlKind::StaticLeft, "", 120, 120, 63, 8, 0},
    {ids::about::kFax, ControlKind::StaticLeft, "", 120, 130, 63, 8, 0},
    {ids::about::kHours, ControlKind::StaticLeft, "", 120, 168, 124, 8, 0},
    {ids::about::kAddress, ControlKind::StaticLeft, "", 120, 178, 116, 25, 0},
    {ids::about::kSalesLink, ControlKind::RichEdit, "", 120, 150, 100, 8, 0},
    {ids::about::kSupportLink, ControlKind::RichEdit, "", 120, 158, 92, 8, 0},
    {1035, ControlKind::GroupBox, "Contact information: ", 13, 108, 292, 100, 0},
};

}  // namespace

// The control count comes from the array itself, so a row added to the table is counted without a
// change here. This works only where the array's definition is visible, not through a pointer to
// it.
const DialogTemplate kUpdateDialogLayout = {
    ids::kUpdateDialog, 647, 392, "MS Shell Dlg", 8, true,
    kUpdateControls, sizeof kUpdateControls / sizeof kUpdateControls[0],
};

// A control added below OK has little room: the button ends at 216 + 16 = 232 of the dialog's
// height of 241.
const DialogTemplate kContactDialogLayout = {
    ids::kContactDialog, 318, 241, "MS Shell Dlg", 8, false,
    kContactControls, sizeof kContactControls / sizeof kContactControls[0],
};
