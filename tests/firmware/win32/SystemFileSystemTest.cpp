/*
 * Checks how SystemFileSystem shares, refuses and removes files on Windows, setting its opens
 * against raw CreateFileA handles that play another program. A test typically writes a small file
 * in a fresh ScratchDir, holds it open one way, tries a second open or a removal, and then reads
 * the content back to show that a refusal left it whole. Holders must be released before that
 * read, since an exclusive one would block it as well.
 */
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/firmware/FirmwareTestSupport.h"

namespace {

constexpr FileOpen kAllModes[] = {FileOpen::ReadShared, FileOpen::CreateReadWriteExclusive,
                                  FileOpen::ReadWriteExistingExclusive};

// Another opener: by default one that allows no sharing either.
class ExclusiveHandle {
public:
    // With share 0 the open fails if anybody already has the file open for reading or writing, and
    // it blocks such opens while the handle lives. OPEN_EXISTING neither creates nor empties, so a
    // probe leaves the content as it was.
    explicit ExclusiveHandle(const std::string& path, DWORD share = 0, DWORD access = GENERIC_READ)
        : m_Handle(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~ExclusiveHandle()
    {
        if (m_Handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_Handle);
    }
    bool Open() const { return m_Handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_Handle;
};

}  // namespace

TEST(Win32FileSystem, FileHeldByAnotherOpenerCannotBeOpenedNorEmptied)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    {
        ExclusiveHandle other(dir.PathOf("fw.bin"));
        ASSERT_TRUE(other.Open());
        for (const FileOpen mode : kAllModes)
            EXPECT_FALSE(files.Open(dir.PathOf("fw.bin"), mode)) << int(mode);
        EXPECT_FALSE(files.Remove(dir.PathOf("fw.bin")));  // a quiet delete leaves it in place
    }
    // The inner scope has closed the exclusive handle; while it lived this read would have been
    // refused too.
    EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    EXPECT_TRUE(files.Open(dir.PathOf("fw.bin"), FileOpen::ReadShared));
}

TEST(Win32FileSystem, OurReadSharesWithNoWriter)
{
    ScratchDir dir;
    dir.Write("fw.bin", "firmware");
    SystemFileSystem files;
    auto ours = files.Open(dir.PathOf("fw.bin"), FileOpen::ReadShared);
    ASSERT_TRUE(ours);
    // This probe offers full sharing and is still refused, because the access a new open asks for
    // must be allowed by the handles already there, and ours allows no writing.
    EXPECT_FALSE(ExclusiveHandle(dir.PathOf("fw.bin"), FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE).Open());
    EXPECT_FALSE(ExclusiveHandle(dir.PathOf("fw.bin")).Open());  // one that would share with nobody
    // The probes above were temporaries, gone at the end of their statements, so our own handle is
    // the last thing in the way.
    ours.reset();
    EXPECT_TRUE(ExclusiveHandle(dir.PathOf("fw.bin")).Open());
}

// Readers share a file, with each other and with other programs' readers; a
// writer shares it with nobody, before or after, also one that lets readers in.
// A refused open empties nothing.
TEST(Win32FileSystem, ReadersShareAFileAndAWriterHasItAlone)
{
    enum class Other { OurReader, OurWriter, OurCreator, TheirReader, TheirWriter };
    struct Case {
        const char* what;
        Other first;
        FileOpen second;
        bool opens;
    };
    const Case cases[] = {
        {"two readers", Other::OurReader, FileOpen::ReadShared, true},
        {"another program reading", Other::TheirReader, FileOpen::ReadShared, true},
        {"another program writing", Other::TheirWriter, FileOpen::ReadShared, false},
        {"a file being written", Other::OurWriter, FileOpen::ReadShared, false},
        {"a file being made", Other::OurCreator, FileOpen::ReadShared, false},
        {"writing a file being read", Other::OurReader, FileOpen::ReadWriteExistingExclusive, false},
        {"emptying a file being read", Other::OurReader, FileOpen::CreateReadWriteExclusive, false},
        {"emptying a file another program reads", Other::TheirReader, FileOpen::CreateReadWriteExclusive, false},
        {"two writers", Other::OurWriter, FileOpen::ReadWriteExistingExclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.Write("fw.bin", "firmware");
        const std::string path = dir.PathOf("fw.bin");
        SystemFileSystem files;
        std::unique_ptr<IFile> ours;
        // Built in place by emplace, and only for the cases that need it. A copied ExclusiveHandle
        // would close the same handle twice.
        std::optional<ExclusiveHandle> theirs;
        switch (c.first) {
        case Other::OurReader:
            ours = files.Open(path, FileOpen::ReadShared);
            break;
        case Other::OurWriter:
            ours = files.Open(path, FileOpen::ReadWriteExistingExclusive);
            break;
        case Other::OurCreator:
            ours = files.Open(path, FileOpen::CreateReadWriteExclusive);
            // This mode starts from an empty file, so the 8 bytes are written again for the
            // closing check to find the same content as in the other cases.
            ASSERT_TRUE(ours && ours->Write("firmware", 8));
            break;
        case Other::TheirReader:
            // Their side allows everything here, so a refused second open comes from what our mode
            // asks or allows.
            theirs.emplace(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
            break;
        case Other::TheirWriter:
            theirs.emplace(path, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE);
            break;
        }
        // Without a live first holder, the cases that expect success would pass without testing
        // any sharing.
        ASSERT_TRUE(ours || (theirs && theirs->Open()));
        auto second = files.Open(path, c.second);
        EXPECT_EQ(bool(second), c.opens);
        if (second && c.second == FileOpen::ReadShared) {
            char bytes[16] = {};
            // The buffer is larger than the file, so the count shows that exactly its 8 bytes came
            // back.
            EXPECT_EQ(second->Read(bytes, sizeof bytes), 8);
            EXPECT_EQ(std::string(bytes, 8), "firmware");
        }
        second.reset();
        ours.reset();
        theirs.reset();
        EXPECT_EQ(dir.Read("fw.bin"), "firmware");
    }
}

TEST(Win32FileSystem, DirectoriesAndMissingFilesDoNotOpen)
{
    ScratchDir dir;
    SystemFileSystem files;
    EXPECT_FALSE(files.Open(dir.Dir(), FileOpen::ReadShared));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadShared));
    EXPECT_FALSE(files.Open(dir.PathOf("missing"), FileOpen::ReadWriteExistingExclusive));
    EXPECT_TRUE(files.Exists(dir.Dir()));
    EXPECT_FALSE(files.Exists(dir.PathOf("missing")));
}

TEST(Win32FileSystem, ReadOnlyImageIsNotRemoved)
{
    ScratchDir dir;
    dir.Write("Hex.tmp", "old pages");
    // Here the attribute stands in the way, not an open handle: Windows does not delete a file
    // marked read-only.
    ASSERT_TRUE(SetFileAttributesA(dir.PathOf("Hex.tmp").c_str(), FILE_ATTRIBUTE_READONLY));
    SystemFileSystem files;
    EXPECT_FALSE(files.Remove(dir.PathOf("Hex.tmp")));
    EXPECT_TRUE(files.Exists(dir.PathOf("Hex.tmp")));
    EXPECT_EQ(dir.Read("Hex.tmp"), "old pages");
    SetFileAttributesA(dir.PathOf("Hex.tmp").c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can go
}
