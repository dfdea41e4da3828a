/*
 * Runs the package check on one folder and prints the result as a single JSON line or as aligned
 * text. CheckPackage fills the facts, and both forms read them together with the trust record,
 * whose part is left out when trust is null. A refused package prints no facts and returns kUsage.
 */
#include "ui/terminal/CheckCommand.h"

#include "ui/terminal/JsonOutput.h"
#include "ui/terminal/PackageCheck.h"

int RunCheckCommand(ITerminalSystem& system, IConsole& console, IFlashEvents& notices, const TerminalOptions& options,
                    const std::string& packageDir, const TerminalHistory* history, PackageTrust* trust,
                    const std::function<int64_t()>& utcNow)
{
    PackageCheckRequest request;
    request.programDir = packageDir;
    request.expectSha256 = options.expectSha256;
    request.digest = true;
    // Borrowed from the caller's history, not copied; null when there is no history.
    request.sha256 = history != nullptr ? &history->sha256 : nullptr;
    request.trust = trust;
    PackageFacts facts;
    if (!CheckPackage(system, notices, request, facts)) {
        if (options.json) {
            // Ended as an update refused for its package ends: its summary of no port,
            // stamped as every line is, so that a script finds its end either way.
            FlashEvent summary;
            summary.stage = Stage::Summary;
            summary.result = RunOutcome::PackageInvalid;
            summary.timeMs = utcNow();
            // Goes out through notices, not console; in text mode this branch adds nothing and
            // only the exit code tells of the refusal.
            notices.Report(summary);
        }
        return exitcode::kUsage;
    }
    // The file can be read and still have no hash: JSON then gives size and pages without
    // firmware_sha256, while the text form prints "unknown".
    const bool digested = facts.digest.read && !facts.digest.sha256.empty();
    if (options.json) {
        // A line of the program's JSON like every other: schema and time first,
        // and what is not known left out.
        nlohmann::ordered_json object = jsonline::Begin(utcNow());
        // An ordered_json keeps insertion order, so the order of these assignments is the order of
        // the keys in the line.
        object["package_version"] = facts.version;
        object["firmware_file"] = facts.file;
        if (facts.digest.read) {
            object["firmware_size"] = facts.digest.size;
            object["pages"] = facts.pages;
        }
        if (digested)
            object["firmware_sha256"] = facts.digest.sha256;
        if (trust != nullptr) {
            const bool verified = facts.signature.state == SignatureState::Verified;
            // Every state other than Verified is shown as unsigned, and a signer is named only for
            // Verified.
            object["signature"] = verified ? "verified" : "unsigned";
            if (verified)
                object["signer"] = facts.signature.signer;
            object["signature_required"] = trust->policy.requireSignature;
            object["site_folder"] = trust->siteFolder;
            if (!trust->problems.empty())
                object["site_problems"] = trust->problems;
        }
        console.Out(jsonline::Line(object));
    } else {
        console.Out("Version:   " + facts.version + "\n");
        console.Out("Firmware:  " + facts.file + "\n");
        if (facts.digest.read) {
            console.Out("Size:      " + std::to_string(facts.digest.size) + " bytes, " + std::to_string(facts.pages) +
                        (facts.pages == 1 ? " page\n" : " pages\n"));
        }
        console.Out("SHA-256:   " + (digested ? facts.digest.sha256 : std::string("unknown")) + "\n");
        if (trust != nullptr) {
            console.Out(facts.signature.state == SignatureState::Verified
                            ? "Signature: verified, signed by " + facts.signature.signer + "\n"
                            : std::string("Signature: none (unsigned)\n"));
            console.Out(std::string("Policy:    ") +
                        (trust->policy.requireSignature ? "signed packages only" : "unsigned packages accepted") +
                        " (site folder " + trust->siteFolder + ")\n");
            // What of the site's trust was not taken: a misspelt policy must not pass unseen.
            for (const std::string& problem : trust->problems)
                console.Out("           not taken: " + problem + "\n");
        }
    }
    // An unread digest or listed site problems leave this code unchanged; only a refusal by
    // CheckPackage returns the other one.
    return exitcode::kUpdated;
}
