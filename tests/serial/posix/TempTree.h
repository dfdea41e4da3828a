/*
 * Builds directories, files and symbolic links for a test under one unique root in /tmp. File and
 * Link create missing parents through Dir, so nested entries need no preparation.
 */
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

// A scratch directory removed with everything in it at the end of the test.
class TempTree {
public:
    TempTree()
    {
        // A writable array, because mkdtemp replaces the X's in place.
        char dir[] = "/tmp/kv73-tree-XXXXXX";
        if (mkdtemp(dir))
            m_Root = dir;
    }
    ~TempTree()
    {
        if (!m_Root.empty())
            std::system(("rm -rf '" + m_Root + "'").c_str());
    }
    // A copy's destructor would remove the tree while the other object still used it.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& Root() const { return m_Root; }
    std::string Path(const std::string& relative) const { return m_Root + "/" + relative; }

    void Dir(const std::string& relative) const
    {
        std::string path = m_Root;
        size_t start = 0;
        // For "a/b" this makes "a", then "a/b"; mkdir's failure on a level that already exists is
        // ignored.
        while (start <= relative.size()) {
            const size_t slash = relative.find('/', start);
            path = m_Root + "/" + relative.substr(0, slash);
            mkdir(path.c_str(), 0700);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
    void File(const std::string& relative, const std::string& text = "") const
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            Dir(relative.substr(0, slash));
        std::ofstream(Path(relative)) << text;
    }
    // The target is stored as given, not placed under the root, and need not exist.
    void Link(const std::string& relative, const std::string& target) const
    {
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            Dir(relative.substr(0, slash));
        (void)symlink(target.c_str(), Path(relative).c_str());
    }
    // Unlinking a link leaves its target alone.
    void Remove(const std::string& relative) const { unlink(Path(relative).c_str()); }

private:
    std::string m_Root;
};
