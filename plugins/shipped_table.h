// The band filter's chromaticity table, built into each host module from
// data/cie_table.txt (see embed_table.cpp): the module file alone works,
// wherever the host loads it from.
#ifndef QOVA_PLUGINS_SHIPPED_TABLE_H
#define QOVA_PLUGINS_SHIPPED_TABLE_H

#include "pipeline/prepared_operation.h"

#include <memory>

namespace qova::plugins {

std::shared_ptr<const ChromaTable> shipped_table();

}  // namespace qova::plugins

#endif
