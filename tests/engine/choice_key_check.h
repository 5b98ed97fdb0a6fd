// The round trip of a configuration key with a few named choices: the
// reader, the tool's form and the writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/config_form.h"
#include "tests/engine/engine_test_util.h"

// One case: the key's line(s) added to a minimal configuration, the read's
// result, the value read, the form's text ("" for the default, which is not
// written) and, for a failed read, the reader's message.
struct ChoiceKeyCase {
  const char* line;
  int result;
  int32_t code;
  const char* shown;
  const char* message;
};

// Reads each case's configuration in `env` and checks the result, the
// message of a failure, the value `read` takes from the configuration, the
// text `form_text` takes from the filled form, and that the written
// configuration names `key` (as "<key>\t<text>") exactly when the text is
// not empty.
void CheckChoiceKey(EngineSystem& env, const char* key, const std::vector<ChoiceKeyCase>& cases,
                    int32_t (*read)(const UpdConfig&), std::string (*form_text)(const UpdFormValues&));
