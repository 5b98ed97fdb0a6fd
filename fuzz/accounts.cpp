// Fuzzes the reader of tqfsd's accounts file: the input is the file's text.
// An accepted text is written back, and what is written reads back to the
// same accounts and the same text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  FsdAccounts accounts;
  std::string error;
  if (FsdAccountsParse(text, "fuzz", &accounts, &error) != 0) {
    if (error.rfind("fuzz line ", 0) != 0) std::abort();
    return 0;
  }
  std::string written = FsdAccountsText(accounts);
  FsdAccounts again;
  if (FsdAccountsParse(written, "fuzz", &again, &error) != 0) std::abort();
  if (again.accounts.size() != accounts.accounts.size() || FsdAccountsText(again) != written) std::abort();
  for (size_t i = 0; i < accounts.accounts.size(); i++) {
    const FsdAccount& a = accounts.accounts[i];
    const FsdAccount& b = again.accounts[i];
    if (a.user != b.user || a.salt != b.salt || std::memcmp(a.hash, b.hash, kFsdHashBytes) != 0 ||
        a.expired != b.expired || a.cost.n != b.cost.n || !FsdUserNameValid(a.user) || !RVScryptCostValid(a.cost))
      std::abort();
  }
  return 0;
}
