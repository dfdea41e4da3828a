// The doctor command's checks on a fake system: each thing that commonly stops
// an update is found and comes with its fix; a system without them passes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/doubles/ScratchDir.h"
#include "tests/serial/posix/FakeSysfs.h"
#include "tests/serial/posix/Ptys.h"
#include "ui/terminal/posix/Checkup.h"

namespace {

// A Base's USB adapter on COM7 and a plain terminal on COM1 (ptys; the adapter's
// group is called dialout here); the user "ann" in no group of the ports.
class CheckupTest : public ::testing::Test {
public:  // the cases below change it through a reference
    CheckupTest()
    {
        adapter = ptys.Slave();
        uart = ptys.Slave();
        // A process that none of the checks is about, so the process list is not empty even when
        // nothing is in the way.
        dir.MakeDir("proc/1");
        dir.Write("proc/1/comm", "systemd\n");
        // The kernel's tty drivers as Linux lists them; /dev/zero, which every
        // system has, stands in for a virtual console.
        dir.Write("proc/tty/drivers", "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                                      "/dev/console         /dev/console    5       1 system:console\n"
                                      "/dev/ptmx            /dev/ptmx       5       2 system\n"
                                      "serial               /dev/ttyS       4 64-95 serial\n"
                                      "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                                      "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
                                      "vt                   /dev/zero       1       5 console\n");
        dir.Link("ports/COM7", adapter);
        dir.Link("ports/COM1", uart);
        sysfs.AddUsbTty("ttyUSB0", "1-2", "A10K3XYZ", adapter);
        // Group dialout's usual number where the test may give it (as root);
        // otherwise the group the system gives ptys.
        (void)!chown(adapter.c_str(), getuid(), 20);
        // The group is read back because the chown may have been refused. Whatever group the pty
        // ends up with is the one the group file and the expected texts call dialout.
        struct stat st {};
        stat(adapter.c_str(), &st);
        portGroup = st.st_gid;
        // Comes after portGroup is set, since Groups writes that number into the file.
        Groups("");
        dir.MakeDir("rules/etc");
        dir.MakeDir("rules/lib");
        // The udev database names a character device's record by its device number, so a pty with
        // the number 136:3 has its record in run/udev/data/c136:3. The number comes from st_rdev,
        // the device the node stands for, not from st_dev, the file system it lies on.
        adapterData = "run/udev/data/c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
        dir.Write(adapterData, "S:serial/by-id/usb-FTDI_A10K3XYZ-if00-port0\nE:ID_MM_CANDIDATE=1\n");
    }

    // Built anew from the fixture's present state on each call, so a test changes the files,
    // groups or openable first and runs Checkup afterwards. The mayOpen function keeps a pointer
    // to the fixture and must not outlive it.
    CheckupSystem System() const
    {
        CheckupSystem system;
        system.portMapDir = dir.PathOf("ports");
        system.devRoot = dir.PathOf("dev");
        system.procRoot = dir.PathOf("proc");
        system.sysRoot = sysfs.Root();
        system.runRoot = dir.PathOf("run");
        system.groupFile = dir.PathOf("etc/group");
        system.udevRuleDirs = {dir.PathOf("rules/etc"), dir.PathOf("rules/lib")};
        system.user = "ann";
        // The same number as ann's own group in etc/group and the one entry in groups: her login
        // carries no other group.
        system.uid = 1000;
        system.groups = groups;
        // Compares the path as text, so a device that is reached under two names needs both of
        // them in openable.
        system.mayOpen = [this](const std::string& device) { return openable.count(device) != 0; };
        return system;
    }

    // /etc/group, with `members` in the ports' group.
    void Groups(const std::string& members) const
    {
        // Replaces the whole file. With portGroup 20 and members "bob,ann" the middle line reads
        // dialout:x:20:bob,ann. The groups of the running login are kept apart in the field
        // groups, and this leaves them as they are.
        dir.Write("etc/group", "root:x:0:\ndialout:x:" + std::to_string(portGroup) + ":" + members +
                                   "\nann:x:1000:\n");
    }

    // The problems found, each as "what | fix".
    std::vector<std::string> Problems() const
    {
        // Runs the checks afresh and drops the notes, so an empty result means that nothing needs
        // fixing, not that nothing was said.
        std::vector<std::string> problems;
        for (const CheckupFinding& f : Checkup(System()))
            if (f.problem)
                problems.push_back(f.what + " | " + f.fix);
        return problems;
    }

    // Declared before sysfs, which is built on it: members are initialised in the order of their
    // declaration.
    ScratchDir dir;
    Ptys ptys;
    FakeSysfs sysfs{dir};
    std::string adapter, uart, adapterData;
    gid_t portGroup = 0;
    // What the login already holds, as opposed to what etc/group grants. The two differ for a user
    // who was added to a group after logging in.
    std::vector<gid_t> groups = {1000};
    // Starts empty, so a test that wants no complaint about permissions has to name its ports
    // here.
    std::set<std::string> openable;
};

TEST_F(CheckupTest, EachObstacleIsFoundWithItsFix)
{
    // With the ptys in group root the first permission cases could not expect the advice to join a
    // group. The other tests here put their ports in openable and do not depend on the group.
    if (portGroup == 0)
        GTEST_SKIP() << "the ptys here belong to group root, which is never one to join";
    // The change is made to the shared fixture, and the whole list of problems is compared, so a
    // case also fails on a problem it did not expect.
    struct Case {
        const char* what;
        std::function<void(CheckupTest&)> make;
        std::vector<std::string> expected;  // the problems, in order; empty: none
    };
    // Lets both ports be opened, so that a case about something else gets no finding about
    // permissions mixed in.
    auto both = [](CheckupTest& t) { t.openable = {t.adapter, t.uart}; };
    const std::string com7 = "COM7 (" + adapter + ")";
    const Case cases[] = {
        {"nothing in the way", both, {}},
        {"not in the port's group", [&](CheckupTest& t) { t.openable = {t.uart}; },
         {com7 + ": you are not in its group dialout | sudo usermod -aG dialout ann, then log out and in again"}},
        {"added to the group after logging in",
         [&](CheckupTest& t) {
             // COM7 cannot be opened although the group file now lists ann, because groups still
             // holds only 1000. That difference turns the advice from joining the group into
             // logging in again.
             t.openable = {t.uart};
             t.Groups("bob,ann");
         },
         {com7 + ": you were added to its group dialout, but this login started before that | log out and in "
                 "again (or start a shell in the group: newgrp dialout)"}},
        {"ModemManager without an ignore rule",
         [&](CheckupTest& t) {
             both(t);
             // The pid in the message is the folder's name, 812, and the program's name is the
             // content of comm.
             t.dir.Write("proc/812/comm", "ModemManager\n");
         },
         {"ModemManager (pid 812) may open " + com7 +
          " to look for a modem, which disturbs an update | install the rule that kv73-flash udev-rule --port COM7 "
          "prints (it tells ModemManager to leave the adapter alone), or: sudo systemctl stop ModemManager"}},
        {"ModemManager with an ignore rule",
         [&](CheckupTest& t) {
             both(t);
             t.dir.Write("proc/812/comm", "ModemManager\n");
             // Overwrites the adapter's udev record. ModemManager still runs in this case, so the
             // ignore property alone is what makes the problem go away.
             t.dir.Write(t.adapterData, "E:ID_MM_CANDIDATE=1\nE:ID_MM_DEVICE_IGNORE=1\n");
         },
         {}},
        {"brltty running",
         [&](CheckupTest& t) {
             both(t);
             t.dir.Write("proc/944/comm", "brltty\n");
         },
         {"brltty (pid 944) is running; it claims some USB serial adapters as braille displays | without a braille "
          "display: sudo systemctl disable --now brltty-udev.service brltty.service, then plug the adapter in again"}},
        {"brltty's udev rules",
         [&](CheckupTest& t) {
             both(t);
             t.dir.Write("rules/lib/85-brltty.rules", "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
         },
         {"brltty's udev rules " + dir.PathOf("rules/lib/85-brltty.rules") +
          " claim some USB serial adapters as braille displays | without a braille display: sudo ln -s /dev/null "
          "/etc/udev/rules.d/85-brltty.rules, then plug the adapter in again"}},
        {"brltty's udev rules masked",
         [&](CheckupTest& t) {
             both(t);
             t.dir.Write("rules/lib/85-brltty.rules", "ENV{PRODUCT}==\"1a86/7523/*\"\n");
             // In udev a file in /etc hides one of the same name in the lib folder, and a link to
             // /dev/null leaves no rules at all. The link therefore needs exactly the name
             // 85-brltty.rules.
             t.dir.Link("rules/etc/85-brltty.rules", "/dev/null");
         },
         {}},
        {"a link to a device that is gone",
         [&](CheckupTest& t) {
             both(t);
             // Nothing creates this target, so the link dangles.
             t.dir.Link("ports/COM9", t.dir.PathOf("dev/ttyUSB9"));
         },
         {"COM9 leads to " + dir.PathOf("dev/ttyUSB9") + ", which is not there | plug its adapter in, or remove the "
          "link: rm " + dir.PathOf("ports") + "/COM9"}},
        // Only a serial port (or a pseudo-terminal, a simulated Base's) can lead to a Base.
        {"a link to /dev/null",
         [&](CheckupTest& t) {
             both(t);
             // /dev/null is character device 1:3, which no row of the fake driver list covers, so
             // it gets the general wording.
             t.dir.Link("ports/COM9", "/dev/null");
         },
         {"COM9 leads to /dev/null, which is not a serial port | link it to the Base's port (for example: ln -sfn "
          "/dev/ttyUSB0 " + dir.PathOf("ports") + "/COM9), or remove it: rm " + dir.PathOf("ports") + "/COM9"}},
        {"a link to a virtual console",
         [&](CheckupTest& t) {
             both(t);
             // /dev/zero is character device 1:5 and matches the row of type console in the fake
             // driver list, which gives this case a wording of its own.
             t.dir.Link("ports/COM9", "/dev/zero");
         },
         {"COM9 leads to /dev/zero, a virtual console, not a serial port | link it to the Base's port (for example: "
          "ln -sfn /dev/ttyUSB0 " + dir.PathOf("ports") + "/COM9), or remove it: rm " + dir.PathOf("ports") + "/COM9"}},
        {"a link to the system's terminal",
         [&](CheckupTest& t) {
             both(t);
             // Device 5:0, the first row of the driver list, whose type begins with system.
             t.dir.Link("ports/COM9", "/dev/tty");
         },
         {"COM9 leads to /dev/tty, a terminal of the system's own, not a serial port | link it to the Base's port "
          "(for example: ln -sfn /dev/ttyUSB0 " + dir.PathOf("ports") + "/COM9), or remove it: rm " +
          dir.PathOf("ports") + "/COM9"}},
        {"a link to a file",
         [&](CheckupTest& t) {
             both(t);
             t.dir.Link("ports/COM9", t.dir.PathOf("etc/group"));
         },
         {"COM9 leads to " + dir.PathOf("etc/group") + ", which is not a serial port | link it to the Base's port "
          "(for example: ln -sfn /dev/ttyUSB0 " + dir.PathOf("ports") + "/COM9), or remove it: rm " +
          dir.PathOf("ports") + "/COM9"}},
        {"a link to itself",
         [&](CheckupTest& t) {
             both(t);
             // The relative target is looked up in the link's own folder, so COM9 resolves to COM9
             // again without end.
             t.dir.Link("ports/COM9", "COM9");
         },
         {"COM9 is a link that leads back to itself (" + dir.PathOf("ports") + "/COM9), not to a device | remove "
          "the link: rm " + dir.PathOf("ports") + "/COM9"}},
        // An entry that follows a USB adapter waits for it: not a dead link to remove.
        {"an adapter's entry while it is unplugged",
         [&](CheckupTest& t) {
             both(t);
             // The target is an identity, not a path. No adapter in the fake sysfs has the serial
             // GONE0001.
             t.dir.Link("ports/COM9", "usb:0403:6001:GONE0001:if00-port0");
         },
         {}},
        {"two adapters that carry an entry's identity",
         [&](CheckupTest& t) {
             both(t);
             // Same serial at two USB positions, so the identity fits both. The cleanup below
             // takes away COM9 but not these adapters, so they are still there for the cases that
             // follow.
             t.sysfs.AddUsbTty("ttyUSB1", "1-3", "TWIN0001");
             t.sysfs.AddUsbTty("ttyUSB2", "1-4", "TWIN0001");
             t.dir.Link("ports/COM9", "usb:0403:6001:TWIN0001:if00-port0");
         },
         {"COM9 follows the USB adapter usb:0403:6001:TWIN0001:if00-port0, but 2 adapters carry that identity now (" +
          dir.PathOf("dev/ttyUSB1") + ", " + dir.PathOf("dev/ttyUSB2") +
          "), so COM9 leads to none of them | unplug all but the adapter COM9 is for; meanwhile each of them has a "
          "COM number of its own by its device (kv73-flash list)"}},
        // A fresh machine: the programs make the map themselves (a note, below).
        {"no port map folder",
         [&](CheckupTest& t) {
             // Has to stay the last case: the cleanup does not bring COM1, COM7 or their folder
             // back. No port is left to open, so openable may stay empty.
             t.dir.Remove("ports/COM1");
             t.dir.Remove("ports/COM7");
             t.dir.Remove("ports");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckupTest& t = *this;
        c.make(t);
        // An EXPECT and not an ASSERT, which would leave the test before the cleanup and skip the
        // remaining cases.
        EXPECT_EQ(c.expected, Problems());
        // Undone for the next case.
        openable.clear();
        // A path that does not exist is no error for remove_all, so one list serves all cases. A
        // link is removed itself and not followed, so the real /dev/null and /dev/zero stay
        // untouched.
        for (const char* name : {"proc/812", "proc/944", "rules/lib/85-brltty.rules", "rules/etc/85-brltty.rules",
                                 "ports/COM9"})
            std::filesystem::remove_all(dir.PathOf(name));
        Groups("");
        // Takes the ignore property out again, which would otherwise hide a ModemManager problem
        // in a later case.
        dir.Write(adapterData, "E:ID_MM_CANDIDATE=1\n");
    }
}

// What needs nothing done is said, without failing: an adapter's entry waiting
// for it, an older entry that numbers an adapter by its node (with the link that
// would make it follow the adapter), and an FTDI adapter's latency timer above 1 ms.
TEST_F(CheckupTest, NotesOnAdaptersNeedNothingDone)
{
    // Lies in the folder of the adapter that the constructor added as ttyUSB0 at 1-2. The 16 comes
    // back in the expected latency notes.
    dir.Write("sys/devices/usb1/1-2/1-2:1.0/ttyUSB0/latency_timer", "16\n");
    // COM2 leads to this node and the node to the pty, so COM2 and COM7 are the same adapter by
    // two ways. Both get the latency note, but only COM2 is told that its number depends on the
    // node.
    dir.Link("dev/ttyUSB0", adapter);
    dir.Link("ports/COM2", dir.PathOf("dev/ttyUSB0"));
    dir.Link("ports/COM5", "usb:0403:6001:GONE0001:if00-port0");
    openable = {adapter, uart, dir.PathOf("dev/ttyUSB0")};
    std::vector<std::string> what;
    for (const CheckupFinding& f : Checkup(System())) {
        EXPECT_FALSE(f.problem) << f.what;
        EXPECT_EQ("", f.fix) << f.what;
        what.push_back(f.what);
    }
    const std::string node = dir.PathOf("dev/ttyUSB0");
    const std::string latency = ": the adapter's latency timer is 16 ms; the updater asks the driver for low latency "
                                "(1 ms) each time it opens the port and gives the old setting back at close";
    // The order counts: the map's size, then the notes on its entries, then each present port by
    // number, then the programs. The 4 COM numbers are COM1, COM2, COM5 and COM7; COM5 is counted
    // but has no line about its use, as its adapter is absent.
    const std::vector<std::string> expected = {
        "The port map " + dir.PathOf("ports") + ": 4 COM numbers",
        "COM2 (" + node + ") is numbered by the node the kernel gave its USB adapter, and the adapter gets another "
                          "number when it comes back on another node; to keep COM2 with the adapter: ln -sfn "
                          "usb:0403:6001:A10K3XYZ:if00-port0 " + dir.PathOf("ports") + "/COM2",
        "COM5 follows the USB adapter usb:0403:6001:GONE0001:if00-port0, which is not plugged in; the number is kept "
        "for it",
        "COM1 (" + uart + "): you may use it",
        "COM2 (" + node + "): you may use it",
        "COM2 (" + node + ")" + latency,
        "COM7 (" + adapter + "): you may use it",
        "COM7 (" + adapter + ")" + latency,
        "ModemManager is not running",
        "brltty does not claim USB serial adapters"};
    EXPECT_EQ(expected, what);
}

// A machine where nothing has run yet has no port map: a note, not a problem,
// as the programs make the map when they first look for ports.
TEST_F(CheckupTest, AFreshMachineWithoutAPortMapHasNothingToFix)
{
    dir.Remove("ports/COM1");
    dir.Remove("ports/COM7");
    dir.Remove("ports");
    openable = {adapter, uart};
    const std::vector<CheckupFinding> findings = Checkup(System());
    // Ends the test on an empty list, since front() below may not be called on one.
    ASSERT_FALSE(findings.empty());
    EXPECT_FALSE(findings.front().problem);
    EXPECT_EQ("", findings.front().fix);
    EXPECT_EQ("The port map folder " + dir.PathOf("ports") +
                  " is not there yet; the programs make it when they first look for ports",
              findings.front().what);
    for (const CheckupFinding& f : findings)
        EXPECT_FALSE(f.problem) << f.what;
}

// A clean system says what it looked at; the port map's size comes first.
TEST_F(CheckupTest, ACleanSystemSaysWhatItLookedAt)
{
    // ann is still in no group of the ports. That they can be opened is enough, and membership is
    // then not asked for.
    openable = {adapter, uart};
    const std::vector<CheckupFinding> findings = Checkup(System());
    std::vector<std::string> what;
    for (const CheckupFinding& f : findings) {
        EXPECT_FALSE(f.problem) << f.what;
        what.push_back(f.what);
    }
    // COM7 has no latency line here, unlike in the test of the notes, which writes a latency_timer
    // file first.
    const std::vector<std::string> expected = {"The port map " + dir.PathOf("ports") + ": 2 COM numbers",
                                               "COM1 (" + uart + "): you may use it",
                                               "COM7 (" + adapter + "): you may use it",
                                               "ModemManager is not running",
                                               "brltty does not claim USB serial adapters"};
    EXPECT_EQ(expected, what);
}

}  // namespace
