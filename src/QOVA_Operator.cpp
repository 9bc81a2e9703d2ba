// Prepared operators run and released; each operator's file prepares its own.
#include "qova.h"

#include "part_loop.h"
#include "prepared.h"

extern "C" int QOVA_Run(QOVA_Operator *op, ImageDescriptor *in, ImageDescriptor *out) {
    if (!op || !in || !out) return qova::reject();
    return op->run(op, in, out);
}

extern "C" void QOVA_Release(QOVA_Operator *op) {
    if (op) op->release(op);
}
