// This folder's marker for a declaration of Linux's C library that macOS does
// not have: a use of it is an error naming it (a redeclaration with the
// attribute keeps every earlier declaration as it was).
#pragma once

#define MACOS_PARSE_LINUX_ONLY __attribute__((unavailable("Linux only: macOS does not have it")))
#define MACOS_PARSE_NOT_AS_ON_MACOS(how) __attribute__((unavailable("declared differently on macOS: " how)))
