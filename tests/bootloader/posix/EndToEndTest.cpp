// A whole update in real time: the update dialog on the real serial driver and
// file system, kv73-base-sim as a separate process behind a pseudo-terminal
// that the port map names COM7.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "firmware/SystemFileSystem.h"
#include "serial/SystemClock.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/bootloader/BootFixture.h"
#include "tests/tools/posix/SimProcess.h"

namespace {

// The constructor starts the simulator, Run drives one update, and the tests then read the
// recorded results from the members.
struct EndToEnd {
    explicit EndToEnd(std::vector<std::string> faults)
    {
        std::filesystem::create_directory(portMap);
        imagePath = temp.Dir() + "received.bin";
        std::vector<std::string> args = {"--link", portMap + "/COM7", "--image", imagePath, "--reset-delay", "300",
                                         "--exit-after-update", "--wire-time"};
        args.insert(args.end(), faults.begin(), faults.end());
        sim = std::make_unique<SimProcess>(args);
        // A fatal assertion cannot be used in a constructor, so a missing link line is only noted
        // here and the tests assert linked before calling Run.
        linked = !sim->WaitForLine("link: ").empty();
    }

    // The run as the controller drives it, its timer ticking faster.
    void Run(const std::string& firmware)
    {
        {
            // The inner scope closes the stream, so the whole firmware file is written out before
            // CheckFirmwareFile looks at it.
            std::ofstream out(temp.Dir() + "KV73_Base.bin", std::ios::binary);
            out << firmware;
        }
        dlg.m_PageSize = 256;
        dlg.m_ProgramDir = temp.Dir();
        dlg.m_TempDir = temp.Dir();
        dlg.m_FirmwareFile = "KV73_Base.bin";
        dlg.m_ComPortTable[0] = 7;
        // A failed assertion here returns from Run only; the test body still goes on to its own
        // checks.
        ASSERT_EQ(dlg.m_Serial.Open(7, 9600, 'N', 8, 1), 1);
        dlg.SwitchLinkSpeed();
        ASSERT_TRUE(dlg.CheckFirmwareFile());
        dlg.SendRestartCommand();
        ASSERT_TRUE(dlg.BuildPageImage(dlg.m_FirmwareFile));
        // The wait is bounded by real time, not by a poll count: with a 300 ms reset delay and 100
        // ms between polls, ten seconds leave ample room on a busy machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool answered = false;
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answered = dlg.PollBootLoader();
        }
        ASSERT_TRUE(answered) << sim->Output();
        dlg.TransferFirmware();
        dlg.DeletePageImage();
    }

    // Declaration order matters: portMap needs temp, serial needs portMap, and dlg comes last
    // because it works on the services above it. Destruction runs in reverse, so the dialog goes
    // before its services and the scratch directory goes last.
    ScratchDir temp;
    std::string portMap = temp.Dir() + "ports";
    std::string imagePath;
    std::unique_ptr<SimProcess> sim;
    bool linked = false;

    SystemClock clock;
    SystemSerialDriver serial{portMap};
    SystemFileSystem files;
    RecordingHost host;
    MemorySettings settings;
    FakePortSource ports;
    FakePeerNotices peers;
    UpdateDlgServices services{host, clock, settings, files, serial, ports, peers};
    CVELT_UpdateDlg dlg{services, 255};
};

TEST(EndToEnd, UpdatesTheSimulatedBaseOverAPseudoTerminal)
{
    EndToEnd e({"--refuse-page", "2:2"});
    ASSERT_TRUE(e.linked);
    std::string firmware;
    // 868 bytes fill three pages and 100 bytes of a fourth. Adding i / 256 makes the pages differ,
    // since i * 13 alone repeats every 256 bytes: byte 0 is 0 and byte 256 is 1, so a swapped or
    // repeated page would show.
    for (int i = 0; i < 3 * 256 + 100; ++i)
        firmware.push_back(char(i * 13 + i / 256));
    e.Run(firmware);

    ASSERT_EQ(e.host.boxes.size(), 1u) << e.sim->Output();
    EXPECT_EQ(e.host.boxes[0].caption, "Firmware Update Complete");
    EXPECT_EQ(e.host.Text(ids::kStatusLine), "Tarnel KV7.3 Base firmware successfully updated");
    EXPECT_EQ(e.settings.values["Settings\\ComPort"], 7);
    EXPECT_EQ(e.sim->Wait(), 0);
    EXPECT_NE(e.sim->Output().find("summary: pages: 4, bytes: 1024, resends: 2, result: complete"), std::string::npos)
        << e.sim->Output();
    std::string expected = firmware;
    expected.resize(1024, '\xFF');
    EXPECT_EQ(ReadWholeFile(e.imagePath), expected);
}

TEST(EndToEnd, ReportsABaseThatRefusesAPage)
{
    // 600 bytes need three pages, but the run ends at the second after five refusals, so only the
    // first page's 256 bytes count.
    EndToEnd e({"--refuse-page", "2:5"});
    ASSERT_TRUE(e.linked);
    e.Run(std::string(600, 'k'));

    ASSERT_EQ(e.host.boxes.size(), 1u) << e.sim->Output();
    EXPECT_EQ(e.host.boxes[0].caption, "Firmware Update Error");
    EXPECT_EQ(e.host.boxes[0].text.rfind("Invalid ready response from the Tarnel KV7.3 Base.     \n\n", 0), 0u);
    EXPECT_EQ(e.host.Text(ids::kStatusLine), "Firmware update failed");
    EXPECT_EQ(e.dlg.m_Serial.GetPort(), -1);
    // No update completed, so --exit-after-update does not end the simulator; the signal does, and
    // it still exits with 0 after its summary.
    e.sim->Signal(SIGTERM);
    EXPECT_EQ(e.sim->Wait(), 0);
    EXPECT_NE(e.sim->Output().find("summary: pages: 1, bytes: 256, resends: 5, result: incomplete"), std::string::npos)
        << e.sim->Output();
    EXPECT_FALSE(std::filesystem::exists(e.imagePath));
}

}  // namespace
