#include "serial/posix/OpenError.h"

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

std::string OwningGroup(const std::string& device)
{
    struct stat st {};
    if (stat(device.c_str(), &st) != 0)
        return {};
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 1024));
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int rc = getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && found ? found->gr_name : std::string();
    }
}

}  // namespace

OpenFailure OpenFailureFromErrno(int error, const std::string& device)
{
    OpenFailure failure;
    failure.device = device;
    switch (error) {
    case EACCES:
    case EPERM:
        failure.kind = OpenFailureKind::NoPermission;
        failure.group = OwningGroup(device);
        break;
    case EBUSY:        // TIOCEXCL of another program
    case EWOULDBLOCK:  // its lock (EAGAIN is the same number)
        failure.kind = OpenFailureKind::InUse;
        break;
    case ENOENT:  // the device node, or the link's target, is gone
    case ENODEV:
    case ENXIO:   // a node is left but nothing is behind it
        failure.kind = OpenFailureKind::Missing;
        break;
    case ENOTTY:
        failure.kind = OpenFailureKind::NotSerial;
        break;
    default:
        failure.kind = OpenFailureKind::Unknown;
        break;
    }
    return failure;
}
