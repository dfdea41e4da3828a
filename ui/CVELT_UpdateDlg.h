#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SettingsStore.h"
#include "firmware/FileSystem.h"
#include "firmware/PackageSignature.h"
#include "firmware/Sha256.h"
#include "serial/CRS232.h"
#include "serial/Clock.h"
#include "serial/ComPorts.h"
#include "serial/LineWait.h"
#include "serial/PeerNotices.h"
#include "serial/PortSource.h"
#include "ui/ControlIds.h"
#include "ui/DialogHost.h"
#include "ui/RunEvents.h"

// Everything the update dialog reaches outside itself.
struct UpdateDlgServices {
    IDialogHost& host;
    IClock& clock;
    ISettingsStore& settings;
    IFileSystem& files;
    ISerialDriver& serial;
    IPortSource& ports;
    IPeerNotices& peers;
    // How the time passes while an answer is awaited or the line is paced: the
    // programs block (BlockingLineIdle); none: a busy spin on the tick count, with
    // the same bytes at the same times.
    ILineIdle* lineIdle = nullptr;
    // Told each stage of a run and its end (see RunEvents.h); none: the window,
    // which shows everything on its own controls.
    IRunObserver* observer = nullptr;
    // Package signatures: the system's cryptography and the site's policy; none:
    // no signature is looked for, and every package is taken as unsigned.
    PackageTrust* trust = nullptr;
    // The system's SHA-256, for the bytes an update copies into its page image;
    // none: they cannot be compared with a digest checked before.
    ISha256* sha256 = nullptr;
};

// The update dialog: owns the whole state of the program. Each concern lives in
// its own source file (firmware files, port discovery, hand-over, wake-up,
// transfer, controller, layout); front ends route native events to the handlers.
class CVELT_UpdateDlg {
public:
    CVELT_UpdateDlg(const UpdateDlgServices& services, uint8_t commandLinePort);
    virtual ~CVELT_UpdateDlg();
    CVELT_UpdateDlg(const CVELT_UpdateDlg&) = delete;
    CVELT_UpdateDlg& operator=(const CVELT_UpdateDlg&) = delete;

    // ---- message map ----
    int OnInitDialog();
    void OnCommand(int id);              // 1, 2 (Done, Escape, close box), 1006, 1012, 1016
    int OnAppMessage(unsigned message);  // WM_START_TRANSFER, WM_CANCEL_UPDATE
    bool OnSysCommand(unsigned id);      // false: the platform's default handling applies
    void OnTimer(unsigned id);
    void OnDestroy();

    // Colour decisions for one control about to draw: when `treated`, draw its
    // text in `textColour` with the bold font on a transparent background.
    struct CtlColor {
        bool treated = false;
        uint32_t textColour = 0;
    };
    CtlColor OnCtlColor(int controlId) const;

    enum class PaintAction { Nothing, Icon, Logo };  // the logo goes at control 1046's place
    PaintAction OnPaint(bool minimised) const;

    void OnOK();
    void OnDone();
    // From the start of a run to its end ("Done" is disabled all that time).
    bool RunUnderWay() const { return m_WaitingForBootLoader == 1 || m_RunHandlers > 0; }
    void OnBeginUpdate();
    void ToggleUpdate();
    int OnStartTransfer();
    int OnCancelUpdate();
    void OnRefreshSerialPorts();
    void OnContactInformation();
    // From the boot loader's answer until the transfer's outcome is known (before
    // its result box): the Base may be half-written if the program ends now, so
    // an end of the session is refused meanwhile where the platform lets a
    // program refuse it.
    bool TransferUnderWay() const { return m_BootLoaderAnswered == 1 || m_Transferring; }
    // The program is asked from outside to end (a termination signal): a waiting
    // run is cancelled, a run under way is let return first; then as "Done".
    void OnEndSession();

    // ---- firmware package ----
    // Reads the description file; returns the firmware file path (empty when it could not be opened).
    // The checks and the build show their own box on failure; `beforeBox`, when
    // given, is called just before it, so that a run can settle what must not
    // wait for the box's answer (its end on record, its port given back).
    std::string ReadDescriptionFile();
    bool CheckFirmwareFile(const std::function<void()>& beforeBox = {});
    // False, after its warning box (the update disabled), when the package's
    // signature does not verify, or is missing where the site's policy asks for
    // one. Sets m_Signature; true, reading nothing more, for an unsigned package
    // where none is asked for.
    bool CheckSignature(const std::function<void()>& beforeBox = {});
    // False, after its message box, for a firmware file that is empty or too large to send.
    bool CheckFirmwareSize(const std::function<void()>& beforeBox = {});
    // False, after its message box, when the page image could not be built; a
    // half-built image is removed before the box.
    bool BuildPageImage(const std::string& firmwareFile, const std::function<void()>& beforeBox = {});
    void DeletePageImage();
    std::string PageImagePath() const;

    // ---- serial link ----
    void ScanSerialPorts();
    void EnablePortButtons();
    void BorrowPort(int port);
    void ReturnPort();
    void ReleaseLink();

    // ---- boot loader ----
    void SwitchLinkSpeed();
    void SendRestartCommand();
    bool PollBootLoader();
    void TransferFirmware();
    // Stops a transfer under way before its next page, as a failure with the usual
    // advice: the Base is left half-written and needs another update. The window
    // never asks (it offers no way out of a transfer); a terminal asks on a second
    // interrupt. Safe to call from any thread.
    void RequestTransferStop() { m_TransferStopRequested = true; }
    // For a front end whose toolkit ends the process from inside the transfer's
    // PumpMessage (Qt, when the display has gone): the rest of the transfer is
    // carried out from there, without the window, to its end and outcome. False,
    // doing nothing, when no transfer is in its pump. The suspended pump, should
    // it return after all, ends its transfer at once.
    bool FinishTransferFromPump();
    // The next byte of the Base's answer within `limitMs` of the tick count `start`.
    ByteWait WaitForAnswer(uint32_t start, uint32_t limitMs);
    // A pacing wait of at least `ms` on the tick count: a busy spin without a line
    // idle, otherwise the idle passes the time.
    void Pace(uint32_t ms);
    // A pacing wait that ends once at least `ms` have passed since the tick count
    // `start` (at once when they have already).
    void PaceSince(uint32_t start, uint32_t ms);
    // Tells the observer how the run ended (an open failure with its cause).
    void ReportEnd(RunOutcome outcome, int pagesAccepted = 0, int pages = 0, bool supportAdvised = false);
    // The transfer's pages from m_PageLoop, the end marker and the outcome; with
    // `resumeAfterPump`, from just after the pump of the page whose offset is out.
    void SendPages(bool resumeAfterPump);
    // A failure's end: reported, the link released, the message with its advice.
    void FailTransfer(RunOutcome outcome, const std::string& text);

    // ---- state ----
    std::string m_ProgramDir;
    std::string m_TempDir;
    std::string m_FirmwareVersion;
    std::string m_FirmwareFile;
    // The latest signature check's verdict (unsigned until one is found).
    PackageSignature m_Signature;
    // A digest the firmware's bytes must have, set by whoever checked them before
    // (a terminal's --expect-sha256); lower-case hex, empty: any. The page image's
    // bytes are compared with it, and with a verified signature's, as they are copied.
    std::string m_ExpectedFirmwareSha256;
    int32_t m_PageSize = 0;
    CRS232 m_Serial;
    bool m_hSerialCommKey = false;  // the port list is open only while a scan runs
    int32_t m_PortPresent[kLastComPort] = {};  // element n - 1 for COMn
    int32_t m_ComPortTable[ids::kPortButtonCount];
    int32_t m_LentPort = kNoPort;
    int32_t m_RunPort = 0;  // the port the latest "Begin Update" used
    int32_t m_WaitingForBootLoader = 0;
    int32_t m_BootLoaderAnswered = 0;
    int32_t m_PromptVisible = 0;
    uint32_t m_PromptTick = 0;
    std::string m_ResetPrompt;
    int32_t m_LogoReady = 0;
    static constexpr uint32_t kStepGreen = Rgb(0, 128, 0);  // the step line's colour at every start
    uint32_t m_StepTextColour = kStepGreen;
    uintptr_t m_TimerId = 0;
    // The bold font and the icon are the front end's (CreateBoldFont, SetBigIcon).
    // Held open and locked from its build until the transfer is done with it, so
    // that no other run can rewrite or delete it in between.
    std::unique_ptr<IFile> m_PageImage;
    int32_t m_RunHandlers = 0;   // run handlers under way (re-entered from message boxes and pumping)
    bool m_EndRequested = false;  // OnEndSession waits for them to return
    bool m_Transferring = false;  // in OnStartTransfer, until the outcome is reported
    std::atomic<bool> m_TransferStopRequested{false};
    // The page loop's state, in the dialog so that FinishTransferFromPump can go on with it.
    struct PageLoop {
        int32_t count = 0;  // known once the ready byte has come
        int32_t index = 0;  // the pages the Base has taken so far
        int resends = 0;
        uint32_t offsetSent = 0;
        std::vector<uint8_t> page;
        bool inPump = false;
        bool finishedFromPump = false;
    };
    PageLoop m_PageLoop;

protected:
    IDialogHost& m_Host;
    IClock& m_Clock;
    ISettingsStore& m_Settings;
    IFileSystem& m_Files;
    IPortSource& m_Ports;
    IPeerNotices& m_Peers;
    ILineIdle* const m_LineIdle;
    IRunObserver& m_Observer;
    PackageTrust* const m_Trust;
    ISha256* const m_Sha256;
    const uint8_t m_CommandLinePort;
};
