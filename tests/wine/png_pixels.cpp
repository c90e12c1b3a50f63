// Prints what each PNG file shows, one line a file, so that the files that
// grptool.exe writes can be compared with those of the native grptool
// (their compressed bytes may differ): its name, size, kind (a palette of N
// colours or RGB), the hash of its pixels and that of its alpha, read by
// the build's reader (libpng; on Windows the Windows Imaging Component).
//
//   png_pixels FILE...
#include <cstdio>
#include <string>

#include "grptool/picture/content_hash.h"
#include "grptool/picture/picture.h"

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const auto picture = grptool::readSourcePicture(argv[i], error);
        if (!picture) {
            std::printf("%s: %s\n", argv[i], error.c_str());
            status = 1;
            continue;
        }
        const std::string kind =
            picture->paletted() ? "palette of " + std::to_string(picture->palette.size()) : "RGB";
        std::printf(
            "%s %ux%u %s %s alpha %s\n", argv[i], picture->width, picture->height, kind.c_str(),
            grptool::hashText(grptool::pixelHash(*picture)).c_str(),
            grptool::hashText(
                grptool::fnv1a64(picture->alpha.empty() ? picture->paletteAlpha : picture->alpha))
                .c_str());
    }
    return status;
}
