/* The public headers compile as C. */
#include "qova.h"

int qova_c_header_check(ImageDescriptor *in, ImageDescriptor *out, const ChromaEntry *table) {
    /* A local array of the table's type needs QOVA_TABLE_SIZE and a complete ChromaEntry from the
       header. */
    ChromaEntry copy[QOVA_TABLE_SIZE];
    copy[0] = table[0];
    if (QOVA_XYZfilterTable(in, out, 550, 100, 2, table) == QOVA_REJECTED) return ZENK_ERRNO;
    if (QOVA_SatuVariation(in, out, (int)copy[0].x) == QOVA_REJECTED) return ZENK_ERRNO;
    {
        /* Prepare, run and release follow in that order; the block lets these declarations follow
           statements. */
        QOVA_Operator *op = QOVA_PrepareXYZfilter(550, 100, 2, table);
        const int status = QOVA_Run(op, in, out);
        QOVA_Release(op);
        return status;
    }
}
