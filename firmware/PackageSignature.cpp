/*
 * Judges a firmware package by its detached signature and puts the outcome into words.
 * CheckPackageSignature digests the description and firmware files, rebuilds the manifest from the
 * two digests and hands it to the verifier with the signature's bytes; the policy decides only
 * whether a missing signature is a refusal. The PackageSignature it returns is what
 * SignatureRefusal and SignerForHistory read, and its firmwareSha256 lets a later copy of the
 * firmware be held against the bytes that were verified.
 */
#include "firmware/PackageSignature.h"

#include <cstdint>
#include <memory>
#include <string>

#include "firmware/DescriptionFile.h"

// The signature covers exactly these bytes: a changed space, letter case or line feed here would
// make packages signed earlier fail to match.
std::string PackageManifest(const std::string& descriptionSha256, const std::string& firmwareSha256)
{
    return "KV73 package manifest 1\ndescription " + descriptionSha256 + "\nfirmware " + firmwareSha256 + "\n";
}

TrustPolicy ParseTrustPolicy(const std::string& text)
{
    TrustPolicy policy;
    size_t start = 0;
    // Blank and comment lines are counted too, so a reported number is the one an editor shows. A
    // last line without a line feed is still read.
    for (int lineNumber = 1; start < text.size(); ++lineNumber) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Without a '#', find gives npos and the whole line is kept. "require-signature # site" is
        // cut to "require-signature " and trimmed below to the bare word; the '\r' of a CR LF file
        // goes the same way.
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const std::string word = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // The whole trimmed line is compared, case included, so two words on one line make one
        // problem. An unknown line does not stop the parse or undo a policy already set.
        if (word == "require-signature")
            policy.requireSignature = true;
        else
            policy.problems.push_back("line " + std::to_string(lineNumber) + ": \"" + word + "\" is not a policy");
    }
    return policy;
}

namespace {

// The whole of a small file, or false. `limit`: more than this is not what it should be.
bool ReadSmallFile(IFileSystem& files, const std::string& path, int64_t limit, std::string& bytes, bool& tooLarge)
{
    tooLarge = false;
    std::unique_ptr<IFile> file = files.Open(path, FileOpen::ReadShared);
    if (!file)
        return false;
    const int64_t length = file->GetLength();
    if (length < 0)
        return false;
    // tooLarge tells the caller which kind of false this is: over the limit becomes Malformed, a
    // failed open or read Unreadable. Exactly `limit` bytes still pass.
    if (length > limit) {
        tooLarge = true;
        return false;
    }
    bytes.clear();
    char buffer[4096];
    for (;;) {
        const int32_t got = file->Read(buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        bytes.append(buffer, size_t(got));
        // Tested on each round, so bytes never holds more than the limit plus one buffer, whatever
        // length was reported.
        if (int64_t(bytes.size()) > limit) {
            tooLarge = true;  // grew while read
            return false;
        }
    }
    return true;
}

}  // namespace

PackageSignature CheckPackageSignature(IFileSystem& files, PackageTrust& trust, const std::string& folder,
                                       const std::string& descriptionPath, const std::string& firmwarePath)
{
    PackageSignature result;
    result.required = trust.policy.requireSignature;
    // Writes into the shared result and returns it, so what was set before, such as required and
    // the signer, goes out with the refusal.
    auto refuse = [&](SignatureProblem problem, const std::string& detail) {
        result.state = SignatureState::Refused;
        result.problem = problem;
        result.detail = detail;
        return result;
    };

    const std::string signaturePath = folder + kSignatureFileName;
    // Asked before opening, to tell an absent signature from one that cannot be opened: the second
    // is refused even when the policy requires none.
    if (!files.Exists(signaturePath)) {
        if (result.required)
            return refuse(SignatureProblem::Missing, std::string());
        return result;  // unsigned, and nothing more is read
    }
    std::string signature;
    bool tooLarge = false;
    if (!ReadSmallFile(files, signaturePath, kMaxSignatureBytes, signature, tooLarge))
        return tooLarge ? refuse(SignatureProblem::Malformed, "larger than any signature")
                        : refuse(SignatureProblem::Unreadable, kSignatureFileName);

    const FirmwareDigest description = DigestFirmware(files, descriptionPath, trust.sha256);
    // An empty digest is refused like a failed read: in the manifest it would tie the signature to
    // no bytes.
    if (!description.read || description.sha256.empty())
        return refuse(SignatureProblem::Unreadable, kDescriptionFileName);
    const FirmwareDigest firmware = DigestFirmware(files, firmwarePath, trust.sha256);
    if (!firmware.read || firmware.sha256.empty())
        return refuse(SignatureProblem::Unreadable, "the firmware file");
    const std::string& descriptionSha256 = description.sha256;
    const std::string& firmwareSha256 = firmware.sha256;

    const SignatureCheck check = trust.verifier.Verify(signature, PackageManifest(descriptionSha256, firmwareSha256));
    // Copied before the problem is tested, so that a refusal can name the signer as well.
    result.signer = check.signer;
    if (check.problem != SignatureProblem::None)
        return refuse(check.problem, check.detail);
    result.state = SignatureState::Verified;
    result.firmwareSha256 = firmwareSha256;
    return result;
}

const char* SignatureProblemName(SignatureProblem problem)
{
    // With no default label, a compiler can warn about a new problem that has no word yet; the
    // return after the switch serves values outside the enum.
    switch (problem) {
    case SignatureProblem::None:
        return "none";
    case SignatureProblem::Missing:
        return "missing";
    case SignatureProblem::Unreadable:
        return "unreadable";
    case SignatureProblem::Malformed:
        return "malformed";
    case SignatureProblem::NotMatching:
        return "not-matching";
    case SignatureProblem::Untrusted:
        return "untrusted";
    case SignatureProblem::Expired:
        return "expired";
    case SignatureProblem::NotForCodeSigning:
        return "not-for-code-signing";
    }
    return "unknown";
}

std::string SignatureRefusal(const PackageSignature& signature)
{
    std::string why;
    switch (signature.problem) {
    // CheckSignature asks for a text only after a refusal, which carries a problem other than
    // None.
    case SignatureProblem::None:
        return std::string();
    case SignatureProblem::Missing:
        why = "The firmware package is not signed (no " + std::string(kSignatureFileName) +
              "), and this computer's policy accepts signed packages only.";
        break;
    case SignatureProblem::Unreadable:
        why = "The firmware package's signature could not be checked: " +
              (signature.detail.empty() ? std::string("a file could not be read") : signature.detail) +
              " could not be read.";
        break;
    case SignatureProblem::Malformed:
        why = "The firmware package's signature file " + std::string(kSignatureFileName) + " is not a valid signature.";
        break;
    case SignatureProblem::NotMatching:
        why = "The firmware package's signature does not match its files: the description file or the firmware "
              "file was changed after signing, or replaced.";
        break;
    case SignatureProblem::Untrusted:
        why = "The firmware package is signed by " + (signature.signer.empty() ? "an unknown signer" : signature.signer) +
              ", whom this computer does not trust.";
        break;
    case SignatureProblem::Expired:
        // The brackets come with the name, so an unknown signer leaves no empty "()" in the text.
        why = "The firmware package's signing certificate" +
              (signature.signer.empty() ? std::string() : " (" + signature.signer + ")") +
              " is not valid at this time (expired, or not yet valid).";
        break;
    case SignatureProblem::NotForCodeSigning:
        why = "The firmware package is signed with a certificate that is not for signing firmware" +
              (signature.signer.empty() ? std::string() : " (" + signature.signer + ")") + ".";
        break;
    }
    return why;
}

std::string SignerForHistory(const PackageSignature& signature)
{
    // The state decides, not the name: a refused package may have a signer too, and still gives
    // "unsigned".
    return signature.state == SignatureState::Verified ? signature.signer : std::string("unsigned");
}
