/*
 * Makes the pictures, round trips and program runs that the grptool tests and encoder measurements
 * share. palettedPicture builds repeatable input from exactColour, while testPhotographs passes
 * each photograph it can read through cropToCanvas. packAndExtract takes a picture to a record and
 * back, and psnr measures what such a trip lost. runProgram goes through a shell with both outputs
 * in files; runOnTerminal forks by itself to put standard error on a pseudo-terminal. Both use
 * fixed file names in cwd, so runs that share a folder must not overlap.
 */
#include "grptool/support/grptool_support.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "extract/graph_extractor.h"

namespace grptest {

// Each component is one of 32 levels from 0 to 248: seed 1 gives 40, 88, 40. The odd factors keep
// 32 consecutive seeds distinct, and seed 33 repeats the colour of seed 1.
grptool::Rgb exactColour(std::uint32_t seed) {
    return {static_cast<std::uint8_t>((seed * 37 % 32) * 8),
            static_cast<std::uint8_t>((seed * 11 % 32) * 8),
            static_cast<std::uint8_t>((seed * 5 % 32) * 8)};
}

grptool::Picture palettedPicture(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
    grptool::Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < colours; ++i) p.palette.push_back(exactColour(i + 1));
    std::mt19937 gen(w * 131 + h);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        // Five pixels in a row share an index, and about one pixel in seven jumps to a random one.
        // An index is stored in one byte, so colours must lie in 1 to 256.
        p.pixels.push_back(
            static_cast<std::uint8_t>((i / 5 + (gen() % 7 == 0 ? gen() : 0)) % colours));
    }
    return p;
}

std::optional<grptool::Picture> packAndExtract(const grptool::Picture& picture,
                                               const grptool::PackOptions& options) {
    std::string error;
    const auto record = grptool::buildRecord(picture, options, error);
    if (!record) return std::nullopt;
    std::vector<std::uint8_t> canvas(grp::kCanvasSize);
    std::optional<grptool::Picture> result;
    std::ostringstream out, err;
    grp::Console console{out, err};
    // The callback takes the place of a file writer: it keeps the picture and reports Written, the
    // one outcome accepted below.
    grp::GraphExtractor extractor(console, [&](const grp::FinishedImage& image, grp::Console&) {
        grp::leaveCanvasAsWritten(image);
        result = grptool::pictureOfImage(image, image.width, image.height);
        return grp::WriteStatus::Written;
    });
    const auto outcome = extractor.extractImage("picture", grp::ByteView{*record}, canvas);
    if (outcome != grp::RecordOutcome::Written) return std::nullopt;
    return result;
}

double psnr(const grptool::Picture& a, const grptool::Picture& b) {
    double sum = 0;
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            const grptool::Rgb p = a.colourAt(x, y), q = b.colourAt(x, y);
            const int d[3] = {p.red - q.red, p.green - q.green, p.blue - q.blue};
            for (const int e : d) sum += double(e) * e;
            count += 3;
        }
    }
    // Equal pictures have no error to divide by, so 99 stands for an infinite ratio. An error of 1
    // in every component gives 10 * log10(65025), about 48.1 dB.
    if (sum == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

grptool::Picture cropToCanvas(const grptool::Picture& picture) {
    std::uint32_t w = picture.width / 16 * 16, h = picture.height / 16 * 16;
    while (!grp::fitsCanvas(grp::CanvasLayout::Rgb24, w, h)) {
        // The longer side gives way, the width on a tie, in steps of 16 so that both stay
        // multiples. A width of 1000 starts at 992, which leaves 4 pixels out on each side.
        if (w >= h) {
            w -= 16;
        } else {
            h -= 16;
        }
    }
    grptool::Picture crop;
    crop.width = w;
    crop.height = h;
    const std::uint32_t left = (picture.width - w) / 2, top = (picture.height - h) / 2;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const grptool::Rgb c = picture.colourAt(left + x, top + y);
            crop.pixels.insert(crop.pixels.end(), {c.red, c.green, c.blue});
        }
    }
    return crop;
}

CliResult runProgram(const std::filesystem::path& program, const std::string& args,
                     const std::filesystem::path& cwd) {
    const auto outFile = cwd / ".stdout", errFile = cwd / ".stderr";
    // args stays unquoted so that the shell splits it. When cd fails, the program does not start
    // and the exit code is that of cd.
    const std::string command = "cd " + quoted(cwd.string()) + " && " + quoted(program.string()) +
                                " " + args + " </dev/null >" + quoted(outFile.string()) + " 2>" +
                                quoted(errFile.string());
    const int status = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    CliResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return result;
}

TerminalRun runOnTerminal(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          bool stdoutToo) {
    TerminalRun result{-1, {}, {}};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    const auto outFile = cwd / ".stdout";
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe there.
    const std::string programText = program.string(), cwdText = cwd.string(),
                      outText = outFile.string();
    std::vector<std::string> words{programText};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must stay unchanged until execv.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        // Opened before chdir, so a relative cwd names the same file here as in the parent's read
        // below.
        const int out =
            stdoutToo ? slave : open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (chdir(cwdText.c_str()) != 0 || out < 0 || none < 0 || dup2(none, 0) < 0 ||
            dup2(out, 1) < 0 || dup2(slave, 2) < 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent, which exit
            // would run and flush a second time. 126 marks a failed setup, 127 a failed execv.
            _exit(126);
        }
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // If the parent kept this side open, the read below would not fail after the child's exit and
    // the loop would hang.
    close(slave);
    if (child > 0) {
        // Read until the child's side closes: the read then fails (EIO).
        char buffer[4096];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
            result.terminal.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        // Waiting comes after draining: a child blocked on a full terminal buffer would never
        // exit.
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    close(master);
    // With stdoutToo this run creates no such file; the stream then does not open and out stays
    // empty.
    std::ifstream in(outFile, std::ios::binary);
    result.out.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(outFile);
    return result;
}

std::filesystem::path photographFolder() { return GRPTOOL_PHOTO_DIR; }

std::vector<std::pair<std::string, grptool::Picture>> testPhotographs() {
    std::vector<std::pair<std::string, grptool::Picture>> photos;
    for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png"}) {
        std::string error;
        const auto picture = grptool::readPicture(photographFolder() / name, error);
        if (!picture) continue;
        photos.emplace_back(name, cropToCanvas(*picture));
    }
    return photos;
}

}  // namespace grptest
