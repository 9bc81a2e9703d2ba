// The in-memory call: a band of pixels through an operation on the calling
// thread. The pixels are mapped to the operator's planes, run through the
// operator (through the ZENK_ host interface, one part at a time), and
// mapped back into the output. No codec, no file, no thread of its own.
//
// A Context belongs to one thread at a time. It keeps, between calls, the
// operator it prepared (with its tables and caches), its mapping and its
// buffers, so that a call on a chunk of 64 pixels costs little more than
// its pixels. A host library that runs on several threads keeps one Context
// for each.
#ifndef QOVA_PIPELINE_APPLY_H
#define QOVA_PIPELINE_APPLY_H

#include "pixels.h"
#include "planes.h"
#include "prepared_operation.h"
#include "status/status.h"

#include <functional>
#include <memory>
#include <vector>

namespace qova {

// Prepared operations run one after another over each part, each through
// its own mapping and operator: a chain.
using PreparedSteps = std::vector<std::shared_ptr<const PreparedOperation>>;

// Sees a part's planes: `first_row` within the band, the operator's input
// planes, and its output planes (null where the operator did not run).
using PlaneVisitor = std::function<void(int32_t first_row, const PlaneRows &in, const PlaneRows *out)>;

class Context {
public:
    Context();
    ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // `in` through the operation into `out`, which has `in`'s size and
    // layout and may be `in` itself (the same place, the same strides); other
    // overlaps are the caller's to avoid. `visit`, if given, sees every
    // part's planes before and after the operator.
    Status apply(const PreparedOperation &operation, const Pixels &in, const Pixels &out,
                 const PlaneVisitor &visit = {});
    // `in` through each step in turn into `out`: each part goes through
    // every step before the next part is read.
    Status apply(const PreparedSteps &steps, const Pixels &in, const Pixels &out);
    // The operator's input planes of `in`, part by part, to `visit`; through
    // the operator too if `operate`, with nothing mapped back.
    Status planes(const PreparedOperation &operation, const Pixels &in, bool operate, const PlaneVisitor &visit);

    // Parts hold at most this many pixels (whole rows, at least one): their
    // planes stay within the processor's second-level cache.
    static constexpr int64_t kPartPixels = int64_t{1} << 16;

private:
    class Host;
    // What a step of a chain keeps between calls: its operator and mapping,
    // made for the operation they were made for.
    struct Step {
        Operation operation;
        std::shared_ptr<const ChromaTable> table;
        std::shared_ptr<const colour::Conversion> colours;
        OperatorHandle op;
        std::unique_ptr<PlaneMapping> mapping;
    };
    Result<Step *> use(std::size_t index, const PreparedOperation &operation);
    Status run_operator(const Step &step, int rows, int32_t width);
    Status run_step(Step &step, const Pixels &in, const Pixels &out, int32_t first, const PlaneVisitor &visit);

    std::vector<Step> steps_;
    PlaneBuffer in_planes_, out_planes_{PlaneBuffer::kOutputPageOffset};
    std::unique_ptr<Host> host_;
};

}  // namespace qova

#endif
