// GUI_ASAN is 1 when this translation unit is built with AddressSanitizer. GCC says so
// with __SANITIZE_ADDRESS__; clang only answers through __has_feature, which GCC 12
// lacks, so the test is nested.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GUI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GUI_ASAN 1
#endif
#endif

#ifndef GUI_ASAN
#define GUI_ASAN 0
#endif

// GUI_TSAN: the same for ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define GUI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GUI_TSAN 1
#endif
#endif

#ifndef GUI_TSAN
#define GUI_TSAN 0
#endif
