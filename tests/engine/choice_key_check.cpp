// The round trip of a choice key; see choice_key_check.h.
#include "tests/engine/choice_key_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/config_writer.h"

void CheckChoiceKey(EngineSystem& env, const char* key, const std::vector<ChoiceKeyCase>& cases,
                    int32_t (*read)(const UpdConfig&), std::string (*form_text)(const UpdFormValues&)) {
  for (const ChoiceKeyCase& c : cases) {
    SCOPED_TRACE(c.line);
    env.WriteConfig(std::string("Protocol http\nServer host\nScript s\n") + c.line);
    EXPECT_EQ(UpdReadConfig(), c.result);
    std::vector<std::string> texts = env.Texts();
    if (c.message) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), c.message), texts.end());
      UpdFreeConfig();
      continue;
    }
    ASSERT_NE(g_upd_config, nullptr);
    EXPECT_EQ(read(*g_upd_config), c.code);
    UpdFormValues form;
    UpdFormFill(g_upd_config, &form);
    EXPECT_EQ(form_text(form), c.shown);
    std::string text = UpdConfigText(&form, 0, "tester");
    std::string line = std::string(key) + "\t" + c.shown + "\n";
    EXPECT_EQ(text.find(line) != std::string::npos, *c.shown != '\0') << text;
    EXPECT_EQ(text.find(key) != std::string::npos, *c.shown != '\0') << text;
    UpdFreeConfig();
  }
}
