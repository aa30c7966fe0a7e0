#pragma once

#include <memory>

#include "KaeSettingRecord.h"
#include "KaeSystemSettings.h"

// The settings dialogs' views of the three records, each starting from the record's
// initial values.
std::unique_ptr<KaeSettingRecord> kaeMakeRkx8173Record();
std::unique_ptr<KaeSettingRecord> kaeMakeRkx8186Record();
std::unique_ptr<KaeSettingRecord> kaeMakeRkv8146Record();
