#pragma once
#include <memory>

#include "firmware/PackageSignature.h"
#include "firmware/Sha256.h"

// The programs' package trust: the site's folder read, and the system's
// cryptography trusting the build's roots and the site's, once, as a program
// starts.
class SystemPackageTrust {
public:
    explicit SystemPackageTrust(ISha256& sha256);
    SystemPackageTrust(const SystemPackageTrust&) = delete;
    SystemPackageTrust& operator=(const SystemPackageTrust&) = delete;

    PackageTrust& Trust() { return *m_Trust; }

private:
    std::unique_ptr<ISignatureVerifier> m_Verifier;
    std::unique_ptr<PackageTrust> m_Trust;
};
