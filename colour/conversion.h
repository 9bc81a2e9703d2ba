// What the band filter's mapping asks of a colour conversion: a pixel
// encoding's samples to RGB triples with sRGB's primaries and back. Only an
// interface, so that code that takes a conversion needs no colour library.
#ifndef QOVA_COLOUR_CONVERSION_H
#define QOVA_COLOUR_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qova::colour {

class Conversion {
public:
    Conversion() = default;
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;
    virtual ~Conversion() = default;

    // `n` pixels of samples (`stride` words apart; the first, or the first
    // three, used) to RGB triples (1 is white), and RGB triples back to
    // samples rounded to 0..max (one per pixel if grey, else three). Safe on
    // several threads at once.
    virtual void to_srgb(const uint16_t *samples, std::size_t stride, float *rgb, std::size_t n) const = 0;
    virtual void from_srgb(const float *rgb, uint16_t *samples, std::size_t n) const = 0;
    // What the colour came from, for messages: "ICC profile "Display P3"".
    virtual const std::string &source() const = 0;
};

}  // namespace qova::colour

#endif
