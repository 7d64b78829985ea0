// Marks the classes and functions that the shared library exports; everything
// else in it has hidden visibility.

#ifndef WATCHDOGCDR_EXPORT_H
#define WATCHDOGCDR_EXPORT_H

#define WATCHDOGCDR_EXPORT __attribute__((visibility("default")))

#endif  // WATCHDOGCDR_EXPORT_H
