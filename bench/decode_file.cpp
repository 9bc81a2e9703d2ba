// The tool's own decode of an image file, timed: the reader opened as the
// tool opens it and every row read in bands of 64, as its decode stage reads
// them. Prints the seconds of one decode; the baseline for qova.read.
//   decode_file FILE
#include "codecs/formats.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace codecs = qova::codecs;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    std::FILE *file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    codecs::ReadLimits limits;
    auto opened = codecs::open_reader(file, limits);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], opened.status().message().c_str());
        return 1;
    }
    std::unique_ptr<codecs::RasterReader> reader = std::move(opened).value();
    const codecs::RasterInfo &info = reader->info();
    const auto row = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.channels);
    std::vector<uint16_t> band(row * 64);
    for (int32_t y = 0; y < info.height; y += 64) {
        const int rows = info.height - y < 64 ? info.height - y : 64;
        if (const qova::Status read = reader->read_rows(rows, band.data()); !read.ok()) {
            std::fprintf(stderr, "%s: %s\n", argv[1], read.message().c_str());
            return 1;
        }
    }
    reader.reset();
    std::fclose(file);
    std::printf("%.4f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}
