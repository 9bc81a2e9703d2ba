// A prepared operator: what an operator call does before its first fetch
// (the argument check, the tables), done once and kept, so that a host that
// runs the operator over many small images pays for it once. Each operator's
// source file defines its own; QOVA_Run calls it.
#ifndef QOVA_PREPARED_H
#define QOVA_PREPARED_H

#include "qova.h"

#include <new>
#include <utility>

struct QOVA_Operator {
    QOVA_Operator() = default;
    QOVA_Operator(const QOVA_Operator &) = delete;
    QOVA_Operator &operator=(const QOVA_Operator &) = delete;
    virtual ~QOVA_Operator() = default;
    // As the plain call after its argument check: descriptors not null.
    virtual int run(ImageDescriptor *in, ImageDescriptor *out) = 0;
};

namespace qova {

// A new prepared operator, or null if memory ran out.
template <class Prepared, class... Args>
QOVA_Operator *make_prepared(Args &&...args) {
    return new (std::nothrow) Prepared(std::forward<Args>(args)...);
}

}  // namespace qova

#endif
