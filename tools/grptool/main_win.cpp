// grptool.exe starts here: its arguments from the wide command line, as
// UTF-8 like every name and path inside the program, and the messages to a
// console as the characters they are (platform::ConsoleText); then the
// command line of main.cpp, whose main is compiled as grptoolMain.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide_text.h"

int grptoolMain(int argc, char** argv);

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) arguments.push_back(grp::platform::narrow(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    const grp::platform::ConsoleText consoleText;
    return grptoolMain(argc, pointers.data());
}
