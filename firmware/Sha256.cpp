#include "firmware/Sha256.h"

FirmwareDigest DigestFirmware(IFileSystem& files, const std::string& path, ISha256& sha256)
{
    FirmwareDigest digest;
    std::unique_ptr<IFile> file = files.Open(path, FileOpen::ReadShared);
    if (!file)
        return digest;
    // Digested as it is read: only the hash's state is kept, however large the file.
    const std::unique_ptr<ISha256Digest> state = sha256.Begin();
    int64_t size = 0;
    char chunk[65536];
    for (;;) {
        const int32_t count = file->Read(chunk, sizeof chunk);
        if (count < 0)
            return digest;
        if (count == 0)
            break;
        state->Add(chunk, size_t(count));
        size += count;
    }
    file.reset();
    digest.read = true;
    digest.size = size;
    digest.sha256 = state->Hex();
    return digest;
}
