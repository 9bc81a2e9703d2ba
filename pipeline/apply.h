// The in-memory call: a band of pixels through an operation on the calling
// thread. The pixels are mapped to the operator's planes, run through the
// operator (through the ZENK_ host interface, one part at a time), and
// mapped back into the output. No codec, no file, no thread of its own.
//
// A Context belongs to one thread at a time. It keeps, between calls, the
// operator it prepared (with its tables and caches), its mapping and its
// buffers, so that a call on a strip of 64 pixels costs little more than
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

namespace qova {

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
    // The operator's input planes of `in`, part by part, to `visit`; through
    // the operator too if `operate`, with nothing mapped back.
    Status planes(const PreparedOperation &operation, const Pixels &in, bool operate, const PlaneVisitor &visit);

    // Parts hold at most this many pixels (whole rows, at least one): their
    // planes stay within the processor's second-level cache.
    static constexpr int64_t kPartPixels = int64_t{1} << 16;

private:
    class Host;
    Status use(const PreparedOperation &operation);
    Status run_operator(int rows, int32_t width);

    Operation operation_;
    std::shared_ptr<const ChromaTable> table_;
    std::shared_ptr<const colour::Conversion> colours_;
    OperatorHandle operator_;
    std::unique_ptr<PlaneMapping> mapping_;
    PlaneBuffer in_planes_, out_planes_;
    std::unique_ptr<Host> host_;
};

}  // namespace qova

#endif
