#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Everything in the file at `path`, byte for byte; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A private folder of its own in the system's temporary directory, removed with
// everything in it at the end. Names inside it are relative and may hold '/'.
class ScratchDir {
public:
    ScratchDir()
    {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            m_Path = base / ("kv73-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(m_Path))
                break;
        }
        std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        m_Root = m_Path.string();
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The folder itself, without a separator at its end.
    const std::string& Root() const { return m_Root; }
    // With the platform's separator at its end, as the dialog keeps its directories.
    std::string Dir() const { return Root() + char(std::filesystem::path::preferred_separator); }
    std::string PathOf(const std::string& name) const { return Dir() + name; }

    // Creates the folder `name` and the folders above it, each private too.
    void MakeDir(const std::string& name) const { MakeDirs(PathOf(name)); }
    // Writes `bytes` to the file `name`, creating the folders above it.
    void Write(const std::string& name, const std::string& bytes = "") const
    {
        MakeParent(name);
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string Read(const std::string& name) const { return ReadWholeFile(PathOf(name)); }
    // A symbolic link `name` to `target`, creating the folders above it.
    void Link(const std::string& name, const std::string& target) const
    {
        MakeParent(name);
        std::filesystem::create_symlink(target, PathOf(name));
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }
    // Removes a file, a link or an empty folder; nothing when there is none.
    void Remove(const std::string& name) const { std::filesystem::remove(PathOf(name)); }

private:
    void MakeParent(const std::string& name) const { MakeDirs(std::filesystem::path(PathOf(name)).parent_path()); }
    void MakeDirs(const std::filesystem::path& dir) const
    {
        if (dir.empty() || std::filesystem::is_directory(dir))
            return;
        MakeDirs(dir.parent_path());
        std::filesystem::create_directory(dir);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }

    std::filesystem::path m_Path;
    std::string m_Root;
};
