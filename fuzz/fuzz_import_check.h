// fuzz_import_check.h: what the two importer targets ask of every tune they read: its score
// is written, and the score compiles and resolves without a scoring error.
#pragma once
#include <string>

#include "import/import.h"

// Called once from LLVMFuzzerInitialize: the scratch score file and the quiet reporter.
void Import_check_start();
// Writes `tune` as a score and compiles it; a scoring error breaks the property.
void Check_score_compiles(Import_tune& tune);
