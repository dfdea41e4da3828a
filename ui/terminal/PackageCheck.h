#pragma once
#include <string>

#include "firmware/PackageSignature.h"
#include "ui/UpdateHistory.h"
#include "ui/terminal/FlashEvents.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalSystem.h"

// The firmware package as an update reads it.
struct PackageFacts {
    std::string version;   // the description file's version line
    std::string file;      // the firmware file it names
    FirmwareDigest digest;  // read only when asked for
    int pages = 0;          // with the digest
    PackageSignature signature;  // the signature check's verdict (unsigned without trust)
};

struct PackageCheckRequest {
    std::string programDir;    // the package's folder, with its final separator
    std::string expectSha256;  // --expect-sha256: refuse any other firmware (lower-case hex; empty: any)
    bool digest = false;       // also read the firmware's size and SHA-256
    ISha256* sha256 = nullptr;  // none: no digest can be made
    PackageTrust* trust = nullptr;  // none: no signature is looked for
};

// Reads and checks the package as the window's own start-up does, once, before
// any port is touched; its boxes, and why nothing was sent, go to `notices` as
// failures. False when the package is not usable (or not the one expected);
// `facts` filled as far as known.
bool CheckPackage(ITerminalSystem& system, IFlashEvents& notices, const PackageCheckRequest& request,
                  PackageFacts& facts);

// The package's folder: --dir's, ended with `separator` (the system's own, for the
// paths shown in messages), else the program's own `programDir`.
std::string PackageFolder(const TerminalOptions& options, const std::string& programDir, char separator);
