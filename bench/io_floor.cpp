// The I/O floor of a whole run: writes the files a run of grp2bmp writes,
// with the same names and sizes, from memory, through the same buffered
// streams ("wb", one write a file), and decodes nothing.
// Usage: io_floor MANIFEST OUT_DIR, where each line of MANIFEST is
// "SIZE NAME".
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: io_floor MANIFEST OUT_DIR\n");
        return 2;
    }
    std::ifstream manifest(argv[1]);
    std::vector<std::pair<std::size_t, std::string>> files;
    std::size_t largest = 0;
    for (std::size_t size; manifest >> size;) {
        std::string name;
        manifest >> name;
        files.emplace_back(size, name);
        largest = std::max(largest, size);
    }
    std::vector<unsigned char> buffer(largest, 0x5A);
    const std::string dir = std::string(argv[2]) + "/";
    for (const auto& [size, name] : files) {
        std::FILE* out = std::fopen((dir + name).c_str(), "wb");
        if (out == nullptr) {
            std::printf("file create error![%s]\n", name.c_str());
            return 1;
        }
        std::fwrite(buffer.data(), 1, size, out);
        std::fclose(out);
    }
    return 0;
}
