#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FileSystem.h"
#include "firmware/Sha256.h"

// A package may carry a detached CMS (PKCS #7) signature in DER beside its
// description file. It signs neither file itself but a short manifest that the
// updater rebuilds from the bytes of both, so that neither file can be swapped or
// edited alone, and a signature made for anything else never fits:
//
//   KV73 package manifest 1
//   description <SHA-256 of Tarnel_KV73_Base.txt, lower-case hex>
//   firmware <SHA-256 of the firmware file it names, lower-case hex>
//
// each line ended by a line feed. The firmware's name needs no line of its own:
// the description file names it, and is covered whole.
constexpr const char* kSignatureFileName = "Tarnel_KV73_Base.p7s";
// A signature with its certificates is a few kilobytes; anything far larger is not one.
constexpr int64_t kMaxSignatureBytes = 256 * 1024;

std::string PackageManifest(const std::string& descriptionSha256, const std::string& firmwareSha256);

// Why a package's signature was not taken.
enum class SignatureProblem {
    None,
    Missing,            // no signature file, and the site's policy requires one
    Unreadable,         // the signature file, or a file it covers, could not be read
    Malformed,          // not a detached CMS signature in DER (truncated, garbage, too large)
    NotMatching,        // it does not cover these files: one was changed after signing, or swapped
    Untrusted,          // its signer does not chain to a trusted root certificate
    Expired,            // the signer's certificate, or one above it, is not valid at this time
    NotForCodeSigning,  // the signer's certificate is not one for signing code
};

// What the system's cryptography found.
struct SignatureCheck {
    SignatureProblem problem = SignatureProblem::None;
    std::string signer;  // the signer's name (its certificate's common name, else its subject), once known
    std::string detail;  // the system's own words, where it gave any
};

// The system's cryptography (OpenSSL's libcrypto on Linux, crypt32 on Windows),
// made once with the root certificates it trusts and nothing else: a signer must
// chain to one of them, carry the code-signing usage, and be valid now.
class ISignatureVerifier {
public:
    virtual ~ISignatureVerifier() = default;
    // Checks `signature` (DER bytes) as a detached signature of `content`.
    virtual SignatureCheck Verify(const std::string& signature, const std::string& content) = 0;
};

// The site's rule, from the policy file in the site folder.
struct TrustPolicy {
    bool requireSignature = false;
    std::vector<std::string> problems;  // lines that could not be understood, for a person
};
// A policy file's text: one word a line, blank lines and '#' comments ignored.
// "require-signature": a package without a signature is refused.
TrustPolicy ParseTrustPolicy(const std::string& text);

enum class SignatureState {
    Unsigned,  // no signature file, and none required: everything as for any package
    Verified,
    Refused,
};

struct PackageSignature {
    SignatureState state = SignatureState::Unsigned;
    SignatureProblem problem = SignatureProblem::None;
    std::string signer;          // once known (also for some refusals: a wrong usage, an expired signer)
    std::string detail;          // the system's words, where it gave any
    std::string firmwareSha256;  // Verified: the firmware's bytes as signed; an update sends only those
    bool required = false;       // the site's policy asks for a signature
};

// What a package check with signatures reaches: the system's cryptography, its
// SHA-256, the site's policy. A program that has no trust (tests, tools) passes none.
struct PackageTrust {
    ISignatureVerifier& verifier;
    ISha256& sha256;
    TrustPolicy policy;
    std::string siteFolder;  // where the policy and the site's roots were looked for, for a person
    std::vector<std::string> problems;  // what of the site's trust could not be read or used, for a person
};

// Checks the package whose description file is `descriptionPath` and whose
// firmware file is `firmwarePath`; the signature file is looked for in `folder`
// (ended with its separator). Without a signature file nothing else is read.
PackageSignature CheckPackageSignature(IFileSystem& files, PackageTrust& trust, const std::string& folder,
                                       const std::string& descriptionPath, const std::string& firmwarePath);

// Why the package is refused, for a person: a box's text, a terminal's reason.
std::string SignatureRefusal(const PackageSignature& signature);
// The history's word: the signer of a verified package, else "unsigned".
std::string SignerForHistory(const PackageSignature& signature);
// The problem as one word, for JSON ("none", "missing", "not-matching" ...).
const char* SignatureProblemName(SignatureProblem problem);
