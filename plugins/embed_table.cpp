// Writes the band filter's chromaticity table, as QOVA_readtable reads it
// from data/cie_table.txt, into a C++ source file that the host modules are
// built with, so that a module file copied anywhere needs no file beside it.
// Numbers are written as hexadecimal floating literals: exactly the doubles
// the loader gives.
#include "qova.h"

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_table TABLE OUT.cpp\n");
        return 2;
    }
    std::vector<ChromaEntry> table(QOVA_TABLE_SIZE);
    const int records = QOVA_readtable(argv[1], table.data());
    if (records < QOVA_TABLE_SIZE - 1) {
        std::fprintf(stderr, "%s: not a usable table (%d records read)\n", argv[1], records);
        return 1;
    }
    std::FILE *out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out,
                 "// Made at build time from data/cie_table.txt by plugins/embed_table.cpp.\n"
                 "#include \"shipped_table.h\"\n\n#include <limits>\n\n"
                 "namespace qova::plugins {\n\n"
                 "std::shared_ptr<const ChromaTable> shipped_table() {\n"
                 "    static const ChromaEntry kEntries[QOVA_TABLE_SIZE] = {\n");
    for (const ChromaEntry &e : table) {
        if (std::isnan(e.x) || std::isnan(e.y))  // an entry the file leaves empty, as the loader leaves it
            std::fprintf(
                out, "        {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()},\n");
        else
            std::fprintf(out, "        {%a, %a},\n", e.x, e.y);
    }
    std::fprintf(
        out,
        "    };\n"
        "    static const auto table = std::make_shared<const ChromaTable>(kEntries, kEntries + QOVA_TABLE_SIZE);\n"
        "    return table;\n}\n\n}  // namespace qova::plugins\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
