/*
 * Builds one verifier from the embedded and site roots, and lists the problems of the site's
 * files, the roots and the policy, in that order.
 */
#include "firmware/SystemPackageTrust.h"

#include <string>
#include <vector>

#include "firmware/SiteTrust.h"

SystemPackageTrust::SystemPackageTrust(ISha256& sha256)
{
    SiteTrust site = ReadSiteTrust();
    std::vector<std::string> roots = EmbeddedRootCertificates();
    // Embedded roots come first and count in the problem numbers: after one embedded root, a bad
    // first site file of two is "root certificate 2 of 3".
    roots.insert(roots.end(), site.rootCertificates.begin(), site.rootCertificates.end());
    std::vector<std::string> problems = site.problems;
    m_Verifier = MakeSystemSignatureVerifier(roots, problems);
    m_Trust.reset(new PackageTrust{*m_Verifier, sha256, site.policy, site.folder, problems});
    for (const std::string& problem : site.policy.problems)
        m_Trust->problems.push_back("policy.conf: " + problem);
}
