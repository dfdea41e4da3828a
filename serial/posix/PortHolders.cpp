/*
 * Finds processes by walking a tree laid out like /proc, where numeric directory names are process
 * IDs. ProcessesHolding compares the open descriptors of each process with the wanted file,
 * ProcessesNamed compares command names, and both return their finds by ascending pid. Processes
 * whose descriptors cannot be read are passed over, so an empty result does not prove that a
 * device is free.
 */
#include "serial/posix/PortHolders.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

long PidOf(const char* name)
{
    // The first-digit test keeps out signs and spaces that strtol would accept. "12a" stops at the
    // letter and gives 0, which callers treat as no process.
    if (*name < '1' || *name > '9')
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    return *end == '\0' ? pid : 0;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    // A device node is the device, whichever node (or link to one) was opened.
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<PortHolder> ProcessesHolding(const std::string& procRoot, const std::string& path, long self)
{
    std::vector<PortHolder> holders;
    struct stat device {};
    // stat follows links, so a path that is a link to the device node stands for the device
    // itself.
    if (path.empty() || stat(path.c_str(), &device) != 0)
        return holders;
    DIR* proc = opendir(procRoot.c_str());
    if (proc == nullptr)
        return holders;
    while (const dirent* process = readdir(proc)) {
        const long pid = PidOf(process->d_name);
        if (pid == 0 || pid == self)
            continue;
        const std::string base = procRoot + "/" + process->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (fds == nullptr)
            continue;  // not the user's to read, or gone meanwhile
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            struct stat open {};
            // stat follows the descriptor's link to the open file. A descriptor closed meanwhile
            // just fails here and is skipped.
            if (stat((base + "/fd/" + fd->d_name).c_str(), &open) == 0 && SameFile(open, device)) {
                holds = true;
                // One match is enough, so a process that has the device open twice is listed once.
                break;
            }
        }
        closedir(fds);
        if (!holds)
            continue;
        PortHolder holder;
        holder.pid = pid;
        std::ifstream comm(base + "/comm");
        // If the process has ended by now the name stays empty, and HoldersText writes "a process"
        // for it.
        std::getline(comm, holder.name);
        holders.push_back(holder);
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string HoldersText(const std::vector<PortHolder>& holders)
{
    std::string text;
    // Two holders read like "probe (pid 412), a process (pid 977)"; no holders give an empty text.
    for (const PortHolder& holder : holders)
        text += (text.empty() ? "" : ", ") + (holder.name.empty() ? std::string("a process") : holder.name) +
                " (pid " + std::to_string(holder.pid) + ")";
    return text;
}

std::vector<PortHolder> ProcessesNamed(const std::string& procRoot, const std::string& name)
{
    std::vector<PortHolder> found;
    DIR* proc = opendir(procRoot.c_str());
    if (proc == nullptr)
        return found;
    while (const dirent* process = readdir(proc)) {
        const long pid = PidOf(process->d_name);
        // Unlike ProcessesHolding this has no pid to leave out, so a caller with the same name
        // finds itself too.
        if (pid == 0)
            continue;
        std::ifstream comm(procRoot + "/" + process->d_name + "/comm");
        std::string command;
        // The match is exact and respects case. Linux keeps at most 15 characters of a program's
        // name in comm, so a longer name has to be passed cut to that length.
        if (std::getline(comm, command) && command == name)
            found.push_back(PortHolder{pid, command});
    }
    closedir(proc);
    std::sort(found.begin(), found.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return found;
}
