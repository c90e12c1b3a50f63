// What a grptool command gives back: the process exit code.
#pragma once

namespace grptool {

// 0 done (the archive sound), 1 an archive or file error, 2 a usage error,
// 3 the command went through the archive and found damaged entries.
// `diff` answers as diff(1) and cmp(1) do: 0 the same, 1 different, 2
// trouble (a usage error, an archive that cannot be read, a failed write).
enum class ExitCode : int {
    Done = 0,
    Failed = 1,
    Usage = 2,
    Damaged = 3,
    Same = 0,
    Differ = 1,
    Trouble = 2,
};

}  // namespace grptool
