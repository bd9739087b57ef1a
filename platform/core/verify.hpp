// "Verify, don't crash": MORVINK_VERIFY(cond) guards a branch that cannot
// happen unless the program itself is wrong (a stray index past the checks
// that should have refused it, a ring full although its room was checked).
//
//   if (!MORVINK_VERIFY(ring_has_room)) return;  // the graceful path
//
// A debug build (NDEBUG not defined) stops at a false condition, printing
// the condition and its place on standard error, so the fault is found
// where it happens. A release build only evaluates the condition: the
// expression is its value and the caller goes on along the graceful path
// (silence, a dropped command, an empty answer) instead of crashing.
//
// [any] The release form takes no lock and allocates nothing, so the render
// path may use it. The condition is evaluated exactly once in both forms.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace morvink::detail {

[[noreturn]] inline void verify_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: MORVINK_VERIFY(%s) failed\n", file, line, condition);
  std::abort();
}

}  // namespace morvink::detail

#ifdef NDEBUG
#define MORVINK_VERIFY(cond) (static_cast<bool>(__builtin_expect(static_cast<bool>(cond), 1)))
#else
#define MORVINK_VERIFY(cond) \
  (static_cast<bool>(cond) ? true : (::morvink::detail::verify_failed(#cond, __FILE__, __LINE__), false))
#endif
