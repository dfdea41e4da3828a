#pragma once
#include <cstddef>
#include <string>

// Lines typed on standard input. Shared with whoever reads them: a reader
// blocked on it (the Enter reader) may outlive the console and the session.
class ILineSource {
public:
    virtual ~ILineSource() = default;
    // Blocks for the next line typed; false at the end of input.
    virtual bool ReadLine(std::string& line) = 0;
};

// Lines from what a platform reads of standard input, chunk by chunk: a line
// ends at LF, a CR right before it goes with it.
class ChunkedLineSource : public ILineSource {
public:
    bool ReadLine(std::string& line) final;

protected:
    // Blocks for the next bytes; the count read, 0 at the end of input or on an error.
    virtual size_t ReadChunk(char* buffer, size_t size) = 0;

private:
    std::string m_Pending;  // read past the last line's end
};
