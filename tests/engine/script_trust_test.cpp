// The engine's side of signed script metadata: the ScriptSignature key as
// the reader, the tool's form and the writer take it, and the accepted
// serial in the machine registry under failing writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/config_form.h"
#include "engine/script_serial.h"
#include "platform/fault.h"
#include "tests/engine/choice_key_check.h"
#include "tests/engine/engine_test_util.h"

// Off, Verify and Require in any case are read, shown and written again
// (Off, the default, is not written); any other value is a configuration
// error that fails the read.
TEST(ScriptSignatureKey, ReaderFormAndWriter) {
  EngineSystem env;
  CheckChoiceKey(
      env, "ScriptSignature",
      {
          {"", 0, UPD_SCRIPT_SIGNATURE_OFF, "", nullptr},
          {"ScriptSignature Off\n", 0, UPD_SCRIPT_SIGNATURE_OFF, "", nullptr},
          {"ScriptSignature verify\n", 0, UPD_SCRIPT_SIGNATURE_VERIFY, "Verify", nullptr},
          {"ScriptSignature REQUIRE\n", 0, UPD_SCRIPT_SIGNATURE_REQUIRE, "Require", nullptr},
          {"ScriptSignature Verify\nScriptSignature Require\n", 0, UPD_SCRIPT_SIGNATURE_REQUIRE, "Require", nullptr},
          {"ScriptSignature Strict\n", -1, 0, "", "Invalid ScriptSignature: Strict - Off, Verify or Require"},
          {"ScriptSignature Requires\n", -1, 0, "", "Invalid ScriptSignature: Requires - Off, Verify or Require"},
      },
      [](const UpdConfig& c) { return c.script_signature; },
      [](const UpdFormValues& f) { return f.script_signature; });
  EXPECT_STREQ(kUpdScriptSignatureTexts[UPD_SCRIPT_SIGNATURE_VERIFY], "Verify");
}

// The stored serial: missing, stored, raised; a damaged value is reported,
// not taken for "none".
TEST(ScriptSerial, StoresAndReads) {
  EngineSystem env;
  UpdStoredSerial s;
  ASSERT_EQ(UpdReadStoredSerial(&s), 0);
  EXPECT_EQ(s.present, 0);
  const std::string hex(64, 'c');
  ASSERT_EQ(UpdStoreSerial(18446744073709551615ULL, hex), 0);
  ASSERT_EQ(UpdReadStoredSerial(&s), 0);
  EXPECT_EQ(s.present, 1);
  EXPECT_EQ(s.serial, 18446744073709551615ULL);
  EXPECT_EQ(s.digest_hex, hex);
  env.sys().WriteFile("system/registry/HKLM.reg",
                      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\TQ "
                      "Software\\TQUpdate\\ScriptMetadata]\r\n\"Accepted\"=\"0 xyz\"\r\n");
  EXPECT_EQ(UpdReadStoredSerial(&s), -1);
}

// A write of a higher serial that fails at any step of the registry's
// write (open, write, sync, rename) leaves the old value whole: never lower,
// never half-written; a write that reports success is read back.
TEST(ScriptSerial, FailedWritesKeepTheOldSerial) {
  EngineSystem env;
  const std::string old_hex(64, 'a');
  const std::string new_hex(64, 'b');
  const PlatSyscall kinds[] = {PLAT_SYS_OPEN, PLAT_SYS_WRITE, PLAT_SYS_FSYNC, PLAT_SYS_RENAME, PLAT_SYS_UNLINK};
  int scenarios = 0;
  for (PlatSyscall kind : kinds) {
    ASSERT_EQ(UpdStoreSerial(5, old_hex), 0);
    PlatFaultClear();
    ASSERT_EQ(UpdStoreSerial(6, new_hex), 0);
    int calls = PlatFaultCalls(kind);
    for (int nth = 1; nth <= calls; ++nth) {
      PlatFaultClear();
      ASSERT_EQ(UpdStoreSerial(5, old_hex), 0);
      PlatFaultInject(kind, nth, EIO, false);
      int stored = UpdStoreSerial(6, new_hex);
      PlatFaultClear();
      ++scenarios;
      UpdStoredSerial s;
      ASSERT_EQ(UpdReadStoredSerial(&s), 0) << kind << " " << nth;
      ASSERT_EQ(s.present, 1);
      if (stored == 0) {
        EXPECT_EQ(s.serial, 6u) << kind << " " << nth;
        EXPECT_EQ(s.digest_hex, new_hex);
      } else {
        EXPECT_EQ(s.serial, 5u) << kind << " " << nth;
        EXPECT_EQ(s.digest_hex, old_hex);
      }
    }
  }
  EXPECT_GT(scenarios, 2);
}
