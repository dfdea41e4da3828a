#pragma once
// An update dialog wired to the simulated Base on virtual time, for the
// behaviour tests of the wake-up and the transfer.
#include <fstream>
#include <string>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "tests/doubles/FakeDialogHost.h"
#include "tests/doubles/FakePeerNotices.h"
#include "tests/doubles/FakePortSource.h"
#include "tests/doubles/FaultyFileSystem.h"
#include "tests/doubles/MemorySettings.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/doubles/VirtualClock.h"
#include "tools/basesim/SimulatedLine.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/ControlIds.h"

// The dialog host, with every visible change in the order it happened.
class RecordingHost : public FakeDialogHost {
public:
    std::vector<std::string> events;

    void SetItemText(int id, const std::string& text) override
    {
        events.push_back("text " + std::to_string(id) + " " + text);
        FakeDialogHost::SetItemText(id, text);
    }
    void InvalidateAll() override
    {
        events.push_back("invalidate");
        FakeDialogHost::InvalidateAll();
    }
    void UpdateNow() override
    {
        events.push_back("update");
        FakeDialogHost::UpdateNow();
    }
    void PostToSelf(unsigned message) override
    {
        events.push_back("post " + std::to_string(message));
        FakeDialogHost::PostToSelf(message);
    }
    void PumpMessage() override
    {
        events.push_back("pump");
        FakeDialogHost::PumpMessage();
    }
    int ShowMessageBox(const std::string& text, const char* caption, unsigned type) override
    {
        events.push_back("box");
        return FakeDialogHost::ShowMessageBox(text, caption, type);
    }
    // The texts one control was given, in order.
    std::vector<std::string> TextsOf(int id) const
    {
        const std::string prefix = "text " + std::to_string(id) + " ";
        std::vector<std::string> texts;
        for (const std::string& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0)
                texts.push_back(e.substr(prefix.size()));
        return texts;
    }
};

// The dialog with the Base on COM7 (port button 2001), its port open at 9600 baud, 8N1.
struct BootFixture {
    explicit BootFixture(basesim::BaseConfig config = {})
        : model(config),
          line(clock, model, 7),
          faultyFiles(files),
          services{host, clock, settings, faultyFiles, line, ports, peers},
          dlg(services, 255)
    {
        dlg.m_PageSize = 256;
        dlg.m_ProgramDir = temp.Dir();
        dlg.m_TempDir = temp.Dir();
        dlg.m_FirmwareFile = "KV73_Base.bin";
        dlg.m_ComPortTable[0] = 7;
        host.EnableItem(ids::kFirstPortButton, false);  // as while a run is under way
        dlg.m_Serial.Open(7, 9600, 'N', 8, 1);
        host.onMessageBox = [this](const FakeDialogHost::Box&) {
            line.Run();
            const auto port = settings.values.find("Settings\\ComPort");
            atBox.push_back(AtBox{line.open, host.Text(ids::kStatusLine), host.At(ids::kFirstPortButton).enabled,
                                  faultyFiles.openFiles, port == settings.values.end() ? -1 : int(port->second),
                                  line.Link().NowMs()});
        };
    }

    // What stood when a message box came up.
    struct AtBox {
        bool lineOpen;
        std::string status;
        bool portButtonsEnabled;
        int openFiles;
        int comPort;      // the remembered port, -1 when none was written
        uint64_t linkMs;  // the line's time
    };
    std::vector<AtBox> atBox;

    void WriteFirmware(const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(dlg.m_ProgramDir + dlg.m_FirmwareFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The run up to the boot loader's answer, as the controller drives it with
    // the Base's reset button pressed after `resetTicks` ticks. False when no answer came.
    bool WakeUp(int resetTicks = 2)
    {
        dlg.SwitchLinkSpeed();
        dlg.SendRestartCommand();
        if (!dlg.BuildPageImage(dlg.m_FirmwareFile))
            return false;
        for (int tick = 0; tick < 20; ++tick) {
            clock.Advance(500);
            if (tick == resetTicks)
                line.PressReset();
            if (dlg.PollBootLoader())
                return true;
        }
        return false;
    }

    // Bytes the host put on the line, each with the speed it went out at.
    std::vector<basesim::BaseLink::WireByte> HostBytes() { return line.Link().Sent(basesim::BaseLink::Dir::HostToBase); }
    std::vector<uint8_t> HostValues()
    {
        std::vector<uint8_t> out;
        for (const auto& w : HostBytes())
            out.push_back(w.value);
        return out;
    }

    ScratchDir temp;
    VirtualClock clock{100000};
    basesim::BaseModel model;
    basesim::SimulatedLine line;
    RecordingHost host;
    MemorySettings settings;
    SystemFileSystem files;
    FaultyFileSystem faultyFiles;
    FakePortSource ports;
    FakePeerNotices peers;
    UpdateDlgServices services;
    CVELT_UpdateDlg dlg;
};
