// Images of at most 256 colours (palette images, diagrams, many screenshots),
// for writers that take rows of indices into a list of colours (PNG, which
// then stores them as a palette or as low-bit grey). Every operator maps a
// pixel by its colour alone, so such an image is transformed through its
// colours: the operator sees each colour once, as a one-row band, and the
// pixels are then written as the indices of their colours.
#ifndef QOVA_PIPELINE_FEW_COLOURS_H
#define QOVA_PIPELINE_FEW_COLOURS_H

#include "codecs/raster.h"
#include "run_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qova::pipeline {

// Whether an input can take this path: 8-bit grey, RGB or RGBA.
bool few_colours_possible(const codecs::RasterInfo &input);

// The distinct colours of an image, in order of first appearance.
class ColourCensus {
public:
    static constexpr std::size_t kMaxColours = 256;

    // Reads every row of `reader`, stopping at the 257th colour; the
    // reader's failure, if it failed.
    Status take(codecs::RasterReader &reader, int band_rows, const RowProgress &rows_done);
    bool fits() const { return fits_; }
    std::size_t size() const { return keys_.size(); }
    // The colours as one row of samples in the image's layout.
    std::vector<uint16_t> row() const;
    // The index of a pixel's colour; -1 if it was not counted.
    int index_of(const uint16_t *pixel) const;

private:
    int find_or_add(uint32_t key);
    uint32_t key_of(const uint16_t *pixel) const;

    int channels_ = 0;
    bool fits_ = false;
    std::vector<uint32_t> keys_;  // by index: the samples packed a byte each
    std::vector<int16_t> slots_;  // open-addressed table of indices; -1 empty
};

// The transformed colours (one row of samples in the input's layout) as
// the indexed layout's colours, 0xRRGGBBAA each.
std::vector<uint32_t> packed_colours(const codecs::RasterInfo &input, const std::vector<uint16_t> &results);

// Writes every row of `reader` as the census index of each pixel into
// `writer`, whose layout is indexed over the census's colours.
Status write_through_colours(codecs::RasterReader &reader, const ColourCensus &census, codecs::RasterWriter &writer,
                             int band_rows, const RowProgress &rows_done);

// One image's way through its colours.
struct FewColours {
    ImageSource &source;  // read a second time from here
    const PreparedSteps &steps;
    const Destination &to;
    const codecs::RasterInfo &out_info;
    int band_rows;
    const RowProgress &rows_done;
};

// Takes the census of the image `reader` has open; if it has so few
// colours, writes it through them (reading it again from the source) and
// sets *done. Either way `reader` is left at the start of the image.
Status through_colours(const FewColours &few, std::unique_ptr<codecs::RasterReader> &reader, RunReport *report,
                       bool *done);

}  // namespace qova::pipeline

#endif
