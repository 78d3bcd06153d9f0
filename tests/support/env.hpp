#pragma once
// setenv, unsetenv and timegm for the tests, also where the C runtime names them differently. A
// change of TZ takes effect at once.

#include <cstdlib>
#include <ctime>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int) {
  const int rc = _putenv_s(name, value);
  _tzset();
  return rc;
}
inline int unsetenv(const char* name) {
  const int rc = _putenv_s(name, "");
  _tzset();
  return rc;
}
inline time_t timegm(std::tm* tm) { return _mkgmtime(tm); }
#endif
