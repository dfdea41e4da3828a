/*
 * Checks a firmware package by starting the update dialog without any port and reading what it
 * found. CheckPackage gives the dialog an empty port source, a view that forwards its boxes as
 * failures, and an observer that remembers an invalid package. After OnInitDialog the dialog's
 * members supply the facts; the digest comes last, because it needs the file name found there.
 * PackageFolder supplies a folder path to which a file name can be appended directly.
 */
#include "ui/terminal/PackageCheck.h"

#include <memory>

#include "bootloader/Protocol.h"
#include "ui/CVELT_UpdateDlg.h"
#include "ui/terminal/TerminalHost.h"

namespace {

// A port list that is there and empty: the package check needs no port.
class NoPorts final : public IPortSource {
public:
    bool Open() override { return true; }
    bool EnumValue(uint32_t, std::string&) override { return false; }
    void Close() override {}
};

// Hands the package check's boxes to the notices, under no port. Each of them
// warns: the check has no success box.
class PackageView final : public ITerminalView {
public:
    explicit PackageView(IFlashEvents& events) : m_Events(events) {}
    void OnMessage(const std::string& text, const std::string& caption) override
    {
        FlashEvent event;
        event.stage = Stage::Message;
        event.caption = caption;
        event.message = text;
        event.failure = true;
        m_Events.Report(event);
    }

private:
    IFlashEvents& m_Events;
};

// Whether the dialog found the package unusable as it started.
class PackageVerdict final : public NoRunObserver {
public:
    // Once set, the flag stays set: a later end with another outcome cannot clear it.
    void Finished(const RunEnd& end) override { invalid = invalid || end.outcome == RunOutcome::PackageInvalid; }

    bool invalid = false;
};

}  // namespace

bool CheckPackage(ITerminalSystem& system, IFlashEvents& notices, const PackageCheckRequest& request,
                  PackageFacts& facts)
{
    // Cleared first, so that nothing from an earlier check survives an early failure.
    facts = PackageFacts();
    std::unique_ptr<IRunEnvironment> environment = system.MakeRunEnvironment();
    RunServices& s = environment->Services();
    NoPorts noPorts;
    PackageView view(notices);
    PackageVerdict verdict;
    TerminalHost host(view, s.timer);
    // Takes the environment's services except its ports, which noPorts replaces. The dialog is
    // handed the host, the view behind it and the observer, so these are declared before it and
    // outlive it.
    UpdateDlgServices services{host, s.clock, s.settings, s.files, s.serial, noPorts, s.peers, &s.lineIdle};
    services.observer = &verdict;
    services.trust = request.trust;
    CVELT_UpdateDlg dlg(services, kNoCommandLinePort);
    dlg.m_ProgramDir = request.programDir;
    dlg.OnInitDialog();
    // Copied before the verdict is looked at, since the signature's state also chooses the closing
    // message of a refused package.
    facts.signature = dlg.m_Signature;
    // The size is checked only if start-up did not already reject the package.
    bool usable = !verdict.invalid && dlg.CheckFirmwareSize();
    if (usable) {
        facts.version = dlg.m_FirmwareVersion;
        facts.file = dlg.m_FirmwareFile;
    }
    const std::string& expected = request.expectSha256;
    // Read once more only when the digest is asked for: the whole file is read.
    if (usable && request.sha256 != nullptr && (request.digest || !expected.empty())) {
        facts.digest = DigestFirmware(s.files, request.programDir + dlg.m_FirmwareFile, *request.sha256);
        // Rounds up, so that a partly filled last page counts: one byte more than a full page
        // makes 2 pages.
        facts.pages = int((facts.digest.size + protocol::kPageSize - 1) / protocol::kPageSize);
        // Compared as text, so the expected digest must be written the same way, in lower case.
        if (!expected.empty() && facts.digest.sha256 != expected) {
            Say(notices, "",
                "The firmware file " + dlg.m_FirmwareFile + " is not the one expected: its SHA-256 is " +
                    (facts.digest.read ? facts.digest.sha256 : std::string("unknown (it could not be read)")) +
                    ", not " + expected + ". Nothing was sent to any Base.",
                true);
            // Leaves here, with the dialog closed first, because the folder advice below would not
            // fit: the files are there, but not the expected ones.
            dlg.OnDestroy();
            return false;
        }
    } else if (usable && !expected.empty()) {
        // A digest that was asked for but cannot be made refuses the package, rather than letting
        // it pass unchecked.
        Say(notices, "", "--expect-sha256: this system cannot make a SHA-256. Nothing was sent to any Base.", true);
        usable = false;
    }
    dlg.OnDestroy();
    if (!usable && facts.signature.state == SignatureState::Refused)
        Say(notices, "", "Nothing was sent to any Base.", true);  // the box said why; the files are there
    else if (!usable)
        Say(notices, "",
            "Nothing was sent to any Base. The folder " + (request.programDir.empty() ? "./" : request.programDir) +
                " must hold Tarnel_KV73_Base.txt and the firmware file it names; --dir names another folder.",
            true);
    return usable;
}

std::string PackageFolder(const TerminalOptions& options, const std::string& programDir, char separator)
{
    if (options.dir.empty())
        return programDir;
    // Not empty here, so back() is valid. Either kind of slash counts as an ending: "fw" with
    // separator '/' becomes "fw/", while "fw\" stays as it is.
    std::string dir = options.dir;
    if (dir.back() != '/' && dir.back() != '\\')
        dir += separator;
    return dir;
}
