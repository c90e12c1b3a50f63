// Writes the gallery fixture archive (gallery_fixture.h) to the file named by
// its one argument, for .ci/pass-gallery.
#include <cstdio>
#include <exception>

#include "grptool/support/gallery_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: grptool_gallery_fixture ARCHIVE\n");
        return 2;
    }
    try {
        grptest::writeFile(argv[1], grptest::galleryFixture());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
