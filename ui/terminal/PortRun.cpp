#include "ui/terminal/PortRun.h"

#include <cctype>

#include "serial/ComPorts.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/RecordedRun.h"
#include "ui/terminal/FlashOutput.h"
#include "ui/terminal/Guarded.h"

namespace {

constexpr uint32_t kResetReportEveryMs = 10000;  // plain and JSON output say how long a reset is awaited

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool OnePortSource::Open()
{
    m_Listed = false;
    if (!m_Inner.Open())
        return false;
    std::string data;
    for (uint32_t index = 0; m_Inner.EnumValue(index, data); ++index)
        if (SameText(data, ComPortName(m_Port)))
            m_Listed = true;
    return true;
}

bool OnePortSource::EnumValue(uint32_t index, std::string& data)
{
    if (index != 0 || !m_Listed)
        return false;
    data = ComPortName(m_Port);
    return true;
}

PortRun::PortRun(const RunServices& services, PortRunConfig config, IFlashEvents& events)
    : m_Services(services), m_Config(std::move(config)), m_Events(events)
{
}

PortRun::~PortRun() = default;

void PortRun::Emit(FlashEvent event)
{
    event.port = m_Config.label;
    m_Events.Report(event);
}

void PortRun::Hint(const std::string& text)
{
    FlashEvent event;
    event.stage = Stage::Notice;
    event.message = text;
    event.failure = true;
    Emit(event);
}

void PortRun::Cancel()
{
    m_CancelRequested = true;
    m_Services.timer.Wake();
}

void PortRun::StopTransfer()
{
    m_StopRequested = true;
    std::lock_guard<std::mutex> lock(m_DialogMutex);
    if (m_Dialog != nullptr)
        m_Dialog->RequestTransferStop();
}

RunOutcome PortRun::Run()
{
    TerminalHost terminal(*this, m_Services.timer);
    OnePortSource ports(m_Services.ports, m_Config.port);
    std::mutex aloneTurn;
    TurnTakingFileSystem turnFiles(m_Services.files,
                                   m_Config.packageTurn != nullptr ? *m_Config.packageTurn : aloneTurn);
    // Recorded: the recorder stands between the dialog and this run, which hears
    // each call first; Finish writes the record once this run's own ends are in.
    std::optional<RecordedRun> recorded;  // outlives the dialog, which holds its host and files
    if (m_Config.history != nullptr)
        m_Recorded = &recorded.emplace(terminal, turnFiles, *m_Config.history, static_cast<IRunObserver*>(this), false);
    IDialogHost& recordedHost = m_Recorded ? m_Recorded->Host() : terminal;
    // The boxes reach the record as the terminal gets them: reworded, if at all, before.
    std::unique_ptr<IDialogHost> wrapped = m_Config.wrapHost ? m_Config.wrapHost(recordedHost) : nullptr;
    IDialogHost& host = wrapped ? *wrapped : recordedHost;
    IFileSystem& files = m_Recorded ? m_Recorded->Files() : turnFiles;
    UpdateDlgServices services{host, m_Services.clock, m_Services.settings, files, m_Services.serial,
                               ports, m_Services.peers, &m_Services.lineIdle,
                               m_Recorded ? &m_Recorded->Observer() : this};
    services.trust = m_Config.trust;
    services.sha256 = m_Config.sha256 != nullptr ? m_Config.sha256
                      : m_Config.trust != nullptr ? &m_Config.trust->sha256
                                                  : nullptr;
    CVELT_UpdateDlg dlg(services, uint8_t(m_Config.port));
    dlg.m_ProgramDir = m_Config.programDir;
    dlg.m_TempDir = m_Config.tempDir;
    // The page image is compared with the digest checked at the start as it is built.
    dlg.m_ExpectedFirmwareSha256 = m_Config.expectSha256;
    terminal.Attach(dlg);
    {
        std::lock_guard<std::mutex> lock(m_DialogMutex);
        m_Dialog = &dlg;
        if (m_StopRequested)
            dlg.RequestTransferStop();
    }
    m_Started = m_Services.timer.Now();

    FlashEvent event;
    event.stage = Stage::Start;
    Emit(event);

    if (Prepare(dlg, terminal, ports, files)) {
        Begin(dlg, terminal);
        WaitForReset(dlg, terminal);
    }
    Finish(dlg);
    m_Recorded = nullptr;
    return m_End->outcome;
}

// The window's start-up: the package read and checked, the port looked up. False
// when the run ends here.
bool PortRun::Prepare(CVELT_UpdateDlg& dlg, TerminalHost& host, const OnePortSource& ports, IFileSystem& files)
{
    dlg.OnInitDialog();
    host.RunPosted();
    if (m_End)
        return false;  // the package: the dialog has said why
    // The window just shows no button for a port it did not find.
    if (!ports.Listed()) {
        EndWith(RunOutcome::PortNotFound);
        return false;
    }
    if (m_CancelRequested) {
        EndWith(RunOutcome::Cancelled);
        return false;
    }
    if (!m_Config.expectSha256.empty() && m_Config.sha256 != nullptr) {
        const FirmwareDigest digest =
            DigestFirmware(files, m_Config.programDir + dlg.m_FirmwareFile, *m_Config.sha256);
        if (digest.sha256 != m_Config.expectSha256) {
            Hint("The firmware file " + dlg.m_FirmwareFile + " has changed since the start: its SHA-256 is " +
                 (digest.read ? digest.sha256 : std::string("unknown (it could not be read)")) + ", not " +
                 m_Config.expectSha256 + ". Nothing was sent to the Base.");
            EndWith(RunOutcome::PackageInvalid);
            return false;
        }
    }
    return true;
}

// "Begin Update": the port opened, the Base told to restart, the page image built.
void PortRun::Begin(CVELT_UpdateDlg& dlg, TerminalHost& host)
{
    m_Phase = Phase::Waiting;
    dlg.OnCommand(ids::kBeginUpdate);
    host.RunPosted();
}

// Timer ticks until the Base resets and the transfer (run from the posted notice)
// ends, or until a cancel or the time limit.
void PortRun::WaitForReset(CVELT_UpdateDlg& dlg, TerminalHost& host)
{
    const uint32_t waitStarted = m_Services.timer.Now();
    uint32_t reportedAt = waitStarted;
    while (dlg.m_WaitingForBootLoader == 1 || host.HasPosted()) {
        // A cancel comes before what is posted, as a click on "Cancel Update"
        // that beats the transfer's notice: the notice then finds no run.
        if (!m_CancelRequested || dlg.m_WaitingForBootLoader != 1)
            host.RunPosted();
        if (dlg.m_WaitingForBootLoader != 1)
            break;
        const uint32_t waited = m_Services.timer.Now() - waitStarted;
        const bool timedOut = m_Config.resetTimeoutMs != 0 && waited >= m_Config.resetTimeoutMs;
        if (m_CancelRequested || timedOut) {
            m_Phase = Phase::Waiting;  // an answer's notice, if any, is now stale
            dlg.OnCommand(ids::kBeginUpdate);  // "Cancel Update"
            host.RunPosted();
            EndWith(m_CancelRequested ? RunOutcome::Cancelled : RunOutcome::TimedOut);
            return;
        }
        if (waited - (reportedAt - waitStarted) >= kResetReportEveryMs) {
            reportedAt = m_Services.timer.Now();
            FlashEvent event;
            event.stage = Stage::Reset;
            event.message = m_Prompt;
            event.elapsedMs = waited;
            Emit(event);
        }
        if (!m_Services.timer.WaitForTick())
            continue;  // woken: look at the requests again
        dlg.OnTimer(ids::kTimerId);
    }
    // With no end reported, "Begin Update" did nothing: the dialog had no port to use.
    if (!m_End)
        EndWith(RunOutcome::PortNotFound);
}

// As "Done" and the window's end: port closed and given back, no page image left;
// then what to do next where the window's text points at its own buttons, and the result.
void PortRun::Finish(CVELT_UpdateDlg& dlg)
{
    {
        std::lock_guard<std::mutex> lock(m_DialogMutex);
        m_Dialog = nullptr;
    }
    dlg.OnCommand(ids::kDone);
    dlg.OnDestroy();
    if (m_Recorded)
        m_Recorded->Flush();  // the ends this driver decided, and one whose box never came
    m_Phase = Phase::Done;
    m_ElapsedMs = m_Services.timer.Now() - m_Started;

    switch (m_End->outcome) {
    case RunOutcome::PortNotFound:
        Hint("The port was not found among the serial ports. Check the cable and the driver; the list command "
             "shows the ports found.");
        break;
    case RunOutcome::OpenFailed:
        // The window says only "another program"; the terminal can name it.
        if (m_End->openFailure.kind == OpenFailureKind::InUse && m_Config.holdersOf) {
            const std::string device = m_End->openFailure.device;
            const std::string holders = m_Config.holdersOf(device);
            if (!holders.empty())
                Hint((device.empty() ? std::string("The port") : device) + " is in use by " + holders + ".");
        }
        Hint("Nothing was sent to the Base. When the port is free and the Base is connected, run the command "
             "again; the list command shows the ports found.");
        break;
    case RunOutcome::DeviceGone:
        // During the wait the window shows no box; during the transfer its box says the rest.
        if (!m_End->supportAdvised)
            Hint("The port's device went away while the run waited for the Reset button (unplugged?). No firmware "
                 "was sent, so the Base's firmware is unchanged.");
        break;
    case RunOutcome::TimedOut:
        Hint("No reset within " + flashtext::Duration(m_Config.resetTimeoutMs) +
             " (--reset-timeout sets the time); nothing was sent to the Base. Press and release its Reset button "
             "sooner, or give more time.");
        break;
    default:
        break;
    }

    FlashEvent event;
    event.stage = Stage::Result;
    event.result = m_End->outcome;
    event.page = m_End->pagesAccepted;
    event.pages = m_End->pages;
    event.supportAdvised = m_End->supportAdvised;
    event.elapsedMs = m_ElapsedMs;
    event.failure = !Succeeded(m_End->outcome);
    event.caption = m_BoxCaption;
    event.message = m_BoxText;
    Emit(event);
}

void PortRun::EndWith(RunOutcome outcome)
{
    if (m_End)
        return;
    RunEnd end;
    end.outcome = outcome;
    end.port = m_Config.port;
    m_End = end;
    m_Phase = Phase::Done;
    if (m_Recorded)
        m_Recorded->Observer().Finished(end);  // on to this run again, which has its end
}

void PortRun::OnMessage(const std::string& text, const std::string& caption)
{
    // The success box comes after the dialog has reported the update; any other
    // box warns of something.
    FlashEvent event;
    event.stage = Stage::Message;
    event.caption = caption;
    event.message = text;
    event.failure = !(m_End && Succeeded(m_End->outcome));
    m_BoxCaption = caption;
    m_BoxText = text;
    Emit(event);
}

void PortRun::PortOpened(int)
{
    FlashEvent event;
    event.stage = Stage::WakeUp;
    Emit(event);
}

void PortRun::WaitingForReset(const std::string& prompt)
{
    m_Prompt = prompt;
    FlashEvent event;
    event.stage = Stage::Reset;
    event.message = prompt;
    Emit(event);
}

void PortRun::BootLoaderStarted()
{
    m_Phase = Phase::Transferring;  // the transfer runs from the posted notice
}

void PortRun::BootLoaderAnswered(const std::string& version)
{
    FlashEvent event;
    event.stage = Stage::Transfer;
    event.message = "Boot loader version  =  " + version;
    Emit(event);
}

void PortRun::PageOnItsWay(int page, int pages)
{
    FlashEvent event;
    event.stage = Stage::Page;
    event.page = page;
    event.pages = pages;
    Emit(event);
}

void PortRun::PageResent(int, int)
{
    // Not shown: the page stays the one on its way; a refusal at every send ends the run.
}

void PortRun::Finished(const RunEnd& end)
{
    if (!m_End)
        m_End = end;
    // Over from here, also while its box is shown and its record written (a history
    // another program holds takes a while): a Ctrl-C then has no transfer to stop.
    m_Phase = Phase::Done;
}
