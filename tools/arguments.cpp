/*
 * Turns command-line option text into checked values: whole numbers, byte sizes, background
 * colours and chroma subsampling. Each parser either returns its value or throws UsageError with a
 * one-line message naming the option and what it takes. whole_number adapts whole_from_text's
 * Result to that same exception.
 */
#include "arguments.h"

#include "pipeline/operation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <regex>

namespace qova::tool {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// A failed Result becomes a UsageError carrying the same message, so callers see one error type
// for any bad option.
int64_t whole_number(const std::string &option, const std::string &text, int64_t lo, int64_t hi, const char *what) {
    Result<int64_t> value = whole_from_text(option, text, lo, hi, what);
    if (!value.ok()) throw UsageError(value.status().message());
    return value.value();
}

uint64_t parse_size(const std::string &option, const std::string &text) {
    // Up to 19 digits (always within uint64_t for stoull), an optional k, m or g, an optional b or
    // ib, in any case, with spaces allowed around them.
    static const std::regex kSize(R"(\s*(\d{1,19})\s*([kmg]?)(i?b)?\s*)", std::regex::icase);
    std::smatch m;
    // The upper limit is 2^50 bytes, 1 PiB.
    const uint64_t max = uint64_t{1} << 50;
    const std::string problem = option + " needs a size in bytes, or with K, M or G (such as 512M), from 1M to 1P";
    if (!std::regex_match(text, m, kSize)) throw UsageError(problem + ", not '" + text + "'");
    const std::string digits = m[1].str();
    uint64_t value = std::stoull(digits);
    // An empty unit group means plain bytes.
    const char unit = m[2].matched && m[2].length() ? static_cast<char>(std::tolower(m[2].str()[0])) : 'b';
    const int shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : 0;
    // The limit is checked before shifting so the shift cannot overflow. For example, "2G" gives 2
    // << 30, which is accepted, while "512K" gives 2^19, which is below 1 MiB and rejected.
    if (value > (max >> shift) || (value << shift) < (uint64_t{1} << 20)) throw UsageError(problem + ", not " + text);
    value <<= shift;
    return value;
}

pipeline::Background parse_colour(const std::string &option, const std::string &text) {
    static const struct {
        const char *name;
        uint8_t r, g, b;
    } kNames[] = {
        {"white", 255, 255, 255}, {"black", 0, 0, 0},       {"grey", 128, 128, 128}, {"gray", 128, 128, 128},
        {"red", 255, 0, 0},       {"green", 0, 128, 0},     {"blue", 0, 0, 255},     {"yellow", 255, 255, 0},
        {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255},
    };
    // Multiplying by 257 spreads 8-bit channels over 16 bits: 255 becomes 65535 and 128 becomes
    // 32896.
    const auto wide = [](unsigned v) { return static_cast<uint16_t>(v * 257); };
    // The text is lowercased first, so both the names and the hex pattern match any case.
    const std::string name = lower(text);
    for (const auto &n : kNames)
        if (name == n.name) return pipeline::Background{wide(n.r), wide(n.g), wide(n.b)};
    static const std::regex kHex("#([0-9a-f]{3}|[0-9a-f]{6})");
    if (std::regex_match(name, kHex)) {
        const std::string digits = name.substr(1);
        const std::size_t width = digits.size() / 3;
        unsigned rgb[3];
        for (std::size_t k = 0; k < 3; ++k) {
            rgb[k] = static_cast<unsigned>(std::stoul(digits.substr(k * width, width), nullptr, 16));
            // A single hex digit is doubled, as in #rgb: f becomes 255 and 8 becomes 136.
            if (width == 1) rgb[k] *= 17;
        }
        return pipeline::Background{wide(rgb[0]), wide(rgb[1]), wide(rgb[2])};
    }
    throw UsageError(option + " needs a colour such as white, black or #rrggbb, not '" + text + "'");
}

codecs::ChromaSampling parse_subsampling(const std::string &text) {
    if (text == "444") return codecs::ChromaSampling{1, 1};
    if (text == "422") return codecs::ChromaSampling{2, 1};
    if (text == "420") return codecs::ChromaSampling{2, 2};
    throw UsageError("--subsampling needs 444, 422 or 420, not '" + text + "'");
}

}  // namespace qova::tool
