#include "ui/terminal/PortRun.h"

#include <cctype>
#include <cstdio>

#include "app/Product.h"
#include "serial/ComPorts.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"
#include "ui/terminal/Guarded.h"

namespace {

constexpr uint32_t kResetReportEveryMs = 10000;
constexpr const char* kOpenFailureText = "Unable to open serial port COM";  // the window's box, up to the number  // plain and JSON output say how long a reset is awaited

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "Sending firmware page  7  of  64": the page and the count.
bool ParsePageLine(const std::string& text, int& page, int& pages)
{
    return std::sscanf(text.c_str(), "Sending firmware page %d of %d", &page, &pages) == 2;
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
    event.stage = stage::kNotice;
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

std::string PortRun::Run()
{
    TerminalHost host(*this);
    OnePortSource ports(m_Services.ports, m_Config.port);
    std::recursive_mutex aloneTurn;
    TurnTakingFileSystem files(m_Services.files, m_Config.packageTurn != nullptr ? *m_Config.packageTurn : aloneTurn);
    CVELT_UpdateDlg dlg(UpdateDlgServices{host, m_Services.clock, m_Services.settings, files,
                                          m_Services.serial, ports, m_Services.peers, &m_Services.lineIdle},
                        uint8_t(m_Config.port));
    dlg.m_ProgramDir = m_Config.programDir;
    dlg.m_TempDir = m_Config.tempDir;
    host.dispatch = [&dlg](unsigned message) { dlg.OnAppMessage(message); };
    host.onStartTimer = [this](unsigned periodMs) { m_Services.timer.Start(periodMs); };
    {
        std::lock_guard<std::mutex> lock(m_DialogMutex);
        m_Dialog = &dlg;
        if (m_StopRequested)
            dlg.RequestTransferStop();
    }
    const uint32_t started = m_Services.timer.Now();

    FlashEvent event;
    event.stage = stage::kStart;
    Emit(event);

    std::string outcome;
    dlg.OnInitDialog();
    host.RunPosted();
    if (!host.IsEnabled(ids::kBeginUpdate)) {
        // The dialog has said why when the firmware is at fault; a port it did not
        // find is a terminal's own case (the window just shows no button for it).
        if (!dlg.m_FirmwareFile.empty())
            Hint("The port was not found among the serial ports. Check the cable and the driver; the list "
                 "command shows the ports found.");
        outcome = result::kFailed;
    } else if (m_CancelRequested) {
        outcome = result::kCancelled;
    } else {
        m_Phase = Phase::Waiting;
        event.stage = stage::kWakeUp;
        Emit(event);
        dlg.OnCommand(ids::kBeginUpdate);
        host.RunPosted();

        uint32_t waitStarted = m_Services.timer.Now();
        uint32_t reportedAt = waitStarted;
        if (dlg.m_WaitingForBootLoader == 1) {
            event.stage = stage::kReset;
            event.message = dlg.m_ResetPrompt;
            Emit(event);
        }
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
                if (m_Phase == Phase::Transferring)
                    m_Phase = Phase::Waiting;  // the answer's notice is now stale
                dlg.OnCommand(ids::kBeginUpdate);  // "Cancel Update"
                host.RunPosted();
                outcome = m_CancelRequested ? result::kCancelled : result::kTimedOut;
                if (timedOut)
                    Hint("No reset within the time given (--reset-timeout); nothing was sent to the Base. "
                         "Press and release its Reset button sooner, or give more time.");
                break;
            }
            if (waited - (reportedAt - waitStarted) >= kResetReportEveryMs) {
                reportedAt = m_Services.timer.Now();
                event.stage = stage::kReset;
                event.message = dlg.m_ResetPrompt;
                event.elapsedMs = waited;
                Emit(event);
            }
            if (!m_Services.timer.WaitForTick())
                continue;  // woken: look at the requests again
            dlg.OnTimer(ids::kTimerId);
            if (dlg.m_BootLoaderAnswered == 1)
                m_Phase = Phase::Transferring;  // the transfer runs from the posted notice, just below
        }
        if (outcome.empty())
            outcome = m_Succeeded ? result::kUpdated : m_StopRequested && m_Phase == Phase::Transferring
                                                          ? result::kStopped
                                                          : result::kFailed;
        // A stop comes between pages: the last page shown was accepted.
        if (outcome == result::kStopped)
            m_PagesSent = m_LastPageShown;
    }

    {
        std::lock_guard<std::mutex> lock(m_DialogMutex);
        m_Dialog = nullptr;
    }
    // As "Done" and the window's end: port closed and given back, no page image left.
    dlg.OnCommand(ids::kDone);
    dlg.OnDestroy();
    m_Phase = Phase::Done;
    m_ElapsedMs = m_Services.timer.Now() - started;

    event = FlashEvent();
    event.stage = stage::kResult;
    event.result = outcome;
    event.page = m_PagesSent;
    event.pages = m_Pages;
    event.elapsedMs = m_ElapsedMs;
    event.failure = outcome != result::kUpdated;
    Emit(event);
    return outcome;
}

void PortRun::OnLineText(int id, const std::string& text)
{
    FlashEvent event;
    if (id == ids::kBootLoaderVersionLine && !text.empty()) {
        event.stage = stage::kTransfer;
        event.message = text;
        Emit(event);
    } else if (id == ids::kPageProgressLine && ParsePageLine(text, event.page, event.pages)) {
        m_PagesSent = event.page - 1;  // the ones before it have been accepted
        m_LastPageShown = event.page;
        m_Pages = event.pages;
        event.stage = stage::kPage;
        Emit(event);
    }
}

void PortRun::OnMessage(const std::string& text, const std::string& caption, unsigned type)
{
    const bool success = (type & kMbIconInformation) != 0;
    if (success) {
        m_Succeeded = true;
        m_PagesSent = m_Pages;
    }
    FlashEvent event;
    event.stage = stage::kMessage;
    event.caption = caption;
    event.message = text;
    event.failure = !success;
    Emit(event);
    // The window's text points at its own buttons; say what to do here.
    if (text.rfind(kOpenFailureText, 0) == 0)
        Hint("Nothing was sent to the Base. When the port is free and the Base is connected, run the command "
             "again; the list command shows the ports found.");
}
