#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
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
    bool ReadLines(const std::function<void(const std::string& line)>& each, std::string& error) override
    {
        std::vector<std::string> copy;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            copy = lines;
        }
        const size_t before = failing ? 0 : failAfter;  // the lines read before it fails
        for (size_t i = 0; i < copy.size() && i < before; ++i)
            each(copy[i]);
        if (before < copy.size() || failing) {
            error = "Permission denied";
            return false;
        }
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
    size_t failAfter = SIZE_MAX;  // reading fails after this many lines
    int appends = 0;

private:
    std::mutex m_Mutex;
};

// Every line of `store`, for a test to look at (the programs take them one by one).
template <class Store>
bool AllLines(Store&& store, std::vector<std::string>& lines, std::string& error)
{
    lines.clear();
    return store.ReadLines([&lines](const std::string& line) { lines.push_back(line); }, error);
}

// A stand-in digest that differs with the bytes (FNV-1a and the length, 64 hex digits):
// enough to tell which bytes were read, without the system's SHA-256. Made piece
// by piece like the real one, and counting what it was given.
class FakeSha256 final : public ISha256 {
public:
    std::unique_ptr<ISha256Digest> Begin() override { return std::make_unique<Digest>(*this); }
    static std::string Of(const std::string& bytes)
    {
        FakeSha256 sha;
        return sha.Hex(bytes);
    }

    std::atomic<int64_t> largestPiece{0};  // the most bytes added at once, over every digest (any thread)

private:
    class Digest final : public ISha256Digest {
    public:
        explicit Digest(FakeSha256& owner) : m_Owner(owner) {}
        void Add(const void* bytes, size_t count) override
        {
            int64_t largest = m_Owner.largestPiece.load();
            while (int64_t(count) > largest && !m_Owner.largestPiece.compare_exchange_weak(largest, int64_t(count))) {
            }
            const unsigned char* at = static_cast<const unsigned char*>(bytes);
            for (size_t i = 0; i < count; ++i) {
                m_Hash ^= at[i];
                m_Hash *= 1099511628211ull;
            }
            m_Size += count;
        }
        std::string Hex() override
        {
            char text[80];
            std::snprintf(text, sizeof text, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(m_Hash),
                          static_cast<unsigned long long>(m_Size), static_cast<unsigned long long>(~m_Hash),
                          static_cast<unsigned long long>(m_Hash ^ m_Size));
            return text;
        }

    private:
        FakeSha256& m_Owner;
        uint64_t m_Hash = 1469598103934665603ull;
        uint64_t m_Size = 0;
    };
};
