#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "firmware/FileSystem.h"

// One SHA-256 digest, made piece by piece: a firmware file is digested as it is
// read, and never held whole in memory (it may be larger than the address space
// of a 32-bit program has room for).
class ISha256Digest {
public:
    virtual ~ISha256Digest() = default;
    virtual void Add(const void* bytes, size_t count) = 0;
    // Lower-case hex of the digest of everything added; empty when the system
    // could not make one. Nothing may be added afterwards.
    virtual std::string Hex() = 0;
};

// The system's SHA-256.
class ISha256 {
public:
    virtual ~ISha256() = default;
    // A new digest of nothing yet; each one is used by one thread at a time.
    virtual std::unique_ptr<ISha256Digest> Begin() = 0;
    // Lower-case hex of the digest of `bytes`; empty when the system could not make one.
    std::string Hex(const std::string& bytes)
    {
        const std::unique_ptr<ISha256Digest> digest = Begin();
        digest->Add(bytes.data(), bytes.size());
        return digest->Hex();
    }
};

// A firmware file as a run reads it.
struct FirmwareDigest {
    bool read = false;  // false: it could not be read
    int64_t size = 0;
    std::string sha256;
};

// Reads `path` through `files` (the dialog's own, so the same rules and turns apply).
FirmwareDigest DigestFirmware(IFileSystem& files, const std::string& path, ISha256& sha256);
