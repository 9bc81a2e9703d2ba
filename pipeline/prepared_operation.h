// An operation made ready to run: checked, with what it needs at run time
// (the band filter's chromaticity table and the pixels' colour conversion),
// shared by every thread that runs it. Each thread makes its own operator
// and mapping from it (see apply.h).
#ifndef QOVA_PIPELINE_PREPARED_OPERATION_H
#define QOVA_PIPELINE_PREPARED_OPERATION_H

#include "colour/conversion.h"
#include "colour/icc.h"
#include "mapping.h"
#include "operation.h"
#include "qova.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qova {

// The spectral locus, entry i for 360 + i nm.
using ChromaTable = std::vector<ChromaEntry>;

// Loads a chromaticity table file; a failure unless it holds the 339
// records the band filter needs.
Result<std::shared_ptr<const ChromaTable>> load_table(const std::string &path);
struct OperatorRelease {
    void operator()(QOVA_Operator *op) const { QOVA_Release(op); }
};
using OperatorHandle = std::unique_ptr<QOVA_Operator, OperatorRelease>;

// What a host says its pixels are: how their colours are encoded (nothing:
// sRGB, or to be taken as sRGB), grey or colour, and their largest sample.
struct PixelColours {
    std::optional<colour::ColourDescription> description;
    bool grey = false;
    uint32_t max = 255;
};

class PreparedOperation {
public:
    // Checks `operation` and decides from what the pixels are how it reads
    // them: an operator that works in linear light with sRGB primaries gets
    // the conversion of their colours to those primaries and back; the
    // others read the samples as they are. A description that cannot be
    // used (an unreadable profile, say) leaves the samples read as sRGB,
    // and note() says why.
    static Result<std::shared_ptr<const PreparedOperation>> make(const Operation &operation,
                                                                 std::shared_ptr<const ChromaTable> table,
                                                                 const PixelColours &pixels);
    // Checks `operation`. The band filter needs `table`; `colours`, if any,
    // takes the pixels' colour encoding to sRGB primaries and back (made
    // for the operation's `linear`).
    static Result<std::shared_ptr<const PreparedOperation>> make(
        const Operation &operation, std::shared_ptr<const ChromaTable> table = nullptr,
        std::shared_ptr<const colour::Conversion> colours = nullptr);

    const Operation &operation() const { return operation_; }
    const std::shared_ptr<const ChromaTable> &table() const { return table_; }
    const std::shared_ptr<const colour::Conversion> &colours() const { return colours_; }
    // Why the pixels' own colour description was set aside; empty if it was not.
    const std::string &note() const { return note_; }

    // A thread's own operator, with its tables and caches; null if memory ran out.
    OperatorHandle new_operator() const;
    // A thread's own mapping of pixels to the operator's planes.
    std::unique_ptr<PlaneMapping> new_mapping() const;
    // What the operator makes of each level 0..levels-1 of plane `plane`
    // (1: hue, 2: saturation), the other planes held at `others`: its output
    // on that plane, what a picture of the operation draws. Empty if the
    // operator failed.
    std::vector<int32_t> transfer(int plane, int32_t levels, int32_t others) const;

private:
    PreparedOperation() = default;
    static Result<std::shared_ptr<PreparedOperation>> checked(const Operation &operation,
                                                              std::shared_ptr<const ChromaTable> table,
                                                              std::shared_ptr<const colour::Conversion> colours);

    Operation operation_;
    std::shared_ptr<const ChromaTable> table_;
    std::shared_ptr<const colour::Conversion> colours_;
    std::string note_;
};

}  // namespace qova

#endif
