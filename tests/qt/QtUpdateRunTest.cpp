// The Linux program's dialog over real services: the port map, the POSIX serial
// driver, files and settings, with the simulated Base on a pseudo-terminal, in real time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

#include "app/posix/HistoryFile.h"
#include "app/qt/QtSettingsStore.h"
#include "app/qt/QtSha256.h"
#include "firmware/SystemFileSystem.h"
#include "firmware/SystemPackageTrust.h"
#include "serial/SystemClock.h"
#include "serial/SystemPeerNotices.h"
#include "serial/posix/SystemPortSource.h"
#include "serial/posix/SystemSerialDriver.h"
#include "tests/doubles/MemoryHistory.h"
#include "tests/doubles/ScratchDir.h"
#include "tests/qt/QtTestSupport.h"
#include "tests/serial/posix/Ptys.h"
#include "ui/ControlIds.h"
#include "ui/qt/QtDialogHost.h"
#include "ui/qt/TerminationSignals.h"
#include "ui/RecordedRun.h"
#include "ui/UpdateHistory.h"

// POSIX leaves this declaration to the program. Start hands it to posix_spawn so that the
// simulator inherits the test's environment.
extern char** environ;

namespace {

const std::string kPrompt = "Press & release the Tarnel Base Reset button to start update.";

// kv73-base-sim as a child process, its terminal linked into the port map.
class SimulatedBase {
public:
    // A failed ASSERT returns from the test at once, so the child is ended here and no simulator
    // outlives its test.
    ~SimulatedBase() { Stop(); }

    // Returns true once the link is there, so a test can open the dialog straight afterwards and
    // find the port. After a timeout the result is false but the child still runs; Stop ends it.
    bool Start(const std::string& link, const std::string& dir, std::vector<std::string> options)
    {
        m_log = dir + "/base-sim.log";
        std::vector<std::string> args{KV73_BASE_SIM, "--link", link, "--image", dir + "/base-image.bin"};
        args.insert(args.end(), options.begin(), options.end());
        // The pointers lead into the strings of args, so args must not grow or change between this
        // loop and the spawn.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // The child carries these actions out in order: descriptor 1 goes to the log first, then 2
        // becomes a copy of it. The other way round, error output would land on the test's own
        // standard output.
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        // The result is an error number, not -1 with errno. The path is taken as it stands, with
        // no search through PATH.
        const int failed = posix_spawn(&m_pid, argv[0], &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        if (failed) {
            // After a failed spawn the value of m_pid is unspecified; -1 marks that there is no
            // child to wait for or signal.
            m_pid = -1;
            return false;
        }
        // access follows symbolic links, so a link whose terminal does not exist yet keeps the
        // wait going.
        return WaitUntil([&] { return access(link.c_str(), F_OK) == 0; }, 5000);
    }

    // Waits for the simulator to end by itself (it exits after the end marker when told to).
    bool WaitForExit(int timeoutMs)
    {
        // WNOHANG makes waitpid return 0 while the child runs, so Qt's events are still handled
        // between the polls. Once the child is reaped its number may be reused, so m_pid becomes
        // -1 and Stop will not signal a stranger. With no child the answer is true at once.
        return WaitUntil(
            [&] {
                int status = 0;
                if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_pid = -1;
                return m_pid < 0;
            },
            timeoutMs);
    }

    void Stop()
    {
        // The guard matters: kill with -1 would signal every process this user may reach. The
        // blocking waitpid then reaps the child, so its log and image are final when Stop returns.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    std::string Log() const { return ReadWholeFile(m_log); }

private:
    pid_t m_pid = -1;
    std::string m_log;
};

// Each test gets its own directory tree, services, window and box closer. Open builds the dialog
// on them and Close takes it down, while tests in which a signal ends the window do the last two
// steps of Close themselves.
class UpdateRunTest : public testing::Test {
protected:
    UpdateRunTest()
    {
        const QString root = Root();
        for (const char* sub : {"program", "tmp", "ports", "config", "peers"})
            QDir(root).mkpath(sub);
        setenv("KV73_PEER_DIR", (root + "/peers").toLocal8Bit().constData(), 1);
        // A finished run saves its port number; this keeps that out of the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/config");
        WriteFile("program/Tarnel_KV73_Base.txt", "KV7.3 Base 4.02\r\nBase.bin\r\n");
        // The bytes run 3, 10, 17 and so on, wrapping after 255 at index 36 to 6 at index 37. As 7
        // is odd, 256 bytes in a row hold each byte value once, so the transfer meets zero and
        // 0xFF too. The 700 bytes make two pages of 256 and one of 188.
        for (int i = 0; i < 700; ++i)
            firmware.push_back(char(i * 7 + 3));
        WriteFile("program/Base.bin", firmware);
    }
    ~UpdateRunTest() override
    {
        // events is destroyed before host, because members go in reverse order. Detaching first
        // keeps the window from calling into it, also when a failed ASSERT skipped Close.
        host.Attach(nullptr);
        unsetenv("KV73_PEER_DIR");
    }

    // Replaces the file's whole content with exactly these bytes, so line ends stay as given. The
    // directory must exist already. A failed open is reported as a test failure but returns from
    // this function alone, and the caller goes on.
    void WriteFile(const QString& name, const std::string& bytes)
    {
        QFile file(Root() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
    }
    QString Root() const { return QString::fromStdString(dir.Root()); }
    std::string PortMapDir() const { return (Root() + "/ports").toStdString(); }
    // A port is offered through the name of its link: port 7 is ports/COM7 under the scratch
    // directory.
    std::string PortMapEntry(int port) { return (Root() + "/ports/COM" + QString::number(port)).toStdString(); }

    // Builds the dialog over the machine's services and runs its initialisation.
    void Open(uint8_t commandLinePort, IRunObserver* observer = nullptr, IDialogHost* dialogHost = nullptr,
              IFileSystem* dialogFiles = nullptr)
    {
        // Null arguments mean the fixture's own host and files; the history tests pass the
        // wrappers of a RecordedRun instead. The hash goes in together with trust or not at all.
        dialog = std::make_unique<CVELT_UpdateDlg>(
            UpdateDlgServices{dialogHost != nullptr ? *dialogHost : host, clock, settings,
                              dialogFiles != nullptr ? *dialogFiles : static_cast<IFileSystem&>(files), serial, ports,
                              peers, nullptr, observer, trust, trust != nullptr ? &sha256 : nullptr},
            commandLinePort);
        // Set before OnInitDialog, since the firmware's version line is already expected when Open
        // returns.
        dialog->m_ProgramDir = (Root() + "/program/").toStdString();
        dialog->m_TempDir = (Root() + "/tmp/").toStdString();
        // Assigning dialog above destroys the one before it, for which the old events object was
        // made. A test that opens twice must therefore have detached the host first, as Close
        // does.
        events = std::make_unique<DialogEventsOf<CVELT_UpdateDlg>>(*dialog);
        // The real window gets the events even when the dialog talks to a wrapping host, because
        // the tests click the real buttons.
        host.Attach(events.get());
        dialog->OnInitDialog();
        host.show();
        // Rendering into a pixmap paints immediately, without waiting for the event loop, so
        // whatever the first paint changes can be checked right after Open.
        host.grab();  // the first paint
    }
    void Close()
    {
        // Done is clicked while the events are still attached, so the dialog takes the normal way
        // out before it is destroyed and cut off from the window.
        host.Button(ids::kDone)->click();
        dialog->OnDestroy();
        host.Attach(nullptr);
    }

    // The id must belong to a label, as the result of the cast is used unchecked.
    std::string Text(int id) { return qobject_cast<QLabel*>(host.Item(id))->text().toStdString(); }
    QAbstractButton* Button(int id) { return host.Button(id); }
    // The port button that offers COM `port`; 0 when none does.
    int PortButton(int port)
    {
        // Which button carries which port depends on the devices of the machine, so the search
        // goes by text. Hidden buttons are skipped, and a button counts as visible only once its
        // window is shown, hence after Open.
        for (int id = 2001; id <= 2022; ++id)
            if (Button(id)->isVisible() && Button(id)->text() == QString("COM%1").arg(port))
                return id;
        return 0;
    }
    // The run keeps this file while it works; the tests look for it to see that a finished,
    // cancelled or ended run cleaned up.
    bool PageImageExists() { return QFile::exists(Root() + "/tmp/Hex.tmp"); }
    void Screenshot(const char* name)
    {
        // Without the variable no picture is taken, so ordinary runs write nothing outside the
        // scratch directory.
        if (const char* out = std::getenv("KV73_SCREENSHOT_DIR"))
            host.grab().save(QString::fromLocal8Bit(out) + "/" + name);
    }

    // The order of the members counts: serial and ports take their path from dir, so dir comes
    // first and is destroyed last. dialog and events stand below the services and the window they
    // use, and so go before them.
    ScratchDir dir;
    std::string firmware;
    SystemClock clock;
    SystemFileSystem files;
    SystemSerialDriver serial{PortMapDir()};
    SystemPortSource ports{PortMapDir()};
    SystemPeerNotices peers;
    QtSettingsStore settings{"Halvex Systems", "kv73-update"};
    QtDialogHost host;
    MessageBoxCloser boxes;
    std::unique_ptr<CVELT_UpdateDlg> dialog;
    std::unique_ptr<IDialogEvents> events;
    QtSha256 sha256;
    PackageTrust* trust = nullptr;  // given to the dialog by Open; none: no signatures looked for
};

TEST_F(UpdateRunTest, StartsWithItsTextsColoursAndThePortsOfThePortMap)
{
    Ptys ptys;  // only terminals are offered
    // Both links lead to one terminal, which shows that ports are told apart by their map entry
    // and not by their device.
    ASSERT_EQ(symlink(ptys.Slave().c_str(), PortMapEntry(3).c_str()), 0);
    ASSERT_EQ(symlink(ptys.Slave().c_str(), PortMapEntry(12).c_str()), 0);
    // symlink does not look at its target, so creating a link to a missing device succeeds.
    ASSERT_EQ(symlink("/dev/kv73-gone", PortMapEntry(5).c_str()), 0);  // unplugged: not offered
    ASSERT_EQ(symlink("/dev/null", PortMapEntry(6).c_str()), 0);        // no serial port: not offered
    Open(12);

    EXPECT_EQ(host.windowTitle().toStdString(), "Tarnel KV7.3 Base Firmware Update");
    EXPECT_EQ(Text(ids::kProductNotice),
              "Use for updating the Tarnel Base firmware in Bases containing a KV7.3 Radio Module.");
    EXPECT_EQ(Text(ids::kLogoNotice),
              "This update can only be used for Tarnel Bases that contain this KV7.3 logo on the product label.");
    EXPECT_EQ(Text(ids::kInstructions).substr(0, 40), "- If you have not installed the USB driv");
    EXPECT_EQ(Text(ids::kFirmwareVersionLine), "Firmware version  =  KV7.3 Base 4.02");
    EXPECT_EQ(Text(ids::kFirmwareFileLine).substr(0, 16), "Firmware file  =");
    for (int id : {ids::kBootLoaderVersionLine, ids::kPageProgressLine, ids::kStatusLine, ids::kStepLine})
        EXPECT_EQ(Text(id), "") << id;

    for (int id : {ids::kProductNotice, ids::kLogoNotice}) {
        const QLabel* notice = qobject_cast<QLabel*>(host.Item(id));
        EXPECT_TRUE(notice->font().bold()) << id;
        EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(192, 0, 0)) << id;
    }
    EXPECT_EQ(qobject_cast<QLabel*>(host.Item(ids::kStepLine))->palette().color(QPalette::WindowText),
              QColor(0, 128, 0));
    EXPECT_FALSE(qobject_cast<QLabel*>(host.Item(ids::kStatusLine))->font().bold());

    // The machine's own serial devices join the map too, so only the order is certain.
    std::vector<std::string> offered;
    for (int id = 2001; id <= 2022; ++id)
        if (Button(id)->isVisible())
            offered.push_back(Button(id)->text().toStdString());
    const auto com3 = std::find(offered.begin(), offered.end(), "COM3");
    const auto com12 = std::find(offered.begin(), offered.end(), "COM12");
    ASSERT_NE(com3, offered.end());
    ASSERT_NE(com12, offered.end());
    // The order is by number: sorted as text, COM12 would come before COM3.
    EXPECT_LT(com3, com12);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "COM5"), 0) << "its device is gone";
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "COM6"), 0) << "/dev/null";
    EXPECT_EQ(host.GetCheckedRadioButton(2001, 2022), PortButton(12)) << "the command line's port is preselected";
    EXPECT_TRUE(Button(ids::kBeginUpdate)->isEnabled());
    EXPECT_FALSE(host.Item(ids::kLogoFrame)->isVisible()) << "hidden by the first paint";
    Screenshot("kv73-update-linux.png");
    Close();
}

TEST_F(UpdateRunTest, WholeUpdateAgainstTheSimulatedBase)
{
    SimulatedBase base;
    // The second option makes the simulator end by itself, which WaitForExit below depends on.
    ASSERT_TRUE(base.Start(PortMapEntry(7), Root().toStdString(), {"--reset-delay", "200", "--exit-after-update"}));
    Open(7);
    ASSERT_NE(PortButton(7), 0);
    ASSERT_EQ(host.GetCheckedRadioButton(2001, 2022), PortButton(7));

    Button(ids::kBeginUpdate)->click();
    // No events have been handled since the click, so the new text and the disabled Done button
    // come from the click itself, before the transfer starts.
    EXPECT_EQ(Button(ids::kBeginUpdate)->text(), "Cancel Update");
    EXPECT_FALSE(Button(ids::kDone)->isEnabled());
    // The transfer runs inside the posted start message and ends with its message box.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.seen.empty(); }, 30000)) << base.Log();

    // WaitUntil regains control only when the nested box loop and the start message have returned.
    // The box has been accepted by then, and the labels and buttons below show the finished state.
    ASSERT_EQ(boxes.seen.size(), 1u) << boxes.seen[0].text;
    EXPECT_EQ(boxes.seen[0].caption, "Firmware Update Complete");
    EXPECT_EQ(boxes.seen[0].text, "The Tarnel KV7.3 Base firmware has been successfully updated.     ");
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(Text(ids::kStatusLine), "Tarnel KV7.3 Base firmware successfully updated");
    EXPECT_FALSE(qobject_cast<QLabel*>(host.Item(ids::kStatusLine))->font().bold());
    EXPECT_EQ(Text(ids::kBootLoaderVersionLine), "Boot loader version  =  TN-BA73-1.00");
    EXPECT_EQ(Text(ids::kPageProgressLine), "Sending firmware page  3  of  3");
    EXPECT_EQ(Button(ids::kBeginUpdate)->text(), "Begin Update");
    EXPECT_TRUE(Button(ids::kBeginUpdate)->isEnabled());
    EXPECT_TRUE(Button(ids::kDone)->isEnabled());
    EXPECT_FALSE(PageImageExists());
    EXPECT_EQ(settings.ReadInt("Settings", "ComPort", -1), 7);
    Screenshot("kv73-update-linux-done.png");

    // The image is read after the process has ended, so it cannot be half written.
    ASSERT_TRUE(base.WaitForExit(5000)) << base.Log();
    std::string expected = firmware;
    // 700 bytes need 3 * 256 = 768, so 68 bytes of 0xFF follow the firmware.
    expected.resize(768, '\xFF');  // three pages, the last filled
    EXPECT_EQ(dir.Read("base-image.bin"), expected) << base.Log();
    Close();
}

// The window as the Linux program assembles it for the history: the record of the
// update is in the history file once the success box has been seen.
TEST_F(UpdateRunTest, TheUpdateIsRecordedInTheHistoryFile)
{
    SimulatedBase base;
    ASSERT_TRUE(base.Start(PortMapEntry(7), Root().toStdString(), {"--reset-delay", "200", "--exit-after-update"}));
    // The fixture does not create state/kv73update, so a record can appear only if the directory
    // is made along the way.
    PosixHistoryFile history((Root() + "/state/kv73update/history.jsonl").toStdString(), Root().toStdString());
    QtSha256 sha256;
    std::vector<std::string> problems;
    const std::string portMap = PortMapDir();
    // The callbacks write to problems and the run uses history, so both are declared before
    // recorded and outlive it.
    RecordedRun recorded(host, files,
                         {history, sha256, clock, "kv73-update", "2.1.0.68", nullptr, nullptr,
                          [portMap](int port) { return PosixPortFacts(portMap, port); },
                          [&problems](const HistoryWriteProblem& problem) { problems.push_back(problem.Text()); }});
    // The dialog now works through parts of recorded, a local of this test, so Close has to come
    // before the end of the scope.
    Open(7, &recorded.Observer(), &recorded.Host(), &recorded.Files());
    Button(ids::kBeginUpdate)->click();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.seen.empty(); }, 30000)) << base.Log();
    EXPECT_EQ(boxes.seen[0].text, "The Tarnel KV7.3 Base firmware has been successfully updated.     ");

    std::vector<std::string> lines;
    std::string error;
    // Read before Close and Flush: the record must be there when the run ends, not just after an
    // orderly shutdown.
    ASSERT_TRUE(AllLines(history, lines, error)) << error;
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    const std::vector<std::string> fields = {
        "\"program\":\"kv73-update\"", "\"package_version\":\"KV7.3 Base 4.02\"", "\"firmware_file\":\"Base.bin\"",
        "\"firmware_size\":700", "\"firmware_sha256\":\"" + sha256.Hex(firmware) + "\"", "\"port\":\"COM7\"",
        "\"boot_loader\":\"TN-BA73-1.00\"", "\"outcome\":\"updated\"", "\"pages_sent\":3", "\"pages\":3",
        "\"message\":\"The Tarnel KV7.3 Base firmware has been successfully updated.     \""};
    // Each field is searched for by itself, so the order of the fields is free and the line may
    // hold others, such as times.
    for (const std::string& field : fields)
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    // The record names the terminal behind the link, not the COM7 entry of the port map.
    EXPECT_NE(line.find("\"device\":\"/dev/pts/"), std::string::npos) << line;
    EXPECT_TRUE(problems.empty());
    ASSERT_TRUE(base.WaitForExit(5000)) << base.Log();
    Close();
    recorded.Flush();
    ASSERT_TRUE(AllLines(history, lines, error));
    // Closing and flushing must not add a second record for the same run.
    EXPECT_EQ(lines.size(), 1u);
}

// The window as the Linux program assembles it, with the system's cryptography
// (OpenSSL) and the site's folder: packages signed by stock OpenSSL with the
// tests' own certificates, taken or refused at start-up with the reason.
TEST_F(UpdateRunTest, SignedPackagesAreCheckedWithTheSystemsCryptography)
{
    const std::string root = Root().toStdString();
    const std::string source = KV73_SOURCE_DIR;
    // The single quotes keep a path with spaces in one piece for the shell. A result of 0 means
    // that the script ran and succeeded.
    ASSERT_EQ(0, std::system(("sh '" + source + "/tests/firmware/make-test-pki.sh' '" + root + "/pki' >/dev/null 2>&1").c_str()));
    QDir(Root()).mkpath("site/trusted");
    QDir(Root()).mkpath("strict/trusted");
    // QFile::copy does not create directories, so both were made above. The two sites trust the
    // same root and differ only in the policy file, which ties the last case's refusal to the
    // policy.
    QFile::copy(Root() + "/pki/root.pem", Root() + "/site/trusted/root.pem");
    QFile::copy(Root() + "/pki/root.pem", Root() + "/strict/trusted/root.pem");
    WriteFile("strict/policy.conf", "require-signature\n");
    // Signs the program directory as it is at the moment of the call, so what a case changes
    // before or after the call decides whether the signature still fits.
    auto sign = [&](const std::string& signer) {
        return std::system(("'" + source + "/tools/sign-package' '" + root + "/program' '" + root + "/pki/" + signer +
                            ".key' '" + root + "/pki/" + signer + ".pem' >/dev/null 2>&1")
                               .c_str()) == 0;
    };
    const struct {
        const char* name;
        const char* site;
        std::function<void()> arrange;
        const char* box;  // the start of the warning; empty: none
    } cases[] = {
        {"signed", "site", [&] { ASSERT_TRUE(sign("signer")); }, ""},
        {"firmware changed after signing", "site",
         [&] {
             // Signing comes first and the extra byte second: the signature covers 700 bytes and
             // the dialog finds 701. In the reverse order the package would be valid.
             ASSERT_TRUE(sign("signer"));
             WriteFile("program/Base.bin", firmware + "x");
         },
         "The firmware package's signature does not match its files"},
        {"a stranger's signature", "site", [&] { ASSERT_TRUE(sign("stranger-signer")); },
         "The firmware package is signed by Stranger Signer, whom this computer does not trust."},
        {"unsigned where the site asks for signatures", "strict", [] {},
         "The firmware package is not signed (no Tarnel_KV73_Base.p7s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signature and firmware are put back for each case, or the byte added in the second case
        // and the signature of an earlier one would carry over. In the first pass there is nothing
        // to remove, which does no harm.
        QFile::remove(Root() + "/program/Tarnel_KV73_Base.p7s");
        WriteFile("program/Base.bin", firmware);
        c.arrange();
        // The variable is set just while system is constructed, so each case gets its own site
        // folder and later tests inherit none.
        setenv("KV73_SITE_DIR", (root + "/" + c.site).c_str(), 1);
        SystemPackageTrust system(sha256);
        unsetenv("KV73_SITE_DIR");
        // trust points at a local of this pass, so it is cleared again before system is destroyed.
        trust = &system.Trust();
        boxes.seen.clear();
        Open(7);
        // Lets through what start-up has posted. A box opened here runs its own loop until the
        // closer accepts it, so seen is complete when this returns.
        QApplication::processEvents();
        if (std::string(c.box).empty()) {
            EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
            EXPECT_TRUE(Button(ids::kBeginUpdate)->isEnabled());
        } else {
            ASSERT_EQ(1u, boxes.seen.size());
            // Position 0 means that the text starts with the expected words; what follows them is
            // left open.
            EXPECT_EQ(0u, boxes.seen[0].text.find(c.box)) << boxes.seen[0].text;
            EXPECT_EQ(QMessageBox::Warning, boxes.seen[0].icon);
            EXPECT_FALSE(Button(ids::kBeginUpdate)->isEnabled());
        }
        Close();
        trust = nullptr;
    }
}

// A FIFO in the history's place (nobody at its other end) does not freeze the
// window on its last page: the success box comes, and the problem is said.
TEST_F(UpdateRunTest, AHistoryThatIsAFifoHoldsNothingBack)
{
    SimulatedBase base;
    ASSERT_TRUE(base.Start(PortMapEntry(7), Root().toStdString(), {"--reset-delay", "200", "--exit-after-update"}));
    const std::string fifo = (Root() + "/history.fifo").toStdString();
    // Opening a FIFO for writing normally blocks until somebody reads it, and nobody does here. A
    // plain open would hang the window.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PosixHistoryFile history(fifo, Root().toStdString());
    QtSha256 sha256;
    std::vector<std::string> problems;
    RecordedRun recorded(host, files,
                         {history, sha256, clock, "kv73-update", "2.1.0.68", nullptr, nullptr, nullptr,
                          [&problems](const HistoryWriteProblem& problem) { problems.push_back(problem.Text()); }});
    Open(7, &recorded.Observer(), &recorded.Host(), &recorded.Files());
    Button(ids::kBeginUpdate)->click();
    ASSERT_TRUE(WaitUntil([&] { return !boxes.seen.empty(); }, 30000)) << base.Log();
    EXPECT_EQ(boxes.seen[0].text, "The Tarnel KV7.3 Base firmware has been successfully updated.     ");
    // Comparing the whole list also fails if the same problem is reported twice.
    EXPECT_EQ(problems,
              std::vector<std::string>{"The update history " + fifo +
                                       " could not be written: it is a FIFO, not a regular file"});
    ASSERT_TRUE(base.WaitForExit(5000)) << base.Log();
    Close();
    recorded.Flush();
}

TEST_F(UpdateRunTest, CancelWhileWaitingForTheResetButton)
{
    SimulatedBase base;
    // With this option the simulated Base does not reset by itself, so the run stays in its wait
    // until the test cancels it.
    ASSERT_TRUE(base.Start(PortMapEntry(9), Root().toStdString(), {"--manual-reset"}));
    Open(9);
    Button(ids::kBeginUpdate)->click();
    ASSERT_EQ(Button(ids::kBeginUpdate)->text(), "Cancel Update");
    // The page image is made by the click itself, before the Base has answered, so a cancelled run
    // has to delete it as well.
    EXPECT_TRUE(PageImageExists());

    // The prompt blinks in dark red and bold while the run waits.
    ASSERT_TRUE(WaitUntil([&] { return Text(ids::kStatusLine) == kPrompt; }, 6000));
    const QLabel* status = qobject_cast<QLabel*>(host.Item(ids::kStatusLine));
    // The prompt blinks, so font and colour are read without handling events in between, while the
    // text is known to be showing.
    EXPECT_TRUE(status->font().bold());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    Screenshot("kv73-update-linux-waiting.png");

    // The same button now cancels. The checks below follow without running the event loop, so the
    // cancel must be complete when click returns.
    Button(ids::kBeginUpdate)->click();
    EXPECT_EQ(Button(ids::kBeginUpdate)->text(), "Begin Update");
    EXPECT_EQ(Text(ids::kStatusLine), "");
    EXPECT_FALSE(status->font().bold());
    for (int id : {ids::kDone, ids::kRefreshSerialPorts, ids::kContactInformation, PortButton(9)})
        EXPECT_TRUE(host.Item(id)->isEnabled()) << id;
    EXPECT_FALSE(PageImageExists());
    EXPECT_NE(serial.Open(9), nullptr) << "the port was closed";
    EXPECT_TRUE(boxes.seen.empty());
    Close();
}

// SIGTERM or SIGHUP (a logout, a service manager) while a run waits for the reset:
// the program lives on long enough to delete the page image and close the port.
TEST_F(UpdateRunTest, TerminationSignalsWhileWaitingEndTheDialogCleanly)
{
    SimulatedBase base;
    ASSERT_TRUE(base.Start(PortMapEntry(9), Root().toStdString(), {"--manual-reset"}));
    // Both passes use the same simulator and port, so the second works only if the first left the
    // port usable.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Open(9);
        // Must exist before the signal is raised, because the default action of both signals would
        // end the test program.
        TerminationSignals termination([this] { host.EndOnRequest(); });
        Button(ids::kBeginUpdate)->click();
        ASSERT_EQ(Button(ids::kBeginUpdate)->text(), "Cancel Update");
        ASSERT_TRUE(PageImageExists());

        ASSERT_EQ(raise(signal), 0);  // only noted by the handler: this process goes on
        // The handler itself ends nothing; the request is carried out later from the event loop,
        // which this wait keeps running.
        ASSERT_TRUE(WaitUntil([&] { return !host.isVisible(); }, 5000)) << "the dialog ended";
        EXPECT_EQ(host.result(), ids::kDone);
        EXPECT_FALSE(PageImageExists());
        EXPECT_NE(serial.Open(9), nullptr) << "the port was closed";
        EXPECT_TRUE(boxes.seen.empty());
        // The window has already ended, so the click on Done in Close is left out and its other
        // two steps are done here.
        dialog->OnDestroy();
        host.Attach(nullptr);
    }
}

// The signal in the middle of the pages: the transfer goes to its end, no box
// waits for an answer that will not come, and the dialog then ends as above.
TEST_F(UpdateRunTest, TerminationSignalDuringTheTransferEndsTheDialogAfterIt)
{
    SimulatedBase base;
    ASSERT_TRUE(base.Start(PortMapEntry(7), Root().toStdString(), {"--reset-delay", "200", "--exit-after-update"}));
    Open(7);
    TerminationSignals termination([this] { host.EndOnRequest(); });
    QTimer watch;
    bool raised = false;
    // The timer fires while the transfer handles events, looks each millisecond for the second of
    // three pages and raises the signal there. The flag keeps it to one signal, and its check
    // below shows that the moment was really met.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!raised && Text(ids::kPageProgressLine) == "Sending firmware page  2  of  3")
            raised = raise(SIGTERM) == 0;
    });
    watch.start(1);
    Button(ids::kBeginUpdate)->click();
    ASSERT_TRUE(WaitUntil([&] { return !host.isVisible(); }, 30000)) << base.Log();
    EXPECT_TRUE(raised);
    EXPECT_EQ(Text(ids::kStatusLine), "Tarnel KV7.3 Base firmware successfully updated");
    EXPECT_TRUE(boxes.seen.empty()) << "no box was left waiting";
    EXPECT_FALSE(PageImageExists());
    ASSERT_TRUE(base.WaitForExit(5000)) << base.Log();
    std::string expected = firmware;
    // The full 768 bytes show that the signal cut off neither the page in progress nor the one
    // after it.
    expected.resize(768, '\xFF');
    EXPECT_EQ(dir.Read("base-image.bin"), expected) << base.Log();
    dialog->OnDestroy();
    host.Attach(nullptr);
}

}  // namespace
