#pragma once
#include <memory>
#include <string>

#include "ui/terminal/LineSource.h"

// The program's console.
class IConsole {
public:
    virtual ~IConsole() = default;
    virtual void Out(const std::string& text) = 0;  // written and flushed at once
    virtual void Err(const std::string& text) = 0;
    // Why a write to standard output failed (the first failure's reason, for a
    // person); empty while every write has gone through. A failed write is not
    // retried and stops nothing: the program only ends with a failure for it.
    virtual std::string OutFailure() { return std::string(); }
    virtual bool OutIsTerminal() = 0;   // live progress lines only then
    virtual bool InIsTerminal() = 0;    // Enter starts the next Base only then
    virtual int Columns() = 0;          // width of the terminal, 80 when unknown
    // Standard input's lines, for a reader of its own.
    virtual std::shared_ptr<ILineSource> Input() = 0;
    // Turns the echo of what is typed on standard input (a terminal) off or back
    // on; true when it was turned off. The console gives the terminal's own
    // setting back however the program ends.
    virtual bool SetInputEcho(bool on) = 0;
};
