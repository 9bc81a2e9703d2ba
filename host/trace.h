// A record of the host calls an operator makes, with injected failures.
#ifndef ZENK_TRACE_H
#define ZENK_TRACE_H

#include "zenk.h"
#include "zenk_host.h"

#include <memory>
#include <string>
#include <vector>

namespace zenk {

enum class Call { Getpart, Putpart, Refresh, Error };

struct CallRecord {
    Call call;
    const ImageDescriptor *image;  // null for Error
    int mode;                      // Refresh only
    std::string text;              // Error only
    int result;                    // Getpart, Putpart, Refresh
};

// A record of the calls made on the descriptors it binds, and of the error
// texts while a TraceScope holds it; the k-th Getpart or Putpart (counted from
// 1 over its descriptors) can be made to return a given status without
// touching the image. A host without a trace records nothing: tracing is a
// binding wrapped round the real one, for tests.
class Trace final : public ErrorListener {
public:
    Trace();
    ~Trace();
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    std::vector<CallRecord> calls;

    // Binds as zenk::bind does, every call on `image` recorded here.
    void bind(ImageDescriptor &image, Source &source, int32_t width, uint32_t attribute);
    void bind(ImageDescriptor &image, Sink &sink);

    void fail_getpart(int k, int status) { getpart_fault_ = {k, status}; }
    void fail_putpart(int k, int status) { putpart_fault_ = {k, status}; }

    int count(Call call) const;
    // The calls without Error records, as a compact string such as "GPGPR0R0".
    std::string sequence() const;

    void error(const char *text) override;

private:
    class Recorder;
    struct Fault {
        int at = 0;
        int status = 0;
    };
    // Numbers the call and says whether it must fail, and how.
    bool injected(Call call, int *status);
    void wrap(ImageDescriptor &image);

    Fault getpart_fault_, putpart_fault_;
    int getparts_ = 0, putparts_ = 0;
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

// Sends the error texts of the calling thread to a trace while it lives.
class TraceScope {
public:
    explicit TraceScope(Trace &trace) : errors_(trace) {}

private:
    ErrorScope errors_;
};

}  // namespace zenk

#endif
