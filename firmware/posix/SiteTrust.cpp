// The site's trust on Linux: /etc/kv73update, or the folder KV73_SITE_DIR names.
#include "firmware/SiteTrust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A policy or a certificate is a few kilobytes; a folder's odd large file is not read whole.
constexpr off_t kMaxFileBytes = 1024 * 1024;

std::string SystemReason(int error) { return std::error_code(error, std::generic_category()).message(); }

enum class ReadResult { Read, Missing, Failed };

// Reads a small regular file. Anything else is never opened (opening a serial
// device may already change its modem lines), and what is opened is opened without
// blocking and looked at again before any read: a FIFO or a device put there in
// between can never hang the program either.
ReadResult ReadSmallFile(const std::string& path, std::string& bytes, std::vector<std::string>& problems)
{
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        problems.push_back(path + ": " + SystemReason(errno));
        return ReadResult::Failed;
    }
    if (!S_ISREG(named.st_mode)) {
        problems.push_back(path + ": not a regular file");
        return ReadResult::Failed;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return ReadResult::Missing;
        problems.push_back(path + ": " + SystemReason(errno));
        return ReadResult::Failed;
    }
    std::string problem;
    struct stat status {};
    if (fstat(fd, &status) != 0)
        problem = SystemReason(errno);
    else if (!S_ISREG(status.st_mode))
        problem = "not a regular file";
    else if (status.st_size > kMaxFileBytes)
        problem = "larger than 1 MB";
    bytes.clear();
    char buffer[16384];
    while (problem.empty()) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = SystemReason(errno);
        else if (got == 0)
            break;
        else if (bytes.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxFileBytes))
            problem = "larger than 1 MB";  // it grew while read
        else
            bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    if (problem.empty())
        return ReadResult::Read;
    problems.push_back(path + ": " + problem);
    return ReadResult::Failed;
}

bool IsCertificateName(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "pem" || extension == "crt" || extension == "cer" || extension == "der";
}

}  // namespace

SiteTrust ReadSiteTrust()
{
    SiteTrust trust;
    const char* named = std::getenv("KV73_SITE_DIR");
    trust.folder = named != nullptr && *named != '\0' ? named : "/etc/kv73update";
    const std::string folder = trust.folder.back() == '/' ? trust.folder : trust.folder + "/";

    std::string text;
    if (ReadSmallFile(folder + "policy.conf", text, trust.problems) == ReadResult::Read)
        trust.policy = ParseTrustPolicy(text);

    const std::string trusted = folder + "trusted";
    DIR* dir = opendir(trusted.c_str());
    if (dir == nullptr) {
        if (errno != ENOENT)
            trust.problems.push_back(trusted + ": " + SystemReason(errno));
        return trust;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (IsCertificateName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // The same order on every run, whatever the directory's own.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string bytes;
        if (ReadSmallFile(trusted + "/" + name, bytes, trust.problems) == ReadResult::Read)
            trust.rootCertificates.push_back(std::move(bytes));
    }
    return trust;
}
