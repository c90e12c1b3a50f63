// Helpers for the grptool tests and the measurements of its encoders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "grptool/archive/archive_writer.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"
#include "support/archive_builder.h"

namespace grptest {

// Colours the extractor gives back unchanged: each component a multiple of 8.
[[nodiscard]] grptool::Rgb exactColour(std::uint32_t seed);

// A paletted picture of `colours` exact colours: runs of one index with some
// noise, so that LZ finds matches; the same pixels for the same size.
[[nodiscard]] grptool::Picture palettedPicture(std::uint32_t w, std::uint32_t h,
                                               std::uint32_t colours);

// Packs one picture into a record and extracts it again through
// GraphExtractor::extractImage, starting from a black canvas. Nothing when
// the record is refused.
[[nodiscard]] std::optional<grptool::Picture> packAndExtract(const grptool::Picture& picture,
                                                             const grptool::PackOptions& options);

// Peak signal-to-noise ratio over the red, green and blue of every pixel, in
// dB; both pictures have the same size.
[[nodiscard]] double psnr(const grptool::Picture& a, const grptool::Picture& b);

// The largest centred part of `picture` that a 24-bit image of the canvas
// holds, both sides a multiple of 16.
[[nodiscard]] grptool::Picture cropToCanvas(const grptool::Picture& picture);

// The photographs that the fetch script unpacks (24-bit, cropped to fit the
// canvas), by file name; empty when they have not been fetched.
[[nodiscard]] std::vector<std::pair<std::string, grptool::Picture>> testPhotographs();

struct CliResult {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs `program` with `args` (already quoted for the shell) in `cwd`, with no
// standard input.
[[nodiscard]] CliResult runProgram(const std::filesystem::path& program, const std::string& args,
                                   const std::filesystem::path& cwd);

// A run of `program` with standard error on a pseudo-terminal: `terminal`
// is all the program wrote there (newlines as the terminal shows them,
// "\r\n"); standard output goes to `out`, or to the terminal too with
// `stdoutToo`.
struct TerminalRun {
    int exitCode;
    std::string terminal;
    std::string out;
};
[[nodiscard]] TerminalRun runOnTerminal(const std::filesystem::path& program,
                                        const std::vector<std::string>& args,
                                        const std::filesystem::path& cwd, bool stdoutToo = false);

// The folder the fetch script fills.
[[nodiscard]] std::filesystem::path photographFolder();

}  // namespace grptest
