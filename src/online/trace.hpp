#pragma once
// Where an error was thrown. By the time an error is caught its stack is gone, so every throw in
// the process notes its call stack (a few dozen return addresses, per thread) and the error's
// type; an error caught on the same thread then gets those frames, read with file, line and
// function from the program's debug information where it has some.

#include <exception>
#include <string>
#include <vector>

namespace vantrel {

struct StackFrame {
  std::string file;      // source file as recorded, "?" when unknown
  int line = 0;          // 0 when unknown
  std::string function;  // demangled, "?" when unknown
};

// The frames of the throw that made `error`, innermost first; empty when the last throw on this
// thread was of another type (the error came from elsewhere) or nothing was recorded. Always
// empty in the Windows build, which records no frames: its traces hold the type and message.
std::vector<StackFrame> error_frames(std::exception_ptr error);
// The error's type name, demangled ("bilinmeyen hata" for nothing).
std::string error_type(std::exception_ptr error);
// what() of a std::exception, else "".
std::string error_message(std::exception_ptr error);
// The complete report: the frames outermost first, one per line with file, line and function,
// then "<type>: <message>".
std::string error_trace(std::exception_ptr error);
std::string format_trace(const std::vector<StackFrame>& innermost_first, const std::string& type,
                         const std::string& message);

}  // namespace vantrel
