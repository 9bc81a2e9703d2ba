// The colour policy, in one place: how an operation reads pixels, from what
// a host says they are. Apart from the rest of the core, which needs no
// colour library.
#include "colour/icc.h"
#include "prepared_operation.h"

namespace qova {

Result<std::shared_ptr<const PreparedOperation>> PreparedOperation::make(const Operation &operation,
                                                                         std::shared_ptr<const ChromaTable> table,
                                                                         const PixelColours &pixels) {
    std::shared_ptr<const colour::Conversion> colours;
    std::string note;
    if (operation.info().space == WorkingSpace::LinearSrgb && pixels.description) {
        Result<std::shared_ptr<const colour::ColourConversion>> conversion =
            colour::ColourConversion::make(*pixels.description, pixels.grey, operation.linear, pixels.max);
        if (conversion.ok()) {
            colours = std::move(conversion).value();
        } else {
            note = conversion.status().message();
        }
    }
    Result<std::shared_ptr<PreparedOperation>> made = checked(operation, std::move(table), std::move(colours));
    if (!made.ok()) return made.status();
    made.value()->note_ = std::move(note);
    return std::shared_ptr<const PreparedOperation>(std::move(made).value());
}

}  // namespace qova
