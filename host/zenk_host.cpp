// The ZENK_ entry points: each call goes to the descriptor's binding, each
// error text to the thread's listener.
#include "zenk_host.h"

#include <cstdio>

extern "C" {
int ZENK_ERRNO = 0;
}

namespace zenk {

namespace {

ErrorHandler g_error_handler = nullptr;
// Thread-local, so a scope only catches texts from its own thread. Each ErrorScope saves the
// listener it replaces.
thread_local ErrorListener *t_listener = nullptr;

Binding *binding_of(ImageDescriptor *image) { return image ? static_cast<Binding *>(image->host_private) : nullptr; }

}  // namespace

// Scopes nest: destroying them in reverse order restores each previous listener.
ErrorScope::ErrorScope(ErrorListener &listener) : previous_(t_listener) { t_listener = &listener; }
ErrorScope::~ErrorScope() { t_listener = previous_; }

ErrorHandler set_error_handler(ErrorHandler handler) {
    const ErrorHandler previous = g_error_handler;
    g_error_handler = handler;
    return previous;
}

void Source::announce(const PartWindow &window) {
    window_ = window;
    // Marking the Sink pending allows exactly one store per fetched part. A Sink with no bound
    // descriptor is marked pending but gets no rows laid out.
    if (!sink_) return;
    sink_->pending_ = true;
    if (sink_->descriptor_) {
        sink_->descriptor_->width = window.width;
        sink_->prepare(window);
    }
}

int Sink::putpart(ImageDescriptor &image) {
    // A second store without a new fetch gets kOutOfOrder. pending_ is cleared even when the store
    // fails, and `continues` is set only on success.
    if (!pending_) return kOutOfOrder;
    pending_ = false;
    const int status = store(image, source_.window());
    if (status >= 0) image.continues = source_.window().more ? 1u : 0u;
    return status;
}

void bind(ImageDescriptor &image, Source &source, int32_t width, uint32_t attribute) {
    // Resetting the whole descriptor clears its row tables and any earlier binding.
    image = ImageDescriptor{};
    image.width = width;
    image.attribute = attribute;
    image.host_private = static_cast<Binding *>(&source);
}

void bind(ImageDescriptor &image, Sink &sink) {
    image = ImageDescriptor{};
    image.host_private = static_cast<Binding *>(&sink);
    // The Sink keeps the descriptor so that announce() can set its width and lay out rows.
    sink.set_descriptor(&image);
}

}  // namespace zenk

extern "C" int ZENK_Getpart(ImageDescriptor *image) {
    zenk::Binding *binding = zenk::binding_of(image);
    return binding ? binding->getpart(*image) : zenk::kUnbound;
}

extern "C" int ZENK_Putpart(ImageDescriptor *image) {
    zenk::Binding *binding = zenk::binding_of(image);
    return binding ? binding->putpart(*image) : zenk::kUnbound;
}

extern "C" int ZENK_Refresh(ImageDescriptor *image, int mode) {
    zenk::Binding *binding = zenk::binding_of(image);
    if (!binding) return zenk::kUnbound;
    // Returns 0 whenever a binding exists, because refresh reports no status.
    binding->refresh(*image, mode);
    return 0;
}

extern "C" void ZENK_Error(const char *text) {
    // A null text is passed on as an empty line.
    const char *line = text ? text : "";
    if (zenk::t_listener) {
        zenk::t_listener->error(line);
    } else if (zenk::g_error_handler) {
        zenk::g_error_handler(line);
    } else {
        std::fprintf(stderr, "%s\n", line);
    }
}
