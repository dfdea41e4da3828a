#pragma once
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Product.h"
#include "firmware/SystemFileSystem.h"
#include "serial/ComPorts.h"
#include "serial/LineWait.h"
#include "serial/SystemClock.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/doubles/VirtualClock.h"
#include "tests/doubles/VirtualRunTimer.h"
#include "tools/basesim/BaseModel.h"
#include "tools/basesim/SimulatedLine.h"
#include "ui/terminal/Guarded.h"
#include "ui/terminal/RunTimer.h"
#include "ui/terminal/TerminalSystem.h"

// Each thread's own virtual time. Every port's run has a thread to itself, and
// so a clock read and moved on by that thread alone. (Kept in a map rather than
// in thread_local storage, which MinGW's runtime gets wrong for such objects.)
class ThreadVirtualClock final : public IClock {
public:
    VirtualClock& Current()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::unique_ptr<VirtualClock>& clock = m_Clocks[std::this_thread::get_id()];
        if (!clock)
            clock = std::make_unique<VirtualClock>(0x7FFF0000u);  // far from zero, as the other rigs start
        return *clock;
    }
    uint32_t GetTickCount() override { return Current().GetTickCount(); }
    void Pause(uint32_t ms) override { Current().Pause(ms); }

private:
    std::mutex m_Mutex;
    std::map<std::thread::id, std::unique_ptr<VirtualClock>> m_Clocks;
};


// The terminal program's system in memory: simulated Bases on numbered ports
// (one after another on a port, for the workshop loop), the page image folders
// in a scratch folder, and per run the dialog's doubles. Time is virtual per
// thread, or the machine's own for runs that really go on at once.
class MemoryTerminalSystem final : public ITerminalSystem {
public:
    enum class Time { Virtual, Real };

    explicit MemoryTerminalSystem(Time time = Time::Virtual) : m_Time(time) {}

    // A Base whose reset button is pressed `resetDelayMs` after the restart command.
    static basesim::BaseConfig Healthy(int32_t resetDelayMs = 300)
    {
        basesim::BaseConfig config;
        config.resetDelayMs = resetDelayMs;
        return config;
    }

    // A port with a Base on it; `device` is its path for --port and the list.
    basesim::BaseModel& AddBase(int port, basesim::BaseConfig config = Healthy(), const std::string& device = "")
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Socket& socket = m_Sockets[port];
        socket.device = device;
        Plug(port, socket, config);
        return *socket.bases.back();
    }
    // A port with nothing on it (it cannot be opened).
    void AddEmptyPort(int port, const std::string& device = "", const std::string& heldBy = "")
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Socket& socket = m_Sockets[port];
        socket.device = device;
        socket.heldBy = heldBy;
    }
    // The Base plugged in next on `port`: once the one there has been opened and
    // let go, it is unplugged (its identity empty) and this one takes its place.
    void QueueNextBase(int port, basesim::BaseConfig config)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sockets[port].upcoming.push_back(config);
    }

    // The Base on `port` is pulled out once it has been opened and let go, and
    // nothing takes its place.
    void PullOutForGood(int port)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sockets[port].pulledForGood = true;
    }

    // The Bases plugged into `port` so far, first to last, and their lines.
    size_t BaseCount(int port) { return Find(port).bases.size(); }
    basesim::BaseModel& Base(int port, size_t index = 0) { return *Find(port).bases.at(index); }
    basesim::SimulatedLine& Line(int port, size_t index = 0) { return *Find(port).lines.at(index); }
    // What `look` returns, read from the Bases and lines (Base, Line) while the
    // runs' threads drive them: it runs between two device calls, never during one.
    template <typename Look>
    auto Watch(Look look)
    {
        std::lock_guard<std::recursive_mutex> lock(m_LineMutex);
        return look();
    }
    // The bytes the program sent to the Base `index` of `port`.
    std::vector<uint8_t> SentTo(int port, size_t index = 0)
    {
        return Watch([&] {
            std::vector<uint8_t> bytes;
            for (const auto& w : Line(port, index).Link().Transcript())
                if (w.dir == basesim::BaseLink::Dir::HostToBase)
                    bytes.push_back(w.value);
            return bytes;
        });
    }
    // Opens of every line on every port.
    int Opens()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        int opens = 0;
        for (auto& [number, socket] : m_Sockets)
            for (auto& line : socket.lines)
                opens += line->opens;
        return opens;
    }

    // Called after every write to a port, on its run's thread (before the next byte).
    std::function<void(int port)> onWrite;

    // Called as a run asks for its page image folder, on its thread.
    std::function<void()> onMakeFolder;

    // The page image folders made, in order, those removed, and the names each held when removed.
    std::vector<std::string> FoldersMade()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Made;
    }
    std::vector<std::string> FoldersRemoved()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Removed;
    }
    std::map<std::string, std::vector<std::string>> LeftAtRemoval()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Left;
    }

    MemorySettings storedSettings;  // read it once the runs are over
    GuardedSettings settings{storedSettings};  // shared by the runs of every port

    // ---- ITerminalSystem ----
    std::unique_ptr<IRunEnvironment> MakeRunEnvironment() override { return std::make_unique<Environment>(*this); }

    std::vector<PortListing> ListPorts() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<PortListing> ports;
        for (const auto& [number, socket] : m_Sockets)
            ports.push_back(PortListing{number, socket.device, socket.heldBy});
        for (PortListing& port : ports) {
            if (const auto facts = usb.find(port.port); facts != usb.end())
                port.usb = facts->second;
            if (const auto link = links.find(port.port); link != links.end())
                port.link = link->second;
            if (const auto latency = latencies.find(port.port); latency != latencies.end())
                port.latencyTimerMs = latency->second;
        }
        return ports;
    }

    int RememberedPort() override
    {
        return settings.ReadInt(product::kSettingsSection, product::kComPortEntry, -1);
    }

    int PortOfDevice(const std::string& path, std::string& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& [number, socket] : m_Sockets)
            if (!socket.device.empty() && socket.device == path)
                return number;
        error = path + ": no serial port leads to this device";
        return 0;
    }

    // A path leads to the port whose device it is; a serial number to the one port
    // whose adapter has it. Anything else is not there.
    PortLookup FindPort(const std::string& device, const std::string& usbSerial) override
    {
        PortLookup found;
        if (usbSerial.empty()) {
            found.port = PortOfDevice(device, found.error);
            found.missing = found.port == 0;
            return found;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<int> ports;
        for (const auto& [number, facts] : usb)
            if (facts.serial == usbSerial)
                ports.push_back(number);
        if (ports.size() == 1)
            found.port = ports.front();
        else if (ports.empty())
            found.missing = true;
        else
            found.error = "usb:" + usbSerial + " names " + std::to_string(ports.size()) + " ports";
        return found;
    }

    std::string MakePrivateFolder(std::string& error) override
    {
        if (onMakeFolder)
            onMakeFolder();
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (failFolders) {
            error = "No room for a folder of its own.";
            return std::string();
        }
        const std::string name = "run-" + std::to_string(m_Made.size() + 1);
        m_Folders.MakeDir(name);
        m_Made.push_back(m_Folders.Dir() + name + char(std::filesystem::path::preferred_separator));
        return m_Made.back();
    }

    void RemoveFolder(const std::string& folder) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string>& left = m_Left[folder];
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            left.push_back(entry.path().filename().string());
        std::filesystem::remove_all(folder, ignored);
        m_Removed.push_back(folder);
    }

    std::string DeviceIdentity(int port) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto found = m_Sockets.find(port);
        if (found == m_Sockets.end() || found->second.lines.empty())
            return std::string();
        Socket& socket = found->second;
        if (socket.pulledForGood && socket.lines.back()->opens > 0 && !socket.lines.back()->open)
            return std::string();
        if (socket.unplugged) {
            socket.unplugged = false;
            const basesim::BaseConfig next = socket.upcoming.front();
            socket.upcoming.pop_front();
            Plug(port, socket, next);
        } else if (!socket.upcoming.empty() && socket.lines.back()->opens > 0 && !socket.lines.back()->open) {
            socket.unplugged = true;
            socket.lines.back()->unplugged = true;
            return std::string();
        }
        return ComPortName(port) + " Base " + std::to_string(socket.bases.size());
    }

    std::string DeviceOfPort(int port) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Sockets.find(port);
        if (found == m_Sockets.end())
            return std::string();
        return found->second.device.empty() ? ComPortName(port) : found->second.device;
    }

    std::string PortsProblem() override { return portsProblem; }

    std::vector<CheckupFinding> Checkup() override { return checkup; }

    std::string HoldersOf(const std::string& device) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = holders.find(device);
        return found != holders.end() ? found->second : std::string();
    }

    bool failFolders = false;  // MakePrivateFolder fails
    std::string portsProblem;  // no port can be numbered, for this reason
    std::map<int, UsbFacts> usb;  // the USB adapter behind a port, where there is one
    std::map<int, std::string> links;  // what the system's entry for a port holds, where it keeps one
    std::map<int, int> latencies;      // the adapter's latency timer, where its driver shows one
    std::map<int, OpenFailure> openFailures;  // a port that cannot be opened, and why
    std::map<std::string, std::string> holders;  // who holds a device, for HoldersOf
    std::vector<CheckupFinding> checkup;  // what the doctor command finds

private:
    struct Socket {
        bool pulledForGood = false;
        std::string device;
        std::string heldBy;
        std::vector<std::unique_ptr<basesim::BaseModel>> bases;
        std::vector<std::unique_ptr<basesim::SimulatedLine>> lines;
        std::deque<basesim::BaseConfig> upcoming;
        bool unplugged = false;
    };

    // Passes every call to the simulated line's device, each under the lines'
    // lock (see Watch); tells the test of each write, outside it; in real time,
    // waits for input in short sleeps rather than spinning.
    class Device final : public ISerialDevice {
    public:
        Device(std::unique_ptr<ISerialDevice> inner, MemoryTerminalSystem& system, int port)
            : m_Inner(std::move(inner)), m_System(system), m_Port(port)
        {
        }
        ~Device() override
        {
            Lock lock(m_System.m_LineMutex);
            m_Inner.reset();
        }
        void SetupQueues(uint32_t rx, uint32_t tx) override
        {
            Lock lock(m_System.m_LineMutex);
            m_Inner->SetupQueues(rx, tx);
        }
        void SetReadsReturnAtOnce() override
        {
            Lock lock(m_System.m_LineMutex);
            m_Inner->SetReadsReturnAtOnce();
        }
        bool ApplySettings(const LineSettings& settings) override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->ApplySettings(settings);
        }
        void ClearDtr() override
        {
            Lock lock(m_System.m_LineMutex);
            m_Inner->ClearDtr();
        }
        void ClearRts() override
        {
            Lock lock(m_System.m_LineMutex);
            m_Inner->ClearRts();
        }
        uint32_t BytesWaiting() override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->BytesWaiting();
        }
        uint32_t Read(uint8_t* buffer, uint32_t count) override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->Read(buffer, count);
        }
        void WaitForInput(uint32_t ms) override
        {
            if (m_System.m_Time == Time::Real && ms > 0 && BytesWaiting() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        uint32_t Write(const uint8_t* buffer, uint32_t count) override
        {
            uint32_t written = 0;
            {
                Lock lock(m_System.m_LineMutex);
                written = m_Inner->Write(buffer, count);
            }
            if (m_System.onWrite)
                m_System.onWrite(m_Port);
            return written;
        }
        bool Drain(uint32_t limitMs) override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->Drain(limitMs);
        }
        bool Gone() override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->Gone();
        }
        bool PurgeInput() override
        {
            Lock lock(m_System.m_LineMutex);
            return m_Inner->PurgeInput();
        }

    private:
        using Lock = std::lock_guard<std::recursive_mutex>;
        std::unique_ptr<ISerialDevice> m_Inner;
        MemoryTerminalSystem& m_System;
        int m_Port;
    };

    class Driver final : public ISerialDriver {
    public:
        explicit Driver(MemoryTerminalSystem& system) : m_System(system) {}
        std::unique_ptr<ISerialDevice> Open(int port) override
        {
            basesim::SimulatedLine* line = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_System.m_Mutex);
                m_Failure = OpenFailure();
                if (const auto refused = m_System.openFailures.find(port); refused != m_System.openFailures.end()) {
                    m_Failure = refused->second;
                    return nullptr;
                }
                auto found = m_System.m_Sockets.find(port);
                if (found != m_System.m_Sockets.end() && !found->second.lines.empty())
                    line = found->second.lines.back().get();
            }
            std::unique_ptr<ISerialDevice> device;
            if (line != nullptr) {
                std::lock_guard<std::recursive_mutex> lock(m_System.m_LineMutex);
                device = line->Open(port);
            }
            if (!device)
                return nullptr;
            return std::make_unique<Device>(std::move(device), m_System, port);
        }
        OpenFailure LastOpenFailure() const override { return m_Failure; }

    private:
        MemoryTerminalSystem& m_System;
        OpenFailure m_Failure;
    };

    class Environment final : public IRunEnvironment {
    public:
        explicit Environment(MemoryTerminalSystem& system)
            : m_Driver(system),
              m_Clock(system.m_Time == Time::Virtual ? static_cast<IClock&>(system.m_ThreadClock.Current())
                                                     : system.m_SystemClock),
              m_Timer(system.m_Time == Time::Virtual
                          ? std::unique_ptr<IRunTimer>(new VirtualRunTimer(system.m_ThreadClock.Current(), 1))
                          : std::unique_ptr<IRunTimer>(new BlockingRunTimer(system.m_SystemClock))),
              m_Services{m_Clock, system.settings, m_Files, m_Driver, m_Ports, m_Peers, m_Idle, *m_Timer}
        {
            for (const PortListing& port : system.ListPorts())
                m_Ports.data.push_back(ComPortName(port.port));
        }
        RunServices& Services() override { return m_Services; }

    private:
        FakePortSource m_Ports;
        Driver m_Driver;
        FakePeerNotices m_Peers;
        SystemFileSystem m_Files;
        BlockingLineIdle m_Idle;
        IClock& m_Clock;
        std::unique_ptr<IRunTimer> m_Timer;
        RunServices m_Services;
    };

    void Plug(int port, Socket& socket, const basesim::BaseConfig& config)
    {
        IClock& clock = m_Time == Time::Virtual ? static_cast<IClock&>(m_ThreadClock) : m_SystemClock;
        socket.bases.push_back(std::make_unique<basesim::BaseModel>(config));
        socket.lines.push_back(std::make_unique<basesim::SimulatedLine>(clock, *socket.bases.back(), port));
    }

    Socket& Find(int port)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sockets.at(port);
    }

    const Time m_Time;
    ThreadVirtualClock m_ThreadClock;
    SystemClock m_SystemClock;
    // The simulated lines and Bases, driven by the runs' threads: taken by each
    // device call and by Watch (a Watch may hold one: SentTo), before m_Mutex
    // when both are, never after.
    std::recursive_mutex m_LineMutex;
    std::mutex m_Mutex;
    std::map<int, Socket> m_Sockets;
    ScratchDir m_Folders;
    std::vector<std::string> m_Made;
    std::vector<std::string> m_Removed;
    std::map<std::string, std::vector<std::string>> m_Left;
};
