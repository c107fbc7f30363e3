#pragma once
// The few services the process needs from its operating system.  Each has a
// POSIX and a Windows implementation (platform_posix.cpp, platform_win32.cpp);
// nothing else in the program branches on the platform.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

// Makes the standard streams safe to write before anything writes: on Windows
// (a GUI-subsystem program) attaches to the parent's console when there is
// one; a stream with nowhere to go is pointed at the null device, so writing a
// message never fails for want of a console.  Call first thing in main.
void prepare_console_streams();

// The program's arguments as UTF-8 texts, without the program's name.  On
// Windows they come from the system's wide command line and argc/argv are
// not used.
std::vector<std::string> program_arguments(int argc, char** argv);

// The directory that holds the running executable, or the current directory
// when the system cannot say.  Worked out afresh at each call.
std::filesystem::path executable_dir();

// The line break of the platform's text files.
std::string_view text_file_newline();

// Replaces the file at `target` with `bytes` in one step: writes a new file
// beside it (target + ".tmp"), flushes it to disk, then moves it over the old
// one.  Returns true iff the new content is in place; on failure the old file
// is untouched and the temporary file removed.
bool replace_file(const std::filesystem::path& target, std::string_view bytes);

// Turns a console interrupt (Ctrl+C, SIGINT, SIGTERM, closing the console)
// into a call of `on_interrupt` on a thread of its own.
//
// On POSIX the signals must be blocked in every thread for this to work, so
// block_interrupt_signals() runs on the main thread before any other thread
// starts; threads started later inherit the mask.  unblock_interrupt_signals()
// restores the default reaction (termination) for a mode that does not watch.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> on_interrupt);
  ~InterruptWatch();  // stops watching; joins its thread
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

void block_interrupt_signals();
void unblock_interrupt_signals();

}  // namespace ostrel::app
