#pragma once
#include <memory>
#include <string>
#include <vector>

#include "firmware/PackageSignature.h"

// Where a site keeps its trust: a folder holding
//   policy.conf      the policy (see ParseTrustPolicy); none: no requirement
//   trusted/         root certificates the site trusts besides the maker's, one a
//                    file (*.pem, *.crt, *.cer, *.der; PEM or DER)
// Linux: /etc/kv73update. Windows: the folder "site" beside the program, and the
// policy value RequireSignature (DWORD 1) under
// HKEY_LOCAL_MACHINE\Software\Policies\Tarnel\KV73 Update also asks for signatures.
// KV73_SITE_DIR, where set, names another folder in place of the default (as
// SSL_CERT_DIR does for OpenSSL): for tests, and for sites that keep it elsewhere.
struct SiteTrust {
    std::string folder;                         // the folder looked in, for a person
    TrustPolicy policy;
    std::vector<std::string> rootCertificates;  // each file's bytes, PEM or DER
    std::vector<std::string> problems;          // what could not be read, for a person
};

// Reads the site folder of this system (one implementation per system).
SiteTrust ReadSiteTrust();

// The root certificates the build embeds (the maker's; none unless the build was
// given one), each PEM or DER.
std::vector<std::string> EmbeddedRootCertificates();

// The system's cryptography trusting exactly `rootCertificates` (each PEM or DER);
// one that cannot be parsed is left out and named in `problems`.
std::unique_ptr<ISignatureVerifier> MakeSystemSignatureVerifier(const std::vector<std::string>& rootCertificates,
                                                                std::vector<std::string>& problems);
