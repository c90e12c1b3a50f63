// What the program needs from the operating system: its path separators, its
// own path, the Open dialog (or the prompt that stands in for it), large
// seeks and whether a stream is a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace grp::platform {

// A character that separates folders in a path ('/' here; '\', '/' and ':'
// on Windows).
[[nodiscard]] bool isPathSeparator(char c);

// An entry's name made the name of a file inside the output folder: every
// byte that cannot stand in a file name, a path separator above all, becomes
// '_' ('/' here; on Windows also '\', ':', the control bytes and < > " | ? *),
// and on Windows the name of a device (NUL, CON, COM1, ...), which would
// open that device instead of a file, gets a '_' behind it.
[[nodiscard]] std::string fileNameOf(std::string name);

// The folder that holds the program, with its trailing separator, or empty
// when the program's path names none. On Windows the separators are '\' and
// ':' (a '/' is not one); elsewhere '/'.
[[nodiscard]] std::string outputDirOf(const std::string& programPath);

// The running program's own path: the real path of the executable where the
// system tells it, else argv[0].
[[nodiscard]] std::string programPath(const char* argv0);

// The folder grp2bmp writes into, as outputDirOf gives it: on Windows the
// folder that holds the program. Elsewhere the same when the program was
// started by a path (argv[0] holds a '/': ./grp2bmp, /opt/x/grp2bmp), the
// drop-in use; started by its name alone, as a shell starts a command it
// finds through PATH, the current folder (empty), as an installed command
// writes.
[[nodiscard]] std::string outputDirFor(const char* argv0);

#ifndef _WIN32
// Whether `folder` (as outputDirOf gives it) is the current folder; false
// when that cannot be told.
[[nodiscard]] bool isCurrentFolder(const std::string& folder);
#endif

// Refused: what was typed is no path (a NUL in it, a file URI of another
// host); `path` then says why.
enum class ChooseStatus : std::uint8_t { Chosen, Cancelled, TooLong, Refused };
struct ChosenPath {
    ChooseStatus status;
    std::string path;  // Chosen: the path; Refused: why it is none
};

// Asks the user for the archive: the Open dialog on Windows, a prompt on
// standard input elsewhere.
[[nodiscard]] ChosenPath chooseArchive();

// The prompt's rule: one line from `in`, without the spaces around it and
// then without one pair of quotes ('...' or "...") around the rest, taken as
// it is; a line without quotes is read as a shell's completion writes a path,
// each backslash standing for the character after it (my\ disc). A leading
// "~/", or a lone "~", stands for the home folder ($HOME). A file URI
// (file:///PATH, file://localhost/PATH, file:/PATH) is its path, each %XX
// the byte it stands for; one of another host is refused. A path holding a
// NUL is refused. End of input or a line with nothing else is a cancel; a
// path longer than 255 bytes is refused, and of a longer line no more than
// kMaxChosenLine bytes and one more are read (and the spaces around them,
// which are not kept). The prompt text goes to `prompt` when it is given.
[[nodiscard]] ChosenPath readChosenPath(std::istream& in, std::ostream* prompt);
// The same with the home folder given: nullptr or empty when none is known
// ("~" is then kept as it is).
[[nodiscard]] ChosenPath readChosenPath(std::istream& in, std::ostream* prompt, const char* home);

// Seeks to an absolute offset of up to 4 GiB.
[[nodiscard]] bool seekTo(std::FILE* file, std::uint64_t offset);

[[nodiscard]] bool isTerminal(std::FILE* stream);

#ifdef _WIN32
// While it lives, what the program writes to std::cout and std::cerr, UTF-8
// text, reaches a console as the same characters (written as UTF-16),
// whatever code page the console has; to a file or a pipe the bytes go as
// they are. Its end writes what is left and hands the streams back.
class ConsoleText {
  public:
    ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;
    ~ConsoleText();

  private:
    class Buffer;
    struct Stream;
    std::unique_ptr<Stream> out, err;
};
#endif

// The processor cores this process may run on (as nproc counts them: a
// process held to some cores counts those), at least 1.
[[nodiscard]] unsigned usableCores();

}  // namespace grp::platform
