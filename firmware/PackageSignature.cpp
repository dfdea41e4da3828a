#include "firmware/PackageSignature.h"

#include <string>

std::string PackageManifest(const std::string& descriptionSha256, const std::string& firmwareSha256)
{
    return "KV73 package manifest 1\ndescription " + descriptionSha256 + "\nfirmware " + firmwareSha256 + "\n";
}

TrustPolicy ParseTrustPolicy(const std::string& text)
{
    TrustPolicy policy;
    size_t start = 0;
    for (int lineNumber = 1; start < text.size(); ++lineNumber) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const std::string word = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (word == "require-signature")
            policy.requireSignature = true;
        else
            policy.problems.push_back("line " + std::to_string(lineNumber) + ": \"" + word + "\" is not a policy");
    }
    return policy;
}
