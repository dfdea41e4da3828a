// The update controller: one update run from "Begin Update" to its end.
#include <cstdio>
#include <string>

#include "common/Product.h"
#include "bootloader/Protocol.h"
#include "ui/ControlIds.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/DialogTexts.h"

namespace {

constexpr uint32_t kPromptVisibleMs = 1500;  // the visible phase ends once more than this has passed
constexpr uint32_t kPromptHiddenMs = 250;    // the hidden phase likewise

// Gray or restore the window menu's close and contact items; a dialog without a
// window menu has nothing to change.
void EnableRunMenuItems(IDialogHost& host, bool enable)
{
    if (!host.HasSystemMenu())
        return;
    host.EnableSystemMenuItem(ids::kSysClose, enable);
    host.EnableSystemMenuItem(ids::kSysContactItem, enable);
}

// Marks a run handler under way for its whole length; when the outermost one
// returns, an end of the session asked for meanwhile is carried out.
class RunHandlerScope {
public:
    explicit RunHandlerScope(CVELT_UpdateDlg& dlg) : m_Dlg(dlg) { ++m_Dlg.m_RunHandlers; }
    ~RunHandlerScope()
    {
        if (--m_Dlg.m_RunHandlers == 0 && m_Dlg.m_EndRequested)
            m_Dlg.OnEndSession();
    }
    RunHandlerScope(const RunHandlerScope&) = delete;
    RunHandlerScope& operator=(const RunHandlerScope&) = delete;

private:
    CVELT_UpdateDlg& m_Dlg;
};

}  // namespace

void CVELT_UpdateDlg::OnOK()
{
    // Enter never closes the dialog.
}

void CVELT_UpdateDlg::OnDone()
{
    m_Serial.Close();
    ReturnPort();
    m_Host.EndDialog(ids::kDone);
}

void CVELT_UpdateDlg::OnBeginUpdate()
{
    m_Host.SetItemText(ids::kStepLine, "");
    m_StepTextColour = kStepGreen;
    ToggleUpdate();
}

int CVELT_UpdateDlg::OnCancelUpdate()
{
    m_Host.SetItemText(ids::kStepLine, "");
    m_StepTextColour = kStepGreen;
    // Posted when a run's page image could not be built, so the run waits by
    // the time it arrives. Should the run have ended first (a cancel queued
    // before it), the message is stale and must not start a new run.
    if (m_WaitingForBootLoader == 1)
        ToggleUpdate();
    return 1;
}

void CVELT_UpdateDlg::OnEndSession()
{
    // Message boxes and the transfer's pumping dispatch messages, so the request
    // can come in the middle of a run's handler: it is carried out once that returns.
    if (m_RunHandlers > 0) {
        m_EndRequested = true;
        // Under a box the system may end the program before the box returns (a
        // log-off does, once this request has been answered): what the end
        // would do is done now, unless the Base is being written.
        if (!TransferUnderWay()) {
            m_Serial.Close();
            ReturnPort();
            DeletePageImage();
        }
        return;
    }
    m_EndRequested = false;
    if (m_WaitingForBootLoader == 1)
        ToggleUpdate();  // the cancel: port closed and given back, page image deleted
    if (m_PageImage)
        DeletePageImage();
    OnDone();
}

void CVELT_UpdateDlg::ToggleUpdate()
{
    RunHandlerScope running(*this);
    CWaitCursor wait(m_Host);

    if (m_WaitingForBootLoader == 1) {
        // Cancel. Nothing goes to the Base; a boot loader that has started is left waiting.
        m_WaitingForBootLoader = 0;
        m_BootLoaderAnswered = 0;
        m_Serial.Close();
        m_Host.SetItemText(ids::kBeginUpdate, texts::kBeginUpdate);
        m_Host.SetItemText(ids::kStatusLine, "");
        EnablePortButtons();
        ReturnPort();
        m_Host.EnableItem(ids::kRefreshSerialPorts, true);
        m_Host.EnableItem(ids::kDone, true);
        m_Host.EnableItem(ids::kContactInformation, true);
        EnableRunMenuItems(m_Host, true);
        DeletePageImage();
        return;
    }

    // Start. "Begin Update" is enabled only while a filled slot's button is
    // selected; should none be, there is no port to use.
    const int checked = m_Host.GetCheckedRadioButton(ids::kFirstPortButton, ids::kLastPortButton);
    if (checked < ids::kFirstPortButton || checked > ids::kLastPortButton)
        return;
    const int port = m_ComPortTable[checked - ids::kFirstPortButton];
    if (port == kNoPort)
        return;

    m_RunPort = port;
    // A signed package, or a site that asks for signatures: checked again as the
    // files are now, before the port is touched (they may have changed since the
    // window opened). Nothing more is read for an unsigned package.
    if (m_Trust != nullptr) {
        const std::string signer = SignerForHistory(m_Signature);
        if (!CheckSignature([this] { ReportEnd(RunOutcome::PackageInvalid); }))
            return;
        if (SignerForHistory(m_Signature) != signer)
            m_Observer.PackageRead(
                {m_FirmwareVersion, m_FirmwareFile, m_ProgramDir + m_FirmwareFile, SignerForHistory(m_Signature)});
    }
    if (!m_Serial.Open(port, protocol::kOpenBaud, 'N', 8, 1)) {
        BorrowPort(port);
        if (!m_Serial.Open(port, protocol::kOpenBaud, 'N', 8, 1)) {
            m_Host.SetItemText(ids::kStatusLine, "");
            char line[64];
            std::snprintf(line, sizeof line, "Unable to open serial port COM%d     ", port);
            // Where the driver knows why, a second line says so and what to do.
            std::string text = line;
            const std::string cause = OpenFailureText(m_Serial.LastOpenFailure());
            if (!cause.empty())
                text += "\n" + cause;
            ReportEnd(RunOutcome::OpenFailed);
            // Given back before the box: the program may be ended while it is up.
            ReturnPort();
            m_Host.ShowMessageBox(text, product::kFailureCaption, kMbIconWarning | kMbOk);
            return;
        }
    }
    m_Observer.PortOpened(port);

    SwitchLinkSpeed();
    m_PageSize = protocol::kPageSize;
    // On failure the check has warned and disabled the button; the port stays
    // open until "Done", the next start or the window's end. The end is told
    // before the box, so that the run is on record while the box is up.
    if (!CheckFirmwareFile([this] { ReportEnd(RunOutcome::PackageInvalid); }))
        return;
    // An empty file or one too large to send is refused while the Base still
    // runs its firmware: the dialog is left as it was before the start, the port
    // closed and given back before the box.
    if (!CheckFirmwareSize([this] {
            ReportEnd(RunOutcome::PackageInvalid);
            m_Serial.Close();
            ReturnPort();
        }))
        return;

    m_Host.SetItemText(ids::kBootLoaderVersionLine, "");
    m_Host.SetItemText(ids::kPageProgressLine, "");
    m_Host.SetItemText(ids::kStatusLine, "");
    SendRestartCommand();

    m_Host.SetItemText(ids::kBeginUpdate, texts::kCancelUpdate);
    for (int i = 0; i < ids::kPortButtonCount; ++i)
        if (m_ComPortTable[i] != kNoPort && m_ComPortTable[i] != port)
            m_Host.EnableItem(ids::kFirstPortButton + i, false);
    m_Host.EnableItem(ids::kDone, false);
    m_Host.EnableItem(ids::kContactInformation, false);
    m_Host.EnableItem(ids::kRefreshSerialPorts, false);
    EnableRunMenuItems(m_Host, false);

    // The cancel is posted, so it arrives after the run below is armed; the end
    // is told before the build's box.
    const bool built = BuildPageImage(m_FirmwareFile, [this] { ReportEnd(RunOutcome::ImageFailed); });
    if (!built)
        m_Host.PostToSelf(WM_CANCEL_UPDATE);

    // Armed last: ticks dispatched by the message boxes above find no run.
    m_PromptTick = m_Clock.GetTickCount();
    m_PromptVisible = 1;
    m_WaitingForBootLoader = 1;
    m_Host.SetItemText(ids::kStepLine, "");
    if (built)
        m_Observer.WaitingForReset(m_ResetPrompt);
}

void CVELT_UpdateDlg::OnTimer(unsigned)
{
    if (m_WaitingForBootLoader == 0 || m_BootLoaderAnswered == 1)
        return;

    const uint32_t elapsed = m_Clock.GetTickCount() - m_PromptTick;
    if (m_PromptVisible == 1 && elapsed > kPromptVisibleMs) {
        m_PromptVisible = 0;
        m_Host.SetItemText(ids::kStatusLine, "");
        m_PromptTick = m_Clock.GetTickCount();
    } else if (m_PromptVisible == 0 && elapsed > kPromptHiddenMs) {
        m_PromptVisible = 1;
        m_Host.SetItemText(ids::kStatusLine, m_ResetPrompt);
        m_PromptTick = m_Clock.GetTickCount();
    }

    // A device that has gone (an adapter pulled) can never answer, and this wait has
    // no end of its own: the run ends as "Cancel Update" ends it, so the port is let
    // go at once (the system can then give the adapter, plugged in again, its old
    // device) and the window is as it was before the start, ready for another try.
    if (m_Serial.DeviceGone()) {
        ReportEnd(RunOutcome::DeviceGone);
        ToggleUpdate();
        return;
    }

    if (PollBootLoader()) {
        m_BootLoaderAnswered = 1;
        m_Observer.BootLoaderStarted();
        m_Host.PostToSelf(WM_START_TRANSFER);
    }
}

int CVELT_UpdateDlg::OnStartTransfer()
{
    // Only the run whose tick received the answer may transfer; a notice that
    // outlived its run (cancelled in between) would send over a closed port.
    if (m_BootLoaderAnswered == 0)
        return 1;
    RunHandlerScope running(*this);

    m_WaitingForBootLoader = 0;
    m_Transferring = true;
    m_BootLoaderAnswered = 0;
    m_Host.EnableItem(ids::kBeginUpdate, false);
    m_Host.EnableItem(ids::kDone, false);
    m_Host.EnableItem(ids::kRefreshSerialPorts, false);
    m_Host.EnableItem(ids::kContactInformation, false);

    TransferFirmware();
    m_Transferring = false;  // every end reports itself; this is for safety's sake only
    DeletePageImage();

    m_Host.SetItemText(ids::kBeginUpdate, texts::kBeginUpdate);
    m_Host.EnableItem(ids::kBeginUpdate, true);
    m_Host.EnableItem(ids::kDone, true);
    m_Host.EnableItem(ids::kRefreshSerialPorts, true);
    m_Host.EnableItem(ids::kContactInformation, true);
    EnableRunMenuItems(m_Host, true);
    return 1;
}

void CVELT_UpdateDlg::OnDestroy()
{
    if (m_TimerId != 0)
        m_Host.StopTimer(ids::kTimerId);
    m_Serial.Close();
    ReturnPort();  // however the window ends, a borrowed port goes back to its program
    if (m_PageImage)
        DeletePageImage();  // a window closed under a waiting run leaves no copy of the firmware
}
