// The update dialog's life: construction, initialisation, message map, destruction.
#include "ui/CVELT_UpdateDlg.h"

#include <string>

#include "common/Product.h"
#include "ui/ControlIds.h"
#include "ui/DialogTexts.h"
#include "ui/WindowPlacement.h"

namespace {

constexpr const char* kLogoNoticeText =
    "This update can only be used for Tarnel Bases that contain this KV7.3 logo on the product label.";
constexpr const char* kProductNoticeText =
    "Use for updating the Tarnel Base firmware in Bases containing a KV7.3 Radio Module.";
// The button names quoted here are typed by hand, while the buttons take their captions from
// kUpdateControls and texts::kBeginUpdate. A caption changed there has to be changed here as well.
constexpr const char* kInstructionsText =
    "- If you have not installed the USB drivers on this PC, do the installation before proceeding.\n"
    "- Connect the Tarnel Base to a USB port on this PC.\n"
    "- Press the \"Refresh Serial Ports\" button and select the appropriate serial port (only installed ports are "
    "displayed).\n"
    "- Press the \"Begin Update\" button.\n"
    "- Monitor the Firmware Update Status information.\n"
    "- A message box will indicate the success of the update.";
constexpr const char* kResetPromptText = "Press & release the Tarnel Base Reset button to start update.";

NoRunObserver s_NoObserver;  // keeps no state: one serves every dialog

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty: it would match at every position and the loop
    // would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// The objects behind `services` are held by reference or pointer and must outlive the dialog. A
// missing observer becomes s_NoObserver, so m_Observer can be called without a check; m_LineIdle,
// m_Trust and m_Sha256 stay null when not given.
CVELT_UpdateDlg::CVELT_UpdateDlg(const UpdateDlgServices& services, uint8_t commandLinePort)
    : m_Serial(services.serial),
      m_Host(services.host),
      m_Clock(services.clock),
      m_Settings(services.settings),
      m_Files(services.files),
      m_Ports(services.ports),
      m_Peers(services.peers),
      m_LineIdle(services.lineIdle),
      m_Observer(services.observer != nullptr ? *services.observer : s_NoObserver),
      m_Trust(services.trust),
      m_Sha256(services.sha256),
      m_CommandLinePort(commandLinePort)
{
    // The table has no initialiser in the class, so its slots would hold indeterminate values
    // until the first port scan.
    for (int32_t& slot : m_ComPortTable)
        slot = kNoPort;
}

void CVELT_UpdateDlg::ReportEnd(RunOutcome outcome, int pagesAccepted, int pages, bool supportAdvised)
{
    // Cleared before the observer is told, so that this flag no longer makes TransferUnderWay()
    // true while Finished runs.
    m_Transferring = false;
    RunEnd end;
    end.outcome = outcome;
    if (outcome == RunOutcome::OpenFailed)
        end.openFailure = m_Serial.LastOpenFailure();
    end.pagesAccepted = pagesAccepted;
    end.pages = pages;
    end.port = m_RunPort;
    end.supportAdvised = supportAdvised;
    m_Observer.Finished(end);
}

CVELT_UpdateDlg::~CVELT_UpdateDlg()
{
    // A copy of the firmware is not left behind, however the dialog ends.
    if (m_PageImage)
        DeletePageImage();
}

int CVELT_UpdateDlg::OnInitDialog()
{
    m_Host.SetTitle(product::ProgramTitle());

    if (m_Host.HasSystemMenu()) {
        // A menu shows "&&" as one ampersand.
        std::string item = product::AboutCaption() + " && Contact Information...";
        // The pattern has a space on both sides, so the " && " written above is left alone: "A & B
        // && Contact" becomes "A && B && Contact".
        ReplaceAll(item, " & ", " && ");
        m_Host.AppendSystemMenuSeparator();
        // Windows uses the low four bits of a system command itself, so the id has to be a
        // multiple of 16. OnSysCommand masks them off: 0x13 still arrives as 16.
        m_Host.AppendSystemMenuItem(ids::kSysContactItem, item);
    }

    m_Host.SetBigIcon();

    const WindowPosition at = TopQuarterPosition(m_Host.GetWindowSize(), m_Host.GetScreenSize());
    m_Host.MoveWindowTo(at.left, at.top);

    m_Host.CreateBoldFont(90, 700, "Microsoft Sans Serif");
    m_Host.SetItemText(ids::kLogoNotice, kLogoNoticeText);
    // Until this is set, OnPaint answers Nothing for a window that is not minimised.
    m_LogoReady = 1;
    m_Host.SetItemText(ids::kInstructions, kInstructionsText);
    m_ResetPrompt = kResetPromptText;

    std::string firmwarePath = ReadDescriptionFile();
    m_Host.SetItemText(ids::kProductNotice, kProductNoticeText);
    // From here an empty firmwarePath is the one sign of an unusable package, whether the
    // description could not be opened or a check failed. The signature is checked only once the
    // file check has passed.
    if (firmwarePath.empty()) {
        m_FirmwareVersion.clear();
        m_FirmwareFile.clear();
    } else if (!CheckFirmwareFile() || !CheckSignature()) {
        firmwarePath.clear();
        m_FirmwareVersion.clear();
        m_FirmwareFile.clear();
    }
    if (firmwarePath.empty())
        ReportEnd(RunOutcome::PackageInvalid);  // no run can begin
    else
        m_Observer.PackageRead({m_FirmwareVersion, m_FirmwareFile, firmwarePath, SignerForHistory(m_Signature)});
    m_Host.SetItemText(ids::kFirmwareVersionLine, texts::kFirmwareVersionLabel + m_FirmwareVersion);
    m_Host.SetItemText(ids::kBootLoaderVersionLine, "");
    m_Host.SetItemText(ids::kPageProgressLine, "");
    m_Host.SetItemText(ids::kStatusLine, "");
    // The path itself is not kept in the dialog, so the button's state carries the result on after
    // this method returns.
    if (firmwarePath.empty())
        m_Host.EnableItem(ids::kBeginUpdate, false);
    m_Host.SetItemText(ids::kStepLine, "");

    OnRefreshSerialPorts();

    m_WaitingForBootLoader = 0;
    m_BootLoaderAnswered = 0;
    // The timer starts last: a box shown by the checks above dispatches timer ticks, and none may
    // come before the two flags are set.
    m_TimerId = m_Host.StartTimer(ids::kTimerId, ids::kTimerPeriodMs);
    return 1;
}

void CVELT_UpdateDlg::OnCommand(int id)
{
    switch (id) {
    case ids::kOk:
        OnOK();
        break;
    case ids::kDone:
        // Escape and the close box arrive as this command too, also while the
        // button is disabled: a run under way must not end behind its back.
        if (!RunUnderWay())
            OnDone();
        break;
    case ids::kBeginUpdate:
        OnBeginUpdate();
        break;
    case ids::kRefreshSerialPorts:
        OnRefreshSerialPorts();
        break;
    case ids::kContactInformation:
        OnContactInformation();
        break;
    // Other ids, such as those of the port buttons (2001 to 2022), need no action here.
    default:
        break;
    }
}

int CVELT_UpdateDlg::OnAppMessage(unsigned message)
{
    switch (message) {
    case WM_START_TRANSFER:
        return OnStartTransfer();
    case WM_CANCEL_UPDATE:
        return OnCancelUpdate();
    default:
        return 0;
    }
}
