// What a grptool command gives back: the process exit code.
#pragma once

namespace grptool {

// 0 done (the archive sound), 1 an archive or file error, 2 a usage error,
// 3 the command went through the archive and found damaged entries.
enum class ExitCode : int { Done = 0, Failed = 1, Usage = 2, Damaged = 3 };

}  // namespace grptool
