/*
 * Records the host calls an operator makes by wrapping each bound descriptor's binding in a
 * Recorder that forwards the call and appends a CallRecord. Getpart and Putpart calls are numbered
 * from 1 across every descriptor of one Trace, and the k-th can return a chosen status instead of
 * reaching the real binding. bind() must come before any call. The Trace must outlive the
 * descriptors' use, because it owns the Recorders their host_private points to.
 */
#include "trace.h"

namespace zenk {

// Stands between a descriptor and its binding, recording each call.
class Trace::Recorder final : public Binding {
public:
    Recorder(Trace &trace, Binding &inner) : trace_(trace), inner_(inner) {}
    int getpart(ImageDescriptor &image) override {
        return record(Call::Getpart, image, [&] { return inner_.getpart(image); });
    }
    int putpart(ImageDescriptor &image) override {
        return record(Call::Putpart, image, [&] { return inner_.putpart(image); });
    }
    // Refresh is forwarded first and is never injected; its record keeps result 0.
    void refresh(ImageDescriptor &image, int mode) override {
        inner_.refresh(image, mode);
        trace_.calls.push_back(CallRecord{Call::Refresh, &image, mode, "", 0});
    }

private:
    template <class Op>
    int record(Call call, ImageDescriptor &image, Op op) {
        int status = 0;
        // injected() runs on every call, so a failed call still counts. When it fails a call, the
        // inner binding is not reached: with fail_getpart(2, s), the second fetch returns s and
        // the Source announces no part.
        if (!trace_.injected(call, &status)) status = op();
        trace_.calls.push_back(CallRecord{call, &image, 0, "", status});
        return status;
    }

    Trace &trace_;
    Binding &inner_;
};

Trace::Trace() = default;
Trace::~Trace() = default;

void Trace::wrap(ImageDescriptor &image) {
    // This reads the binding that zenk::bind has just stored, so bind must come first. unique_ptr
    // keeps each Recorder's address stable as the vector grows.
    recorders_.push_back(std::make_unique<Recorder>(*this, *static_cast<Binding *>(image.host_private)));
    image.host_private = static_cast<Binding *>(recorders_.back().get());
}

void Trace::bind(ImageDescriptor &image, Source &source, int32_t width, uint32_t attribute) {
    zenk::bind(image, source, width, attribute);
    wrap(image);
}

void Trace::bind(ImageDescriptor &image, Sink &sink) {
    zenk::bind(image, sink);
    wrap(image);
}

void Trace::error(const char *text) { calls.push_back(CallRecord{Call::Error, nullptr, 0, text, 0}); }

int Trace::count(Call call) const {
    int n = 0;
    for (const CallRecord &r : calls) n += r.call == call;
    return n;
}

std::string Trace::sequence() const {
    std::string s;
    for (const CallRecord &r : calls) {
        switch (r.call) {
        case Call::Getpart: s += 'G'; break;
        case Call::Putpart: s += 'P'; break;
        case Call::Refresh:
            s += 'R';
            s += std::to_string(r.mode);
            break;
        case Call::Error: break;
        }
    }
    return s;
}

bool Trace::injected(Call call, int *status) {
    Fault *fault = nullptr;
    int k = 0;
    if (call == Call::Getpart) {
        k = ++getparts_;
        fault = &getpart_fault_;
    } else if (call == Call::Putpart) {
        k = ++putparts_;
        fault = &putpart_fault_;
    } else {
        return false;
    }
    // Counts start at 1, so at == 0 never matches and means no failure.
    if (fault->at != k) return false;
    *status = fault->status;
    return true;
}

}  // namespace zenk
