// A prepared operator: what an operator call does before its first fetch
// (the argument check, the tables), done once and kept, so that a host that
// runs the operator over many small images pays for it once. Each operator's
// source file defines its own object with a run(in, out) member; it lives in
// one block from aligned_alloc behind the two calls QOVA_Run and QOVA_Release use,
// so that the library still needs nothing of the C++ runtime (C programs
// link it with a C linker).
#ifndef QOVA_PREPARED_H
#define QOVA_PREPARED_H

#include "qova.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

struct QOVA_Operator {
    int (*run)(QOVA_Operator *op, ImageDescriptor *in, ImageDescriptor *out);
    void (*release)(QOVA_Operator *op);
};

namespace qova {

// Where the object lies in its block, after the two calls.
template <class Prepared>
constexpr std::size_t object_offset() {
    return (sizeof(QOVA_Operator) + alignof(Prepared) - 1) / alignof(Prepared) * alignof(Prepared);
}

template <class Prepared>
Prepared *object_of(QOVA_Operator *op) {
    return std::launder(reinterpret_cast<Prepared *>(reinterpret_cast<char *>(op) + object_offset<Prepared>()));
}

// A new prepared operator made of Prepared(args...), or null if memory ran
// out. Prepared's constructor must not throw.
template <class Prepared, class... Args>
QOVA_Operator *make_prepared(Args &&...args) {
    constexpr std::size_t align =
        alignof(Prepared) > alignof(QOVA_Operator) ? alignof(Prepared) : alignof(QOVA_Operator);
    constexpr std::size_t size = (object_offset<Prepared>() + sizeof(Prepared) + align - 1) / align * align;
    void *block = std::aligned_alloc(align, size);
    if (!block) return nullptr;
    auto *op = new (block) QOVA_Operator{[](QOVA_Operator *self, ImageDescriptor *in, ImageDescriptor *out) {
                                             return object_of<Prepared>(self)->run(in, out);
                                         },
                                         [](QOVA_Operator *self) {
                                             object_of<Prepared>(self)->~Prepared();
                                             std::free(self);
                                         }};
    new (static_cast<char *>(block) + object_offset<Prepared>()) Prepared(std::forward<Args>(args)...);
    return op;
}

}  // namespace qova

#endif
