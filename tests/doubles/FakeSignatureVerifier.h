#pragma once
#include <string>

#include "firmware/PackageSignature.h"

// The system's cryptography, imitated: a "signature" is the text
//   fake-signature <signer>\n<the manifest it signs>
// so a test signs a package by writing that file, and a changed or swapped file
// no longer matches, as with the real thing. `forced`: the answer for any
// signature that does match (an untrusted or expired signer ...).
class FakeSignatureVerifier final : public ISignatureVerifier {
public:
    static std::string Sign(const std::string& signer, const std::string& manifest)
    {
        return "fake-signature " + signer + "\n" + manifest;
    }

    SignatureCheck Verify(const std::string& signature, const std::string& content) override
    {
        ++calls;
        SignatureCheck check;
        const std::string prefix = "fake-signature ";
        const size_t end = signature.find('\n');
        if (signature.compare(0, prefix.size(), prefix) != 0 || end == std::string::npos) {
            check.problem = SignatureProblem::Malformed;
            return check;
        }
        check.signer = signature.substr(prefix.size(), end - prefix.size());
        if (signature.substr(end + 1) != content) {
            check.problem = SignatureProblem::NotMatching;
            return check;
        }
        check.problem = forced;
        return check;
    }

    SignatureProblem forced = SignatureProblem::None;
    int calls = 0;
};
