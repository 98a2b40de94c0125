// The call journal's tables: llamadas (every call kept until the CRM has
// it), notas (the notes and outcomes given to a call) and entrega (when the
// next post may go out): their schema and every query on them.
#pragma once

#include <vector>

#include "crm_api/store/schema.h"

namespace crm_api {

// Their part of each schema step.
const SchemaSteps& journal_schema_parts();

// The journal's tables, the calls' first: what a damaged store's readable
// rows are carried over from.
const std::vector<const char*>& journal_tables();

}  // namespace crm_api
