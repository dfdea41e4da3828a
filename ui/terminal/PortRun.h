#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "firmware/PackageSignature.h"
#include "common/SettingsStore.h"
#include "firmware/FileSystem.h"
#include "serial/Clock.h"
#include "serial/LineWait.h"
#include "serial/PeerNotices.h"
#include "serial/PortSource.h"
#include "serial/SerialDevice.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/RunServices.h"
#include "ui/terminal/RunTimer.h"
#include "ui/RunEvents.h"
#include "ui/UpdateHistory.h"
#include "ui/terminal/TerminalHost.h"

class CVELT_UpdateDlg;
class OnePortSource;
class RecordedRun;

struct PortRunConfig {
    int port = 0;               // the COM number the dialog uses
    std::string label;          // how the user named it: "COM7", or a device path
    std::string programDir;     // holds the description and firmware files
    std::string tempDir;        // the run's own folder for its page image
    uint32_t resetTimeoutMs = 0;  // 0: wait for the reset until interrupted, as the window does
    // Shared by the runs of one session, so that they read the firmware package in
    // turn; none: the run is alone.
    std::mutex* packageTurn = nullptr;
    // Stands between the dialog and its terminal host when given (a test rewords
    // the window through it); none: the dialog talks to the host itself.
    std::function<std::unique_ptr<IDialogHost>(IDialogHost& host)> wrapHost;
    // The run is recorded there when given.
    const HistoryServices* history = nullptr;
    // --expect-sha256: each run refuses, before its port is opened, a firmware file
    // that is no longer the one checked at the start (lower-case hex; empty: any).
    std::string expectSha256;
    ISha256* sha256 = nullptr;
    // Package signatures: each run checks the package's again before its port is
    // opened, and its page image's bytes against them; none: none looked for.
    PackageTrust* trust = nullptr;
    // Who holds a device the run found in use, for a person; none or empty: unknown.
    std::function<std::string(const std::string& device)> holdersOf;
};

// One update on one port, from the start to its result: the update dialog's own
// handlers, driven on a terminal host as a user would drive the window (select the
// port, "Begin Update", then timer ticks until the run ends), so every byte, wait
// and text is the window's. What happened is taken from the dialog's observer
// calls alone; the window's texts reach the output only as the boxes' texts.
class PortRun final : private ITerminalView, private IRunObserver {
public:
    enum class Phase { Preparing, Waiting, Transferring, Done };

    PortRun(const RunServices& services, PortRunConfig config, IFlashEvents& events);
    ~PortRun() override;

    // Reports as it goes; returns how the run ended.
    RunOutcome Run();

    // From any thread. While the run waits for the reset: the window's "Cancel Update".
    void Cancel();
    // During the transfer: stops it before the next page, as a failure.
    void StopTransfer();
    Phase CurrentPhase() const { return m_Phase; }

    // Pages the Base accepted, and the firmware's pages (0 until the transfer knew them).
    int PagesSent() const { return m_End ? m_End->pagesAccepted : 0; }
    int Pages() const { return m_End ? m_End->pages : 0; }
    uint32_t ElapsedMs() const { return m_ElapsedMs; }

private:
    // The steps of Run.
    bool Prepare(CVELT_UpdateDlg& dlg, TerminalHost& host, const OnePortSource& ports, IFileSystem& files);
    void Begin(CVELT_UpdateDlg& dlg, TerminalHost& host);
    void WaitForReset(CVELT_UpdateDlg& dlg, TerminalHost& host);
    void Finish(CVELT_UpdateDlg& dlg);
    // An end the terminal decides, unless the dialog has reported one.
    void EndWith(RunOutcome outcome);

    // ITerminalView
    void OnMessage(const std::string& text, const std::string& caption) override;
    // IRunObserver
    void PortOpened(int port) override;
    void WaitingForReset(const std::string& prompt) override;
    void BootLoaderStarted() override;
    void BootLoaderAnswered(const std::string& version) override;
    void PageOnItsWay(int page, int pages) override;
    void PageResent(int page, int send) override;
    void Finished(const RunEnd& end) override;

    void Emit(FlashEvent event);
    void Hint(const std::string& text);

    RunServices m_Services;
    PortRunConfig m_Config;
    IFlashEvents& m_Events;
    std::atomic<Phase> m_Phase{Phase::Preparing};
    std::atomic<bool> m_CancelRequested{false};
    std::atomic<bool> m_StopRequested{false};
    std::mutex m_DialogMutex;  // guards m_Dialog against a stop from another thread
    CVELT_UpdateDlg* m_Dialog = nullptr;
    std::string m_Prompt;        // the reset prompt, repeated while the wait goes on
    std::string m_BoxCaption;    // the run's last box, which tells its end in the window's words
    std::string m_BoxText;
    std::optional<RunEnd> m_End;  // once the run's end is known
    RecordedRun* m_Recorded = nullptr;  // while the run goes on, when it is recorded
    uint32_t m_Started = 0;
    uint32_t m_ElapsedMs = 0;
};

// A port source that lists only `port` (when the inner one lists it), so that the
// dialog's port table holds that port first, wherever the system numbers it.
class OnePortSource final : public IPortSource {
public:
    OnePortSource(IPortSource& inner, int port) : m_Inner(inner), m_Port(port) {}
    // The inner source listed the port at the latest look.
    bool Listed() const { return m_Listed; }
    bool Open() override;
    bool EnumValue(uint32_t index, std::string& data) override;
    void Close() override { m_Inner.Close(); }

private:
    IPortSource& m_Inner;
    int m_Port;
    bool m_Listed = false;
};
