// Writes the gallery fixture archive (gallery_fixture.h) to the file named by
// its one argument, or with --names first the names archive, for
// .ci/pass-gallery.
#include <cstdio>
#include <cstring>
#include <exception>

#include "grptool/support/gallery_fixture.h"

int main(int argc, char** argv) {
    const bool names = argc == 3 && std::strcmp(argv[1], "--names") == 0;
    if (argc != 2 && !names) {
        std::fprintf(stderr, "usage: grptool_gallery_fixture [--names] ARCHIVE\n");
        return 2;
    }
    try {
        grptest::writeFile(argv[argc - 1],
                           names ? grptest::galleryNamesFixture() : grptest::galleryFixture());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
