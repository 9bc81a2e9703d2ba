// The colour policy, in one place: how an operation reads pixels, from what
// a host says they are. Apart from the rest of the core, which needs no
// colour library.
#include "colour/icc.h"
#include "prepared_operation.h"

namespace qova {

Result<std::shared_ptr<const PreparedOperation>> PreparedOperation::make(const Operation &operation,
                                                                         std::shared_ptr<const ChromaTable> table,
                                                                         const PixelColours &pixels,
                                                                         std::string *note) {
    std::shared_ptr<const colour::Conversion> colours;
    if (operation.info().space == WorkingSpace::LinearSrgb && pixels.description)
        colours = colour::ColourConversion::make(*pixels.description, pixels.grey, operation.linear, pixels.max, note);
    return make(operation, std::move(table), std::move(colours));
}

}  // namespace qova
