#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakeMessageLoop.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/FaultyFileSystem.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/BaseModel.h"
#include "tools/basesim/SimulatedLine.h"
#include "ui/ControlIds.h"
#include "ui/DialogLayout.h"
#include "ui/CVELT_UpdateDlg.h"

namespace ui_test {

// Counts every attempt to open a port, the refused ones too.
class CountingDriver : public ISerialDriver {
public:
    explicit CountingDriver(ISerialDriver& inner) : m_Inner(inner) {}
    std::unique_ptr<ISerialDevice> Open(int portNumber) override
    {
        ++attempts;
        return m_Inner.Open(portNumber);
    }
    int attempts = 0;

private:
    ISerialDriver& m_Inner;
};

// The serial test program: holds the Base's port while `holding`, lets it go on
// the release notice and takes it back on the take-back notice.
class TestPeer : public IPeerNotices {
public:
    explicit TestPeer(basesim::SimulatedLine& line) : m_Line(line) {}

    void HoldPort(const std::string& title = "Halvex Serial Test Program")
    {
        windows.AddWindow(title);
        m_Line.refuseOpen = true;
    }

    std::vector<PeerWindow> ListWindows() override { return windows.ListWindows(); }
    void Post(uint64_t handle, unsigned kind, long comPort) override
    {
        windows.Post(handle, kind, comPort);
        if (comPort != m_Line.port || windows.windows.empty())
            return;
        if (kind == PORT_RELEASE) {
            m_Line.refuseOpen = false;
        } else if (kind == PORT_RECLAIM) {
            if (m_Line.open)
                ++reclaimedWhileOpen;  // the updater still had it: the peer cannot take it
            else
                m_Line.refuseOpen = true;
        }
    }

    FakePeerNotices windows;
    int reclaimedWhileOpen = 0;

private:
    basesim::SimulatedLine& m_Line;
};

// The whole program on the in-memory dialog host, in virtual time, against the
// simulated Base on COM7. Installed ports: COM3, COM7 and COM9 (buttons 2001
// to 2003); COM7 is remembered from an earlier update, so button 2002 starts selected.
class UpdateRig {
public:
    static constexpr int kPort = 7;
    static constexpr int kPortButton = 2002;
    static constexpr const char* kFirmwareName = "Base.hex";
    static constexpr const char* kVersionText = "KV7.3 Base 4.12";

    UpdateRig() : line(clock, base, kPort), driver(line), files(systemFiles), peer(line), loop(host, clock)
    {
        clock.Set(0x7FFF0000u);  // far from zero, so nothing works by accident of a zero tick
        base.SetResetDelay(1800);  // the user presses the reset button 1.8 s after the restart command
        ports.data = {"COM3", "COM7", "COM9"};
        settings.values["Settings\\ComPort"] = kPort;
        firmware = MakeFirmware(10 * 256 + 100);  // eleven pages, the last one filled up
        dir.Write("Tarnel_KV73_Base.txt", std::string(kVersionText) + "\n" + kFirmwareName + "\n");
        dir.Write(kFirmwareName, firmware);
        loop.wireBytes = [this] { return SentToBase().size(); };
        host.LoadTemplate(kUpdateDialogLayout);
    }

    // Creates the dialog as start-up does and runs its initialisation.
    void Start(uint8_t commandLinePort = 255)
    {
        dlg = std::make_unique<CVELT_UpdateDlg>(
            UpdateDlgServices{dialogHost != nullptr ? *dialogHost : host, clock, settings,
                              dialogFiles != nullptr ? *dialogFiles : static_cast<IFileSystem&>(files), driver, ports,
                              peer, lineIdle, observer, trust, sha256},
            commandLinePort);
        dlg->m_ProgramDir = dir.Dir();
        dlg->m_TempDir = temp.Dir();
        loop.Attach(*dlg);
        dlg->OnInitDialog();
    }

    // A button press: its handler, then what it posted.
    void Press(int id)
    {
        dlg->OnCommand(id);
        loop.RunPosted();
    }

    // One timer message 500 ms on, without running what it posts.
    void TickOnly()
    {
        clock.Advance(500);
        loop.DeliverTick(FakeMessageLoop::Where::Loop);
    }

    // Ticks until no run waits and nothing is queued; false when a run still waits.
    bool RunToIdle(int limit = 100)
    {
        return loop.TickUntil([this] { return dlg->m_WaitingForBootLoader == 0 && host.posted.empty(); }, limit);
    }

    std::vector<uint8_t> SentToBase()
    {
        std::vector<uint8_t> bytes;
        for (const auto& w : line.Link().Transcript())
            if (w.dir == basesim::BaseLink::Dir::HostToBase)
                bytes.push_back(w.value);
        return bytes;
    }
    size_t PollsSent()
    {
        size_t polls = 0;
        for (uint8_t b : SentToBase())
            polls += b == 0xC0;
        return polls;
    }
    bool PageImageExists() const { return temp.Exists("Hex.tmp"); }

    // The firmware in whole pages, the last filled with 0xFF, as the Base should hold it.
    std::vector<uint8_t> ExpectedImage() const
    {
        std::vector<uint8_t> image(firmware.begin(), firmware.end());
        image.resize((image.size() + 255) / 256 * 256, 0xFF);
        return image;
    }

    static std::string MakeFirmware(size_t length)
    {
        std::string bytes(length, '\0');
        uint32_t x = 0x2545F491u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x & 0xFF);
        }
        return bytes;
    }

    ScratchDir dir;   // the program directory: description and firmware files
    ScratchDir temp;  // the temporary directory: the page image
    std::string firmware;
    VirtualClock clock;
    MemorySettings settings;
    basesim::BaseModel base;
    basesim::SimulatedLine line;
    CountingDriver driver;
    SystemFileSystem systemFiles;
    FaultyFileSystem files;
    FakePortSource ports;
    TestPeer peer;
    FakeDialogHost host;
    FakeMessageLoop loop;
    std::unique_ptr<CVELT_UpdateDlg> dlg;
    ILineIdle* lineIdle = nullptr;  // given to the dialog by Start; none: the window's spin
    IRunObserver* observer = nullptr;  // likewise; none: the window's own
    IDialogHost* dialogHost = nullptr;  // stands between the dialog and `host` when given
    IFileSystem* dialogFiles = nullptr;  // likewise between the dialog and `files`
    PackageTrust* trust = nullptr;  // likewise; none: no signature looked for
    ISha256* sha256 = nullptr;      // likewise; none: the page image's bytes are not digested
};

// Bases whose answers exercise the line's waits: healthy, slow with resends, silent.
struct LineFaultCase {
    const char* name;
    void (*setup)(basesim::BaseModel&);
};
inline const LineFaultCase kLineFaultCases[] = {
    {"healthy Base", [](basesim::BaseModel&) {}},
    {"slow answers and a page sent three times",
     [](basesim::BaseModel& base) {
         base.Faults().answerDelayMs = 700;
         base.Faults().refusePage = 4;
         base.Faults().refuseCount = 2;
     }},
    {"no page answer", [](basesim::BaseModel& base) { base.Faults().silentAfterPage = 6; }},
};

}  // namespace ui_test
