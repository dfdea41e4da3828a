#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Win32History.h"
#include "tests/doubles/MemoryHistory.h"
#include "tests/doubles/ScratchDir.h"

namespace {

std::string LineOf(int writer, int number)
{
    std::string line = "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(number) + ",\"pad\":\"";
    line.append(size_t(3000 + (number % 7) * 500), char('a' + writer));
    return line + "\"}";
}

// Threads appending at once lose no line and interleave none; the lines read
// back without their CR.
TEST(Win32HistoryFile, AppendsUnderContentionStayWhole)
{
    ScratchDir dir;
    const std::string path = dir.Root() + "\\history.jsonl";
    constexpr int kWriters = 6;
    constexpr int kPerWriter = 150;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer)
        threads.emplace_back([&, writer] {
            Win32HistoryFile file(path);
            for (int n = 0; n < kPerWriter; ++n) {
                std::string error;
                EXPECT_TRUE(file.Append(LineOf(writer, n), error)) << error;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(AllLines(Win32HistoryFile(path), lines, error)) << error;
    ASSERT_EQ(size_t(kWriters * kPerWriter), lines.size());
    std::map<int, int> next;
    for (const std::string& line : lines) {
        const int writer = std::atoi(line.c_str() + std::string("{\"writer\":").size());
        ASSERT_GE(writer, 0);
        ASSERT_LT(writer, kWriters);
        ASSERT_EQ(LineOf(writer, next[writer]), line) << "a line torn or interleaved";
        ++next[writer];
    }
    // Not there yet: empty, no error.
    EXPECT_TRUE(AllLines(Win32HistoryFile(dir.Root() + "\\none.jsonl"), lines, error));
    EXPECT_TRUE(lines.empty());
    // A folder in its place: an error with the reason alone, as the caller names the file.
    EXPECT_FALSE(AllLines(Win32HistoryFile(dir.Root()), lines, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find(dir.Root())) << error;
    // The system's reason ends where a sentence of ours goes on: no period of its own.
    EXPECT_FALSE(Win32HistoryFile(dir.Root()).Append("{}", error));
    ASSERT_FALSE(error.empty());
    EXPECT_NE('.', error.back()) << error;
}

// The window and the terminal both take their history from here: %KV73_HISTORY%
// when it is set, else the user's local application data.
TEST(Win32HistoryFile, DefaultPlaceFollowsTheEnvironment)
{
    const char* saved = std::getenv("KV73_HISTORY");
    const std::string keep = saved != nullptr ? saved : "";
    _putenv_s("KV73_HISTORY", "C:\\logs\\kv73.jsonl");
    EXPECT_EQ("C:\\logs\\kv73.jsonl", Win32HistoryFile::Default().Location());
    _putenv_s("KV73_HISTORY", "");  // unset
    const std::string place = Win32HistoryFile::Default().Location();
    const std::string tail = "\\Halvex Systems\\KV73 Update\\history.jsonl";
    ASSERT_GT(place.size(), tail.size());
    EXPECT_EQ(tail, place.substr(place.size() - tail.size()));
    if (saved != nullptr)
        _putenv_s("KV73_HISTORY", keep.c_str());
}

// A file that ends part-way through a line does not swallow the next record:
// that starts a line of its own.
TEST(Win32HistoryFile, ARecordAfterABrokenLastLineStartsALineOfItsOwn)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "{\"n\":1}\r\n"},
        {"{\"a\":1}\r\n", "{\"a\":1}\r\n{\"n\":1}\r\n"},
        {"{\"a\":1}\r\n{\"frag", "{\"a\":1}\r\n{\"frag\r\n{\"n\":1}\r\n"},
        {"{\"a\":1}\n", "{\"a\":1}\n{\"n\":1}\r\n"},  // a line end of another program's kind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.before)));
        ScratchDir dir;
        dir.Write("history.jsonl", c.before);
        std::string error;
        ASSERT_TRUE(Win32HistoryFile(dir.PathOf("history.jsonl")).Append("{\"n\":1}", error)) << error;
        EXPECT_EQ(c.after, dir.Read("history.jsonl"));
    }
}

// A pipe or a device in the history's place is refused at once, writing and
// reading: a pipe nobody reads would hold a run's end.
TEST(Win32HistoryFile, OnlyAFileOnADiskIsUsed)
{
    const std::string name = "\\\\.\\pipe\\kv73-history-test-" + std::to_string(GetCurrentProcessId());
    // Two ends waiting, one for the writing and one for the reading.
    HANDLE servers[2];
    for (HANDLE& server : servers) {
        server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                  PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, server);
    }
    for (const std::string& path : {name, std::string("NUL")}) {
        SCOPED_TRACE(path);
        std::string error;
        const std::string kind = path == name ? "it is a pipe, not a file on a disk"
                                              : "it is a device, not a file on a disk";
        EXPECT_FALSE(Win32HistoryFile(path).Append("{\"n\":1}", error));
        EXPECT_EQ(kind, error);
        std::vector<std::string> lines;
        EXPECT_FALSE(AllLines(Win32HistoryFile(path), lines, error));
        EXPECT_EQ(kind, error);
        EXPECT_TRUE(lines.empty());
    }
    for (HANDLE server : servers)
        CloseHandle(server);
}

// Another opener's lock on the whole history (a program that hangs while it
// writes), on a handle of its own, until Release.
class LockHolder {
public:
    LockHolder(const std::string& path, DWORD flags)
        : m_File(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        m_Locked = m_File != INVALID_HANDLE_VALUE &&
                   LockFileEx(m_File, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &m_Overlapped);
    }
    ~LockHolder() { Release(); }
    bool Locked() const { return m_Locked; }
    void Release()
    {
        if (m_File == INVALID_HANDLE_VALUE)
            return;
        if (m_Locked)
            UnlockFileEx(m_File, 0, MAXDWORD, MAXDWORD, &m_Overlapped);
        CloseHandle(m_File);
        m_File = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_File;
    OVERLAPPED m_Overlapped{};
    bool m_Locked = false;
};

// A lock another opener keeps is waited for about 2 s, not for as long as it is
// kept (a window's messages wait meanwhile): past that the line is not written,
// or the history not read, and the reason says so. Readers share; a holder that
// lets go in time is waited for.
TEST(Win32HistoryFile, ALockAnotherOpenerKeepsIsWaitedForTwoSecondsAtMost)
{
    enum class Op { Append, Read };
    struct Case {
        const char* what;
        DWORD flags;     // the other opener's lock
        Op op;
        int releaseMs;   // it lets go after this long; 0: not before we give up
        bool succeeds;
    };
    const Case cases[] = {
        {"append beside a writer", LOCKFILE_EXCLUSIVE_LOCK, Op::Append, 0, false},
        {"append beside a reader", 0, Op::Append, 0, false},
        {"read beside a writer", LOCKFILE_EXCLUSIVE_LOCK, Op::Read, 0, false},
        {"read beside a reader", 0, Op::Read, 0, true},
        {"append beside a writer that lets go in time", LOCKFILE_EXCLUSIVE_LOCK, Op::Append, 300, true},
        {"read beside a writer that lets go in time", LOCKFILE_EXCLUSIVE_LOCK, Op::Read, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Root() + "\\history.jsonl";
        Win32HistoryFile file(path);
        std::string error;
        ASSERT_TRUE(file.Append("{\"n\":1}", error)) << error;
        LockHolder other(path, c.flags);
        ASSERT_TRUE(other.Locked());
        std::thread letGo;
        if (c.releaseMs > 0)
            letGo = std::thread([&] {
                Sleep(DWORD(c.releaseMs));
                other.Release();
            });
        const ULONGLONG start = GetTickCount64();
        std::vector<std::string> lines;
        const bool done = c.op == Op::Append ? file.Append("{\"n\":2}", error) : AllLines(file, lines, error);
        const ULONGLONG tookMs = GetTickCount64() - start;
        if (letGo.joinable())
            letGo.join();
        other.Release();
        EXPECT_EQ(c.succeeds, done) << error;
        if (!c.succeeds) {
            EXPECT_EQ("another program has kept it locked for 2 s", error);
            EXPECT_GE(tookMs, 1900u);
            EXPECT_LT(tookMs, 4000u);
            EXPECT_TRUE(lines.empty());
        }
        if (c.releaseMs > 0) {
            EXPECT_GE(tookMs, ULONGLONG(c.releaseMs - 50));
        }
        std::vector<std::string> after;
        ASSERT_TRUE(AllLines(file, after, error)) << error;
        EXPECT_EQ(c.op == Op::Append && c.succeeds ? 2u : 1u, after.size());
        if (c.op == Op::Read && c.succeeds) {
            EXPECT_EQ(after, lines);
        }
    }
}

TEST(Win32Sha256, KnownDigests)
{
    Win32Sha256 sha;
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", sha.Hex(""));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha.Hex("abc"));
    EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", sha.Hex(std::string(1000000, 'a')));
    // Made piece by piece, as a firmware file is read: the same digests, pieces of
    // any size (none, one byte, an odd size across the 64-byte blocks).
    const std::unique_ptr<ISha256Digest> abc = sha.Begin();
    abc->Add("", 0);
    abc->Add("a", 1);
    abc->Add("bc", 2);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", abc->Hex());
    const std::string million(1000000, 'a');
    for (const size_t piece : {size_t(63), size_t(256), size_t(65537)}) {
        SCOPED_TRACE(piece);
        const std::unique_ptr<ISha256Digest> digest = sha.Begin();
        for (size_t at = 0; at < million.size(); at += piece)
            digest->Add(million.data() + at, std::min(piece, million.size() - at));
        EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", digest->Hex());
    }
}

}  // namespace
