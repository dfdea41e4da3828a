#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ui/UpdateHistory.h"

// The history in memory: the lines appended, or a refusal when `failing`.
class MemoryHistoryStore final : public IHistoryStore {
public:
    bool Append(const std::string& line, std::string& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++appends;
        if (failing) {
            error = "No space left on device";
            return false;
        }
        lines.push_back(line);
        return true;
    }
    bool ReadLines(std::vector<std::string>& out, std::string& error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (failing) {
            error = "Permission denied";
            return false;
        }
        out = lines;
        return true;
    }
    std::string Location() override { return "memory:history.jsonl"; }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return lines;
    }

    std::vector<std::string> lines;
    bool failing = false;
    int appends = 0;

private:
    std::mutex m_Mutex;
};

// A stand-in digest that differs with the bytes (FNV-1a and the length, 64 hex digits):
// enough to tell which bytes were read, without the system's SHA-256.
class FakeSha256 final : public ISha256 {
public:
    std::string Hex(const std::string& bytes) override { return Of(bytes); }
    static std::string Of(const std::string& bytes)
    {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
        char text[80];
        std::snprintf(text, sizeof text, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(~h),
                      static_cast<unsigned long long>(h ^ bytes.size()));
        return text;
    }
};
