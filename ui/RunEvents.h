#pragma once
#include <string>

#include "serial/OpenFailure.h"

// How an update run ended.
enum class RunOutcome {
    Updated,          // every page accepted and the end marker sent
    OpenFailed,       // the port could not be opened (the cause is in RunEnd::openFailure)
    PortNotFound,     // the port is not among the serial ports
    PackageInvalid,   // description or firmware file missing, unreadable, empty or too large
    ImageFailed,      // the page image could not be built, opened or read
    WrongBootLoader,  // the boot loader's version answer is not the one expected
    NoAnswer,         // the Base did not answer in time (version, ready byte or a page)
    PageRefused,      // a wrong ready byte, a page answered wrongly or refused at every send
    LinkLost,         // the line failed under the run (a read or write the device refused)
    DeviceGone,       // the device went away under the run (an adapter pulled), as its driver said
    Cancelled,        // "Cancel Update" while the run waited for the reset
    Stopped,          // the transfer stopped on request (RequestTransferStop)
    TimedOut,         // no reset within the time a driver gave
};

struct RunEnd {
    RunOutcome outcome = RunOutcome::Updated;
    OpenFailure openFailure;  // OpenFailed: why, as the driver saw it
    int pagesAccepted = 0;    // pages the Base has taken
    int pages = 0;            // pages of the firmware; 0 until the transfer knows them
    int port = 0;             // the COM number the run used; 0 before one was chosen
    bool supportAdvised = false;  // the box that tells of it sends the user to the maker's support
};

// The outcome's name wherever one is written out (the terminal's output, the history).
const char* OutcomeName(RunOutcome outcome);

// The firmware package as the dialog read it while starting.
struct RunPackage {
    std::string version;       // line 1 of the description file
    std::string firmwareFile;  // line 2: the firmware file's name
    std::string firmwarePath;  // where the dialog reads the firmware from
    std::string signer = "unsigned";  // who signed it, as verified; "unsigned" when not signed
};

// What a run reports of itself as it goes, in typed values, for front ends that
// show more than the window (a terminal): never the texts meant for people.
// Called on the dialog's own thread: PackageRead once as the dialog starts (and
// again as a run starts, should its package's signer have changed since), then
// for each run in this order: PortOpened, WaitingForReset, BootLoaderStarted,
// BootLoaderAnswered, then PageOnItsWay (PageResent between) for each page, and
// Finished; a run that fails skips the rest.
//
// Who reports the end, exactly once a run: the dialog reports every end it
// decides itself, Updated always before the success box (so the box that comes
// after an Updated end is the success, and every other box warns of something).
// A package found unusable while the dialog starts is reported as PackageInvalid
// too: no run can begin then. The ends its driver decides are the driver's to
// report: a cancel (the user's "Cancel Update", an interrupt, a time limit) and
// a port that is not there. The dialog's cancel reports nothing, since only the
// driver knows why it cancelled; nor does the cancel that follows a page image
// that could not be built (ImageFailed is reported already).
class IRunObserver {
public:
    virtual ~IRunObserver() = default;
    // The dialog has read the description file and found the firmware file it
    // names, before any run; a package found unusable then is told as a
    // PackageInvalid end instead. Only the history wants it.
    virtual void PackageRead(const RunPackage&) {}
    // The port is open at the first speed; the Base is told to start its boot loader.
    virtual void PortOpened(int port) = 0;
    // The Base has been told to restart; the run waits for its reset button.
    // `prompt`: what the window blinks meanwhile.
    virtual void WaitingForReset(const std::string& prompt) = 0;
    // The boot loader's wake-up answer came: the transfer follows, no cancel now.
    virtual void BootLoaderStarted() = 0;
    // The boot loader answered its identification; `version` is empty for the
    // empty answer that is accepted as well.
    virtual void BootLoaderAnswered(const std::string& version) = 0;
    // Page `page` (from 1) of `pages` is on its way; the ones before it were accepted.
    virtual void PageOnItsWay(int page, int pages) = 0;
    // The Base asked for page `page` again; `send` is this send's number (2 ..).
    virtual void PageResent(int page, int send) = 0;
    virtual void Finished(const RunEnd& end) = 0;
};

// Hears nothing: for a dialog given no observer (the window), and the base of an
// observer that wants only some of the calls.
class NoRunObserver : public IRunObserver {
public:
    void PortOpened(int) override {}
    void WaitingForReset(const std::string&) override {}
    void BootLoaderStarted() override {}
    void BootLoaderAnswered(const std::string&) override {}
    void PageOnItsWay(int, int) override {}
    void PageResent(int, int) override {}
    void Finished(const RunEnd&) override {}
};
