// System properties, host edition.
//
// The device reads properties from the property service; this host layer keeps
// them in an in-process store instead. The store is seeded once, at first use,
// from the file named by the environment variable WATCHDOGCDR_PROPERTIES_FILE
// (build.prop form: "key=value" lines, blank lines and "#" comments; a line
// without "=" or with an empty key is skipped with a warning in the log, tag
// "properties"). property_set() writes the store; tests and tools use it.
//
// Thread safety: every function may be called from any thread at any time.

#ifndef WATCHDOGCDR_PLATFORM_CUTILS_PROPERTIES_H
#define WATCHDOGCDR_PLATFORM_CUTILS_PROPERTIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value` when the key is unset; "" when
// that is null too) into `value`, which holds PROPERTY_VALUE_MAX bytes, and
// returns its length. Longer values are truncated.
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value`; an empty value unsets the key. Returns 0, or -1 for a
// null or empty key or a null value.
int property_set(const char* key, const char* value);

// Returns 1 for "1", "y", "yes", "on" and "true", 0 for "0", "n", "no", "off"
// and "false", and `default_value` for anything else or an unset key.
int8_t property_get_bool(const char* key, int8_t default_value);

#ifdef __cplusplus
}
#endif

#endif  // WATCHDOGCDR_PLATFORM_CUTILS_PROPERTIES_H
