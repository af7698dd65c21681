#pragma once
// The JSON layer, one job a file: the model and its strict equality (value.h), integers beyond 64
// bits (big_integer.h), the strict reader (reader.h), selected reading and folds (selection.h),
// the reading and splicing of texts in the writer's own form (canonical.h) and the writer
// (writer.h). Text is compact and escapes only what must be escaped.
#include "json/big_integer.h"
#include "json/canonical.h"
#include "json/reader.h"
#include "json/selection.h"
#include "json/value.h"
#include "json/writer.h"
