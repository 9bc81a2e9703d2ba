/*
 * Turns an Operation into a shared, checked PreparedOperation, and loads the band filter's
 * chromaticity table from a file. make goes through checked, which validates the operation and
 * keeps the table and the colour conversion only for an operation whose info says it needs the
 * table. new_operator and new_mapping then give each thread its own operator and plane mapping
 * from that shared state. transfer runs one operator over a single ramp row to sample its response
 * on one plane.
 */
#include "prepared_operation.h"

#include "host/memory_host.h"
#include "hsi_mapping.h"
#include "linear_light.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace qova {

Result<std::shared_ptr<const ChromaTable>> load_table(const std::string &path) {
    constexpr int kNeeded = QOVA_TABLE_SIZE - 1;  // 360..698 nm: the last entry is never compared
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return Status::input(path + ": table file not found");
    // Opened and closed only to learn whether the file can be read, so that errno gives the reason
    // in the returned status.
    if (std::FILE *readable = std::fopen(path.c_str(), "r")) {
        std::fclose(readable);
    } else {  // said here, as the loader would say it on standard output
        return Status::input(path + ": " + std::strerror(errno));
    }
    auto table = std::make_shared<ChromaTable>(QOVA_TABLE_SIZE);
    const int records = QOVA_readtable(path.c_str(), table->data());
    // Fewer than kNeeded records is a failure; a negative count from the loader is reported as 0
    // records read.
    if (records < kNeeded)
        return Status::input(path + ": not a usable table (" + std::to_string(records < 0 ? 0 : records) +
                             " records read, " + std::to_string(kNeeded) + " needed)");
    return std::shared_ptr<const ChromaTable>(std::move(table));
}

Result<std::shared_ptr<const PreparedOperation>> PreparedOperation::make(
    const Operation &operation, std::shared_ptr<const ChromaTable> table,
    std::shared_ptr<const colour::Conversion> colours) {
    Result<std::shared_ptr<PreparedOperation>> made = checked(operation, std::move(table), std::move(colours));
    if (!made.ok()) return made.status();
    return std::shared_ptr<const PreparedOperation>(std::move(made).value());
}

Result<std::shared_ptr<PreparedOperation>> PreparedOperation::checked(
    const Operation &operation, std::shared_ptr<const ChromaTable> table,
    std::shared_ptr<const colour::Conversion> colours) {
    if (Status checked = operation.validate(); !checked.ok()) return checked;
    const bool band = operation.info().needs_table;
    if (band && (!table || table->size() < QOVA_TABLE_SIZE))
        return Status::bad_argument("the band filter needs its chromaticity table");
    std::shared_ptr<PreparedOperation> prepared(new PreparedOperation());
    prepared->operation_ = operation;
    // The table and the conversion are kept only for an operation that needs the table; for any
    // other, both are dropped even when given.
    if (band) {
        prepared->table_ = std::move(table);
        prepared->colours_ = std::move(colours);
    }
    return prepared;
}

OperatorHandle PreparedOperation::new_operator() const {
    return OperatorHandle(operation_.info().prepare(operation_, table_ ? table_->data() : nullptr));
}

std::unique_ptr<PlaneMapping> PreparedOperation::new_mapping() const {
    using pipeline::HsiMapping;
    const OperatorInfo &info = operation_.info();
    if (info.space == WorkingSpace::LinearSrgb)
        return std::make_unique<pipeline::ColourMapping>(operation_.linear, colours_);
    // An operator that passes the hue through neither reads it nor changes it.
    return std::make_unique<HsiMapping>(info.passes[1] ? HsiMapping::Hue::LeftOut : HsiMapping::Hue::Computed);
}

std::vector<int32_t> PreparedOperation::transfer(int plane, int32_t levels, int32_t others) const {
    // One row of `levels` pixels: plane `plane` ramps 0..levels-1 (levels 4 gives 0, 1, 2, 3)
    // while the other planes hold `others`, so the same plane of the output row is the operator's
    // curve.
    zenk::Image input(levels, 1, others), output;
    for (int32_t v = 0; v < levels; ++v) input.at(plane, 0, v) = v;
    zenk::MemorySource source(input, zenk::PartPlan::rows(1));
    zenk::MemorySink sink(output, source);
    ImageDescriptor in{}, out{};
    zenk::bind(in, source, input.width, 0);
    zenk::bind(out, sink);
    const OperatorHandle run = new_operator();
    // A null operator or a nonzero return from QOVA_Run gives an empty vector.
    if (!run || QOVA_Run(run.get(), &in, &out) != 0) return {};
    return output.planes[plane];
}

}  // namespace qova
