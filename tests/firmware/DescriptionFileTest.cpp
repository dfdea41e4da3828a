/*
 * Checks how the two-line description text beside the program is parsed, first on file doubles and
 * then through the update dialog. Most parsing cases go through Lines, which hands the text out in
 * reads of any size and again one byte at a time, so the result can't depend on where a read
 * stops. The replaced operator new and the two counters measure what reading a huge line
 * allocates. The dialog cases put a real file into the scratch program directory, call
 * ReadDescriptionFile and compare the returned path, the version and name fields and the message
 * boxes.
 */
#include "firmware/DescriptionFile.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/doubles/MemoryFile.h"
#include "tests/firmware/FirmwareTestSupport.h"

using firmware_test::DialogTest;
using namespace std::string_literals;

namespace {
// Bytes allocated with new while counting is on, to show what a read keeps.
std::atomic<bool> g_countAllocations{false};
// A running sum of the requested sizes. The deletes subtract nothing, so it is an upper bound for
// what was held at any one time while counting.
std::atomic<size_t> g_allocated{0};
// The reader over `text`, handed out in reads of at most `maxRead` bytes (0: any).
DescriptionLines Lines(const std::string& text, uint32_t maxRead = 0)
{
    MemoryFile file(text, maxRead);
    return ReadDescriptionLines(file);
}
}  // namespace

// Replaces the global allocator for the whole test program, so the reader's string buffers are
// counted too. It has to stand outside the unnamed namespace, because a replacement must be a
// global function.
void* operator new(std::size_t size)
{
    if (g_countAllocations)
        g_allocated += size;
    // malloc(0) may return null, which would look like exhausted memory here, while new must give
    // a valid pointer even for size 0.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// GCC pairs the caller's new with the free() inlined from here and calls
// them mismatched; here they are the same allocator.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Both forms are replaced together with new: memory from malloc has to go back to free, whichever
// form a delete ends up calling.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A CR is dropped only when an LF directly follows it: "V\r\r\n" gives "V\r", and a CR that ends
// the file stays. Blanks belong to the line, and a line that is absent reads as an empty string.
TEST(DescriptionText, ReadsTwoLinesAsTextModeDoes)
{
    struct Case {
        const char* what;
        std::string text;
        const char* version;
        const char* file;
    };
    const Case cases[] = {
        {"LF", "V 2.1.0.68\nBase.hex\n", "V 2.1.0.68", "Base.hex"},
        {"CR LF", "V 2.1.0.68\r\nBase.hex\r\n", "V 2.1.0.68", "Base.hex"},
        {"no LF at the end", "V 2.1\nBase.hex", "V 2.1", "Base.hex"},
        {"blanks stay", "  V 2.1  \n Base.hex\t \r\n", "  V 2.1  ", " Base.hex\t "},
        {"third and fourth line ignored", "V\nBase.hex\nOther.hex\nmore\n", "V", "Base.hex"},
        {"empty second line", "V\n\nOther.hex\n", "V", ""},
        {"empty second line, CR LF", "V\r\n\r\n", "V", ""},
        {"one line", "V 2.1\n", "V 2.1", ""},
        {"one line without LF", "V 2.1", "V 2.1", ""},
        {"empty file", "", "", ""},
        {"empty first line", "\nBase.hex\n", "", "Base.hex"},
        {"lone CR stays", "V\r2\nBa\rse.hex\r", "V\r2", "Ba\rse.hex\r"},
        {"CR CR LF keeps one CR", "V\r\r\nBase.hex\n", "V\r", "Base.hex"},
        {"subfolder taken as is", "V\nsub\\Base.hex\n", "V", "sub\\Base.hex"},
        {"bytes above 127", "V \xe4\xf6\nF\xfc.hex\n", "V \xe4\xf6", "F\xfc.hex"},
    };
    for (const Case& c : cases) {
        // With reads of one byte, CR and LF arrive separately, so the reader must remember a CR
        // until it has seen the next byte.
        for (const uint32_t maxRead : {0u, 1u}) {
            const DescriptionLines lines = Lines(c.text, maxRead);
            EXPECT_EQ(lines.version, c.version) << c.what << ", reads of " << maxRead;
            EXPECT_EQ(lines.file, c.file) << c.what << ", reads of " << maxRead;
        }
    }
}

TEST(DescriptionText, LongLinesAreCutAndNulEndsALine)
{
    const size_t kept = kDescriptionLineKept;
    struct Case {
        const char* what;
        std::string text;
        std::string version;
        std::string file;
    };
    // 4095 letters and the CR fill 4096 bytes, so a read of that size stops just before the LF.
    // Where the CR is the last kept byte, at index kept - 1, an 'x' follows it, so it is text and
    // stays. The s suffix keeps the embedded NULs; a plain literal would be cut at the first one
    // when it becomes a string.
    const Case cases[] = {
        {"long line 1, then line 2", std::string(100000, 'v') + "\r\nBase.hex\r\n", std::string(kept, 'v'), "Base.hex"},
        {"long line 2", "V\n" + std::string(70000, 'n') + "\nOther.hex\n", "V", std::string(kept, 'n')},
        {"long last line without LF", "V\n" + std::string(kept + 1, 'n'), "V", std::string(kept, 'n')},
        {"line of exactly the kept length", std::string(kept, 'a') + "\r\nB\n", std::string(kept, 'a'), "B"},
        {"CR LF split over two reads", std::string(4095, 'a') + "\r\nB", std::string(4095, 'a'), "B"},
        {"lone CR as the last kept byte", std::string(kept - 1, 'a') + "\rxyz\nB", std::string(kept - 1, 'a') + "\r",
         "B"},
        {"NUL in line 2", "V\nBase.hex\0../Other.hex\nmore\n"s, "V", "Base.hex"},
        {"NUL in line 1", "V 1\0hidden\r\nBase.hex\r\n"s, "V 1", "Base.hex"},
        {"NUL starts line 2", "V\n\0Base.hex\n"s, "V", ""},
        {"NUL in a long line 1", "V"s + '\0' + std::string(9000, 'v') + "\nBase.hex", "V", "Base.hex"},
        {"NUL before CR LF", "V\nBase.hex\0\r\n"s, "V", "Base.hex"},
    };
    for (const Case& c : cases) {
        for (const uint32_t maxRead : {0u, 1u}) {
            const DescriptionLines lines = Lines(c.text, maxRead);
            EXPECT_EQ(lines.version, c.version) << c.what << ", reads of " << maxRead;
            EXPECT_EQ(lines.file, c.file) << c.what << ", reads of " << maxRead;
        }
    }
}

// A file that streams `filler` bytes of one character, then `tail`, without
// ever holding them; it counts what was handed out.
class StreamingFile : public IFile {
public:
    StreamingFile(uint64_t filler, std::string tail) : m_Filler(filler), m_Tail(std::move(tail)) {}
    // Doubles as the read position, running over filler and tail as one sequence.
    uint64_t delivered = 0;

    int64_t GetLength() override { return int64_t(m_Filler + m_Tail.size()); }
    bool Seek(int64_t) override { return false; }
    int32_t Read(void* buffer, uint32_t count) override
    {
        char* out = static_cast<char*>(buffer);
        uint32_t n = 0;
        // The tail begins at offset m_Filler: with 94371840 bytes of filler, the byte at that
        // offset is m_Tail[0]. Once everything is delivered the loop doesn't run and Read returns
        // 0, the end of the file.
        for (; n < count && delivered < m_Filler + m_Tail.size(); ++n, ++delivered)
            out[n] = delivered < m_Filler ? 'x' : m_Tail[size_t(delivered - m_Filler)];
        return int32_t(n);
    }
    bool Write(const void*, uint32_t) override { return false; }
    bool GetModificationTime(LocalTime&) override { return false; }
    bool Remove() override { return false; }  // read-only

private:
    uint64_t m_Filler;
    std::string m_Tail;
};

TEST(DescriptionText, A90MegabyteLineIsReadPastInBoundedMemory)
{
    const uint64_t size = 90ull << 20;
    struct Case {
        const char* what;
        std::string tail;
        const char* file;
    };
    const Case cases[] = {
        {"no line end at all", "", ""},
        {"line 2 after it", "\r\nBase.hex\r\nignored\n", "Base.hex"},
    };
    for (const Case& c : cases) {
        StreamingFile file(size, c.tail);
        // Counting starts when the file object and its tail already exist and stops before the
        // expectations, whose strings would be counted as well.
        g_allocated = 0;
        g_countAllocations = true;
        const DescriptionLines lines = ReadDescriptionLines(file);
        g_countAllocations = false;
        EXPECT_EQ(lines.version, std::string(kDescriptionLineKept, 'x')) << c.what;
        EXPECT_EQ(lines.file, c.file) << c.what;
        // Handing out everything shows that the reader went on past the kept part of the long line
        // instead of stopping at the cut.
        EXPECT_EQ(file.delivered, size + c.tail.size()) << c.what;
        EXPECT_LT(g_allocated.load(), 64u * 1024) << c.what;
    }
}

class DescriptionFile : public DialogTest {};

TEST_F(DescriptionFile, ReadsVersionAndFileNameBesideTheProgram)
{
    program.Write("Tarnel_KV73_Base.txt", "KV7.3 Base 4.02  \r\nBase.hex\r\nignored\r\n");
    // The returned path joins directory and name, while m_FirmwareFile holds the name alone. The
    // two blanks before the CR stay in the version.
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir() + "Base.hex");
    EXPECT_EQ(dlg.m_FirmwareVersion, "KV7.3 Base 4.02  ");
    EXPECT_EQ(dlg.m_FirmwareFile, "Base.hex");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DescriptionFile, LongLinesAreCutToWhatIsKept)
{
    const std::string version(10000, 'x');
    program.Write("Tarnel_KV73_Base.txt", version + "\n" + std::string(9000, 'f') + "\n" + std::string(50000, 'z'));
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir() + std::string(kDescriptionLineKept, 'f'));
    EXPECT_EQ(dlg.m_FirmwareVersion, version.substr(0, kDescriptionLineKept));
    EXPECT_EQ(dlg.m_FirmwareFile, std::string(kDescriptionLineKept, 'f'));
}

TEST_F(DescriptionFile, NameAfterANulIsNeitherShownNorOpened)
{
    program.Write("Tarnel_KV73_Base.txt", "V 1\r\nBase.hex\0Other.hex\r\n"s);
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir() + "Base.hex");
    EXPECT_EQ(dlg.m_FirmwareFile, "Base.hex");
    EXPECT_EQ(dlg.m_FirmwareFile.find('\0'), std::string::npos);
}

TEST_F(DescriptionFile, OneLineGivesTheProgramDirectoryAlone)
{
    program.Write("Tarnel_KV73_Base.txt", "V 1\n");
    // An empty name still gives the directory with its separator, which tells this case from a
    // missing file, where the result is empty.
    EXPECT_EQ(dlg.ReadDescriptionFile(), program.Dir());
    EXPECT_EQ(dlg.m_FirmwareVersion, "V 1");
    EXPECT_EQ(dlg.m_FirmwareFile, "");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(DescriptionFile, MissingFileWarnsWithThePathTried)
{
    // No file was written, and the fixture is built anew for each test with its own folder, so
    // none can be left from another test.
    EXPECT_EQ(dlg.ReadDescriptionFile(), "");
    EXPECT_EQ(dlg.m_FirmwareVersion, "");
    EXPECT_EQ(dlg.m_FirmwareFile, "");
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Unable to open the firmware description file:     \n     " + program.Dir() +
                                      "Tarnel_KV73_Base.txt     \n\nFirmware update wil be disabled.");
    EXPECT_EQ(host.boxes[0].caption, "Tarnel KV7.3 Base Update");
    EXPECT_TRUE(host.boxes[0].ownCaption);
    EXPECT_EQ(host.boxes[0].type, kMbIconWarning | kMbOk);
}

// Another program reading the package at the same time is no obstacle; one
// writing it is, and the half-written file is not taken for the package.
TEST_F(DescriptionFile, FileOpenedByAnotherOpenerIsReadOnlyBesideAReader)
{
    struct Case {
        const char* what;
        FileOpen other;
        bool read;
    };
    const Case cases[] = {
        {"another reader", FileOpen::ReadShared, true},
        {"a writer", FileOpen::ReadWriteExistingExclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One dialog and one host serve both cases. Without the clearing, the box count and the
        // name could come from the case before.
        host.boxes.clear();
        dlg.m_FirmwareFile.clear();
        program.Write("Tarnel_KV73_Base.txt", "V 1\nBase.hex\n");
        // Opened through `system` directly, beneath the fault injector that the dialog uses. The
        // holder is released at the end of each pass, before the next one writes the file again.
        auto holder = system.Open(program.PathOf("Tarnel_KV73_Base.txt"), c.other);
        ASSERT_TRUE(holder);
        EXPECT_EQ(dlg.ReadDescriptionFile(), c.read ? program.PathOf("Base.hex") : "");
        EXPECT_EQ(dlg.m_FirmwareFile, c.read ? "Base.hex" : "");
        if (c.read) {
            EXPECT_TRUE(host.boxes.empty());
        } else {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].text, DescriptionFileWarning(program.PathOf("Tarnel_KV73_Base.txt")));
        }
    }
}

TEST_F(DescriptionFile, EmptyProgramDirectoryLooksInTheCurrentDirectory)
{
    dlg.m_ProgramDir.clear();
    // The current directory belongs to the whole process, so it is put back before the
    // expectations and before the scratch folder is removed; Windows doesn't remove a folder that
    // is a current directory.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(program.Dir());
    program.Write("Tarnel_KV73_Base.txt", "V 3\nfw.bin\n");
    const std::string path = dlg.ReadDescriptionFile();
    std::filesystem::current_path(previous);
    // With no directory in front, the result is the bare name, which is relative to the current
    // directory.
    EXPECT_EQ(path, "fw.bin");
    EXPECT_EQ(dlg.m_FirmwareVersion, "V 3");
}
