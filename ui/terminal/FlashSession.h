#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "firmware/PackageSignature.h"
#include "serial/Clock.h"
#include "ui/UpdateHistory.h"
#include "ui/terminal/Reporter.h"
#include "ui/terminal/Console.h"
#include "ui/terminal/Interrupts.h"
#include "ui/terminal/TerminalHistory.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalSystem.h"

// The update from the terminal: checks the firmware package, picks the ports, runs
// one update per port at once (each on its own thread, with its own device and
// page image folder), handles Ctrl-C, loops with --repeat, and ends with the
// summary. Returns the exit code.
//
// Threads: the caller's (waits, refreshes the output, prints the summary), one per
// port (PortLoop), the interrupt thread (OnInterrupt) and, with --repeat on a
// terminal, the Enter reader.
// Lock order, outer first; a lock is only ever taken with those above it held:
//   1. EnterLink::mutex  (the Enter reader, to reach the session at all)
//   2. m_Mutex           (the session's state: slots, their runs, counts)
//   -- nothing below is taken while m_Mutex is held --
//   3. m_PackageTurn, a run's own locks (PortRun's dialog lock, its timer's),
//      the port map's scan turn, the settings' lock, m_ProblemsMutex
//   4. the Reporter's queue (held only to queue: its writer thread alone waits
//      on the console, holding nothing)
// So no code calls the Reporter, a run (Cancel, StopTransfer) or the system while
// holding m_Mutex: OnInterrupt decides under it and acts after it, and a port's
// thread keeps its run alive until those calls are over (m_RunCalls).
class FlashSession {
public:
    struct Settings {
        // Ends a folder given with --dir: the system's own, for the paths shown in messages.
        char pathSeparator = '/';
        // How often the runs look for the next Base with --repeat.
        uint32_t nextBasePollMs = 250;
        // Each update recorded there; none: nothing is recorded, and the package's
        // digest is not known.
        TerminalHistory* history = nullptr;
        PackageTrust* trust = nullptr;  // none: no signature is looked for
        std::string programName = "kv73-flash";  // in each record
        // The time the JSON lines carry.
        std::function<int64_t()> utcNow = SystemUtcMs;
        // The time of day the numbered lines of --repeat carry.
        std::function<std::string(int64_t)> timeOfDay = LocalTimeOfDay;
    };

    FlashSession(ITerminalSystem& system, IConsole& console, IInterrupts& interrupts, IClock& clock,
                 Settings settings);
    ~FlashSession();
    FlashSession(const FlashSession&) = delete;
    FlashSession& operator=(const FlashSession&) = delete;

    // `programDir` (with its final separator) is used when the options name no folder.
    int Run(const TerminalOptions& options, const std::string& programDir);

private:
    struct Slot;
    struct EnterLink;

    void HistoryProblem(const HistoryWriteProblem& problem);
    // The port loops on their threads, the interrupts and the Enter reader.
    void StartPorts(std::vector<std::unique_ptr<Slot>> slots);
    void StartEnterReader();
    // Until every port loop has ended, the output refreshed meanwhile.
    void WaitForPorts(bool live);
    // The summary, written out; returns the exit code.
    int Summarise();
    // The summary of a session that updated no port, written out; returns `exitCode`.
    int SummariseNoPort(RunOutcome why, int exitCode);
    void PortLoop(Slot& slot);
    bool WaitForNextBase(Slot& slot, const std::string& before);
    void OnInterrupt(StopRequest request);
    void Say(const std::string& port, const std::string& text, bool failure);
    void RestoreEcho();

    ITerminalSystem& m_System;
    IConsole& m_Console;
    IInterrupts& m_Interrupts;
    IClock& m_Clock;
    const Settings m_Settings;
    std::unique_ptr<Reporter> m_Reporter;
    TerminalOptions m_Options;
    std::string m_ProgramDir;
    std::shared_ptr<EnterLink> m_Enter;  // shared with the Enter reader, which may outlive the session
    std::mutex m_PackageTurn;  // the runs read the firmware package in turn
    bool m_EchoOff = false;  // standard input's echo is off while the loop waits for Enter
    std::unique_ptr<IHistoryStore> m_Log;  // --log FILE
    std::unique_ptr<HistoryServices> m_HistoryServices;  // shared by the runs' recorders
    std::mutex m_ProblemsMutex;
    std::set<HistoryWriteProblem::Store> m_ProblemsSaid;  // each store's problem is said once

    std::mutex m_Mutex;  // guards everything below
    std::condition_variable m_Changed;
    std::vector<std::unique_ptr<Slot>> m_Slots;
    int m_RunCalls = 0;          // interrupts calling runs outside the lock
    bool m_Stopping = false;     // no new run starts
    bool m_Terminated = false;   // a SIGTERM came: an interrupted session ends with its code
    size_t m_Finished = 0;       // port loops that have ended
};
