// kv73-base-sim on a machine with both cores busy: every byte the host sends
// must be judged by the line settings in force when it was sent, however late
// the simulator runs. Real time, a pseudo-terminal, the simulator a process of
// its own; the host here does the updater's wake-up with the updater's pauses.
// Label "load" (ctest -L load): it keeps both cores busy while it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bootloader/Protocol.h"
#include "serial/CRS232.h"
#include "serial/LineWait.h"
#include "serial/SystemClock.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/tools/posix/SimProcess.h"

namespace {

// A process per core that only spins, for as long as it is held.
class BusyCores {
public:
    BusyCores()
    {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long i = 0; i < (cores > 0 ? cores : 2); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test killed on its timeout
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            if (pid > 0)
                m_Pids.push_back(pid);
        }
    }
    ~BusyCores()
    {
        for (const pid_t pid : m_Pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> m_Pids;
};

TEST(BaseSimUnderLoad, EveryWakeUpIsHeardAtTheSpeedItWasSentAt)
{
    constexpr int kWakeUps = 200;
    for (const char* pacing : {"--wire-time", "--line-paced"}) {
        ScratchDir dir;
        SimProcess sim({"--link", dir.Root() + "/COM7", "--manual-reset", "--trace", pacing});
        ASSERT_NE(sim.WaitForLine("link: "), "");
        SystemSerialDriver driver(dir.Root());
        CRS232 port(driver);
        ASSERT_EQ(port.Open(7, protocol::kOpenBaud, 'N', 8, 1), 1);
        SystemClock clock;
        BlockingLineIdle idle;
        BusyCores busy;

        std::vector<int> missed;
        std::string firstMiss;  // what the simulator said about the first wake-up missed
        for (int i = 1; i <= kWakeUps; ++i) {
            // As the updater wakes a Base: a speed command, its pause, the speed change,
            // and the next command at once at the new speed; then the restart command.
            port.WriteString(protocol::kSpeedCommand);
            idle.PassTime(clock, protocol::kAfterSpeedCommandMs);
            port.Reconfigure(protocol::kMiddleBaud, 'N', '8');
            port.WriteString(protocol::kSpeedCommand);
            idle.PassTime(clock, protocol::kAfterSpeedCommandMs);
            port.Reconfigure(protocol::kBootLoaderBaud, 'N', '8');
            idle.PassTime(clock, protocol::kAfterSpeedSwitchMs);
            port.WriteString(protocol::kRestartCommand);
            const size_t from = sim.Output().size();
            if (sim.WaitForLine("base: waiting for the reset button at 38400 baud", 3000).empty()) {
                missed.push_back(i);
                if (firstMiss.empty())
                    firstMiss = sim.Output().substr(from > 600 ? from - 600 : 0);
            }
            // Back to the application at 9600 baud for the next round: one reset from
            // the reset wait starts the boot loader, the next restarts the application;
            // from a Base left in its application one is enough.
            for (int press = 0; press < 3; ++press) {
                sim.Type("\n");
                if (!sim.WaitForLine("base: application at 9600 baud", 1000).empty())
                    break;
            }
            port.Reconfigure(protocol::kOpenBaud, 'N', '8');
        }
        std::string list;
        for (const int i : missed)
            list += " " + std::to_string(i);
        EXPECT_TRUE(missed.empty()) << pacing << ": " << missed.size() << " of " << kWakeUps
                                    << " wake-ups not taken:" << list << "\nthe first one:\n" << firstMiss;
        port.Close();
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(), 0);
    }
}

}  // namespace
