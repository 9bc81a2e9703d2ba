/*
 * Runs prepared operations over in-memory pixel bands on the calling thread. Context cuts a band
 * into parts of whole rows and maps each part into three planes held in a PlaneBuffer. It then
 * runs the operator through Host. Host's Source serves exactly one part, made of the input planes'
 * row tables, and its Sink points the output descriptor at the output planes, so the operator
 * writes straight into them. The step's mapping then writes the output planes back into the
 * pixels. Steps, each with its operator and mapping, are cached by index and rebuilt only when the
 * operation, table or colour conversion changes.
 */
#include "apply.h"

#include "host/zenk_host.h"

#include <algorithm>
#include <array>
#include <string>

namespace qova {

namespace {

// The ZENK_Error texts of one operator call, joined.
class OperatorErrors final : public zenk::ErrorListener {
public:
    void error(const char *text) override {
        // Each ZENK_Error text raised during one call is appended, separated by "; ", so a run
        // that reports twice keeps both texts.
        if (!text_.empty()) text_ += "; ";
        text_ += text;
    }
    const std::string &text() const { return text_; }

private:
    std::string text_;
};

// Rows per part for a band of this width.
int part_rows(int32_t width, int32_t rows) {
    // Whole rows up to kPartPixels, at least one. Width 1000 gives 65536 / 1000 = 65 rows, and
    // width 100000 gives 1. A zero width counts as 1. The result is capped at the band's row
    // count.
    const int64_t fit = std::max<int64_t>(1, Context::kPartPixels / std::max<int32_t>(width, 1));
    return static_cast<int>(std::min<int64_t>(fit, rows));
}

}  // namespace

PlaneRows PlaneBuffer::resize(int rows, int32_t width) {
    // When the size is unchanged, the row tables stand as they are, including any plane that lend
    // pointed at another buffer.
    if (rows == view_.rows && width == view_.width && view_.plane[0]) return view_;  // the row tables stand
    const std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
    for (int p = 0; p < 3; ++p) {
        storage_[p].resize(n);
        view_.plane[p] = storage_[p].data();
        // One entry more than rows. attach hands these row-pointer tables to a descriptor.
        tables_[p].resize(static_cast<std::size_t>(rows) + 1);
    }
    view_.rows = rows;
    view_.width = width;
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < rows; ++r) tables_[p][static_cast<std::size_t>(r)] = view_.row(p, r);
    return view_;
}

void PlaneBuffer::lend(int p, const PlaneBuffer *other) {
    const std::size_t k = static_cast<std::size_t>(p);
    // A null `other` returns plane p to this buffer's own storage. Otherwise plane p borrows
    // other's plane p, and both read the same rows.
    int32_t *const rows = other ? other->view_.plane[p] : storage_[k].data();
    if (view_.plane[p] == rows) return;
    view_.plane[p] = rows;
    for (int r = 0; r < view_.rows; ++r) tables_[k][static_cast<std::size_t>(r)] = view_.row(p, r);
}

void PlaneBuffer::attach(ImageDescriptor &d) {
    d.plane0 = tables_[0].data();
    d.plane1 = tables_[1].data();
    d.plane2 = tables_[2].data();
}

// The host an operator call sees: one part, the planes' rows, then the end.
class Context::Host {
public:
    Host() : source_(*this), sink_(*this, source_) {}
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    int run(QOVA_Operator *op, PlaneBuffer &in, PlaneBuffer &out, int rows, int32_t width) {
        in_ = &in;
        out_ = &out;
        rows_ = rows;
        width_ = width;
        // Reset on every run so that the Source serves its single part again.
        served_ = false;
        ImageDescriptor in_d, out_d;
        zenk::bind(in_d, source_, width, 0);
        zenk::bind(out_d, sink_);
        return QOVA_Run(op, &in_d, &out_d);
    }

private:
    class Source final : public zenk::Source {
    public:
        explicit Source(Host &host) : host_(host) {}
        int getpart(ImageDescriptor &d) override {
            // Each run has exactly one part, so the second fetch ends the operator's part loop.
            if (host_.served_) return zenk::kNoMoreParts;
            host_.served_ = true;
            host_.in_->attach(d);
            d.width = host_.width_;
            announce(zenk::PartWindow{0, host_.rows_, host_.width_, false});
            return host_.rows_;
        }

    private:
        Host &host_;
    };

    class Sink final : public zenk::Sink {
    public:
        Sink(Host &host, Source &source) : zenk::Sink(source), host_(host) {}
        // Before the operator writes, the output descriptor is pointed at out_'s row tables, so
        // results land in the output planes directly.
        void prepare(const zenk::PartWindow &) override { host_.out_->attach(*descriptor()); }

    protected:
        // Nothing to copy: the operator has already written into the output planes.
        int store(ImageDescriptor &, const zenk::PartWindow &) override { return 0; }

    private:
        Host &host_;
    };

    PlaneBuffer *in_ = nullptr, *out_ = nullptr;
    int rows_ = 0;
    int32_t width_ = 0;
    bool served_ = false;
    // Must be declared before sink_, because Sink's constructor takes it. Reordering would hand
    // sink_ a Source that is not yet constructed.
    Source source_;
    Sink sink_;
};

Context::Context() : host_(std::make_unique<Host>()) {}

Context::~Context() = default;

Result<Context::Step *> Context::use(std::size_t index, const PreparedOperation &operation) {
    if (steps_.size() <= index) steps_.resize(index + 1);
    Step &step = steps_[index];
    // Reuse is allowed only when the cached operator exists and was made for the same operation,
    // chroma table and colour conversion.
    if (step.op && step.operation == operation.operation() && step.table == operation.table() &&
        step.colours == operation.colours())
        return &step;
    // The old operator is freed before the new one is made. If making it fails, step.op stays
    // null, so the next call retries instead of reusing a stale step.
    step.op.reset();
    step.op = operation.new_operator();
    if (!step.op) return Status::failure(Status::Code::Operator, "out of memory");
    step.mapping = operation.new_mapping();
    step.operation = operation.operation();
    step.table = operation.table();
    step.colours = operation.colours();
    return &step;
}

Status Context::run_operator(const Step &step, int rows, int32_t width) {
    out_planes_.resize(rows, width);
    const std::array<bool, 3> &passed = step.operation.info().passes;
    // Planes the operation passes through share the input plane's rows. The others are set back to
    // the buffer's own storage, since an earlier step may have lent them.
    for (int p = 0; p < 3; ++p) out_planes_.lend(p, passed[static_cast<std::size_t>(p)] ? &in_planes_ : nullptr);
    OperatorErrors errors;
    // For the length of this call, ZENK_Error texts go to `errors` rather than elsewhere.
    const zenk::ErrorScope scope(errors);
    const int status = host_->run(step.op.get(), in_planes_, out_planes_, rows, width);
    if (status == 0) return Status();
    // When the operator failed without reporting any text, the bare status number stands in the
    // message.
    const std::string text = errors.text().empty() ? "status " + std::to_string(status) : errors.text();
    return Status::failure(Status::Code::Operator, "the operator failed: " + text);
}

// One part (`in` and `out`, `first` rows into the band) through one step.
Status Context::run_step(Step &step, const Pixels &in, const Pixels &out, int32_t first, const PlaneVisitor &visit) {
    step.mapping->to_planes(in, in_planes_.resize(in.rows, in.width));
    if (Status done = run_operator(step, in.rows, in.width); !done.ok()) return done;
    // The visitor sees the planes after the operator ran but before anything is mapped back.
    if (visit) visit(first, in_planes_.rows(), &out_planes_.rows());
    // The mapping gets both the output and the original input planes, together with the input
    // pixels, to build the results.
    step.mapping->from_planes(out_planes_.rows(), in_planes_.rows(), in, out);
    return Status();
}

Status Context::apply(const PreparedOperation &operation, const Pixels &in, const Pixels &out,
                      const PlaneVisitor &visit) {
    const Result<Step *> step = use(0, operation);
    if (!step.ok()) return step.status();
    const int rows_per_part = part_rows(in.width, in.rows);
    for (int32_t first = 0; first < in.rows; first += rows_per_part) {
        const int rows = std::min<int32_t>(rows_per_part, in.rows - first);
        if (Status done = run_step(*step.value(), in.band(first, rows), out.band(first, rows), first, visit);
            !done.ok())
            return done;
    }
    return Status();
}

Status Context::apply(const PreparedSteps &steps, const Pixels &in, const Pixels &out) {
    if (steps.empty()) return Status::bad_argument("no operation to run");
    // Grown once before any step is taken: a later resize would move the
    // steps the pointers below point at.
    if (steps_.size() < steps.size()) steps_.resize(steps.size());
    std::vector<Step *> ready;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Result<Step *> step = use(k, *steps[k]);
        if (!step.ok()) return step.status();
        ready.push_back(step.value());
    }
    const int rows_per_part = part_rows(in.width, in.rows);
    for (int32_t first = 0; first < in.rows; first += rows_per_part) {
        const int rows = std::min<int32_t>(rows_per_part, in.rows - first);
        const Pixels part_out = out.band(first, rows);
        for (std::size_t k = 0; k < ready.size(); ++k) {
            // Later steps read the part that the previous step wrote into `out`, so the chain
            // works in place in `out`.
            const Pixels part_in = k == 0 ? in.band(first, rows) : part_out;
            if (Status done = run_step(*ready[k], part_in, part_out, first, {}); !done.ok()) return done;
        }
    }
    return Status();
}

Status Context::planes(const PreparedOperation &operation, const Pixels &in, bool operate, const PlaneVisitor &visit) {
    const Result<Step *> ready = use(0, operation);
    if (!ready.ok()) return ready.status();
    Step &step = *ready.value();
    const int rows_per_part = part_rows(in.width, in.rows);
    for (int32_t first = 0; first < in.rows; first += rows_per_part) {
        const int rows = std::min<int32_t>(rows_per_part, in.rows - first);
        step.mapping->to_planes(in.band(first, rows), in_planes_.resize(rows, in.width));
        if (operate) {
            if (Status done = run_operator(step, rows, in.width); !done.ok()) return done;
        }
        // `visit` is called unconditionally, so it must be set: an empty std::function throws
        // std::bad_function_call. Nothing is mapped back to the pixels here.
        visit(first, in_planes_.rows(), operate ? &out_planes_.rows() : nullptr);
    }
    return Status();
}

}  // namespace qova
