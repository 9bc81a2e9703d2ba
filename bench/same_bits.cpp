// Every 8-bit colour through each operation, by the in-memory core, written
// out for bench/same_bits.sh to compare between machines, C libraries and
// vector instruction sets:
//   qova_same_bits [--target NAME] TABLE OUTDIR
// writes OUTDIR/NAME.rgb for each operation: the 16,777,216 results in the
// order of their inputs (red, then green, then blue rising), 3 bytes each.
// --target runs the kernels compiled for that instruction set (Highway's
// name) rather than the best the processor has; --targets lists them.
#include "pipeline/apply.h"
#include "pipeline/hsi_mapping.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Case {
    const char *name;
    qova::Operation operation;
};

// The instruction sets the kernels were compiled for and this processor has.
std::vector<int64_t> targets() {
#if (HWY_TARGETS & (HWY_TARGETS - 1)) == 0
    return {HWY_STATIC_TARGET};  // one, fixed when compiling (WebAssembly)
#else
    return hwy::SupportedAndGeneratedTargets();
#endif
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--targets") == 0) {
        for (const int64_t target : targets()) std::printf("%s\n", hwy::TargetName(target));
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "--target") == 0) {
        int64_t chosen = 0;
        for (const int64_t target : targets())
            if (std::strcmp(hwy::TargetName(target), argv[2]) == 0) chosen = target;
        if (chosen == 0) {
            std::fprintf(stderr, "%s: no target %s here (see --targets)\n", argv[0], argv[2]);
            return 2;
        }
#if (HWY_TARGETS & (HWY_TARGETS - 1)) != 0
        hwy::SetSupportedTargetsForTest(chosen);
#endif
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [--target NAME] TABLE OUTDIR\n       %s --targets\n", argv[0], argv[0]);
        return 2;
    }
    std::fprintf(stderr, "kernels: %s\n", qova::pipeline::kernel_target());
    const auto table = qova::load_table(argv[1]);
    if (!table.ok()) {
        std::fprintf(stderr, "%s\n", table.status().message().c_str());
        return 1;
    }
    const Case cases[] = {
        {"saturation+30", qova::Operation::saturation(30)},
        {"saturation-50", qova::Operation::saturation(-50)},
        {"hue+40", qova::Operation::hue(40)},
        {"hue-60-poles-30-210.5", qova::Operation::hue(-60, {300, 2105})},
        {"bandpass-520-60-2", qova::Operation::bandpass(520, 60, 2)},
        {"bandpass-470-40-2", qova::Operation::bandpass(470, 40, 2)},
        {"bandpass-600-100-4", qova::Operation::bandpass(600, 100, 4)},
        {"bandpass-577-20-1-stored", qova::Operation::bandpass(577, 20, 1, false)},
        {"bandpass-450-200-0-stored", qova::Operation::bandpass(450, 200, 0, false)},
    };
    std::vector<uint8_t> row(256 * 256 * 3);
    for (const Case &c : cases) {
        const auto prepared = qova::PreparedOperation::make(c.operation, table.value());
        if (!prepared.ok()) return 1;
        const std::string path = std::string(argv[2]) + "/" + c.name + ".rgb";
        std::FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::perror(path.c_str());
            return 1;
        }
        qova::Context context;
        for (int red = 0; red < 256; ++red) {
            for (std::size_t i = 0; i < 256 * 256; ++i) {
                row[i * 3] = static_cast<uint8_t>(red);
                row[i * 3 + 1] = static_cast<uint8_t>(i >> 8);
                row[i * 3 + 2] = static_cast<uint8_t>(i & 0xFF);
            }
            const qova::Pixels pixels = qova::Pixels::packed(row.data(), 256 * 256, 1, 3, 8, 1);
            if (!context.apply(*prepared.value(), pixels, pixels).ok()) return 1;
            if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) return 1;
        }
        if (std::fclose(out) != 0) return 1;
        std::printf("%s\n", c.name);
    }
    return 0;
}
