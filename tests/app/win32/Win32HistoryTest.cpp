#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Win32History.h"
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
    ASSERT_TRUE(Win32HistoryFile(path).ReadLines(lines, error)) << error;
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
    EXPECT_TRUE(Win32HistoryFile(dir.Root() + "\\none.jsonl").ReadLines(lines, error));
    EXPECT_TRUE(lines.empty());
    // A folder in its place: an error with the reason alone, as the caller names the file.
    EXPECT_FALSE(Win32HistoryFile(dir.Root()).ReadLines(lines, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(std::string::npos, error.find(dir.Root())) << error;
    // The system's reason ends where a sentence of ours goes on: no period of its own.
    EXPECT_FALSE(Win32HistoryFile(dir.Root()).Append("{}", error));
    ASSERT_FALSE(error.empty());
    EXPECT_NE('.', error.back()) << error;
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
