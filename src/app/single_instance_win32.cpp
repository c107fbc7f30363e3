#include <windows.h>

#include "app/single_instance.h"

namespace ostrel::app {

namespace {
// "Local\" places the marker in the current logon session.
constexpr const wchar_t* MUTEX_NAME = L"Local\\OstrelHub_Singleton";
}  // namespace

bool SingleInstanceGuard::already_running() {
  // Never owned, waited on or closed: its existence is the whole message.
  HANDLE h = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
  DWORD error = GetLastError();  // read before anything else can change it
  if (h == nullptr) return false;
  handle_ = h;
  return error == ERROR_ALREADY_EXISTS;
}

}  // namespace ostrel::app
