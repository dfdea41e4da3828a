#pragma once

// Control and command ids shared by the dialog code and both front ends' layouts.
namespace ids {
constexpr int kOk = 1;
constexpr int kDone = 2;  // IDCANCEL: "Done", Escape, the close box
constexpr int kBeginUpdate = 1006;
constexpr int kBootLoaderVersionLine = 1007;
constexpr int kFirmwareFileLine = 1008;
constexpr int kFirmwareVersionLine = 1009;
constexpr int kPageProgressLine = 1010;
constexpr int kStatusLine = 1011;
constexpr int kRefreshSerialPorts = 1012;
constexpr int kStepLine = 1014;
constexpr int kContactInformation = 1016;
constexpr int kProductNotice = 1017;
constexpr int kLogoNotice = 1032;
constexpr int kLogoFrame = 1046;
constexpr int kInstructions = 1100;
constexpr int kPortButtonCount = 22;
constexpr int kFirstPortButton = 2001;
constexpr int kLastPortButton = kFirstPortButton + kPortButtonCount - 1;  // 2022

constexpr unsigned kSysContactItem = 16;    // system-menu item that opens the contact dialog
constexpr unsigned kSysClose = 0xF060;      // SC_CLOSE

constexpr unsigned kTimerId = 10;
constexpr unsigned kTimerPeriodMs = 500;

constexpr int kUpdateDialog = 102;   // dialog template
constexpr int kContactDialog = 100;  // dialog template
constexpr int kAppIcon = 128;
constexpr int kLogoBitmap = 139;

// Contact dialog controls.
namespace about {
constexpr int kVersion = 1015;
constexpr int kLegal1 = 1013;
constexpr int kTitle = 1019;
constexpr int kRelease = 1014;
constexpr int kPurpose = 1018;
constexpr int kWebLink = 1081;
constexpr int kSalesLink = 1082;
constexpr int kSupportLink = 1083;
constexpr int kPhone = 1045;
constexpr int kFax = 1044;
constexpr int kHours = 1042;
constexpr int kAddress = 1043;
}  // namespace about
}  // namespace ids
