#pragma once
// The single-instance guard: a session-wide named marker whose existence says
// that a hub runs.  Only Windows has one; elsewhere every start runs alone.

namespace ostrel::app {

class SingleInstanceGuard {
 public:
  SingleInstanceGuard() = default;
  // The marker's handle is left to the system, which closes it when the
  // process ends: the hub holds it for its whole life, whatever path it ends by.
  ~SingleInstanceGuard() = default;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Creates or opens the marker and keeps its handle.  Returns true iff it
  // existed before, that is another hub made it.  A marker that cannot be made
  // counts as no other hub.  Call once, before any other thread starts.
  bool already_running();

 private:
  void* handle_ = nullptr;
};

}  // namespace ostrel::app
