// Clang's thread-safety attributes: which lock guards a field and which a function needs, so
// that clang's -Wthread-safety finds a read or a write without the lock at compile time. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define VK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VK_THREAD_ANNOTATION(x)
#endif

#define VK_CAPABILITY(x) VK_THREAD_ANNOTATION(capability(x))
#define VK_SCOPED_CAPABILITY VK_THREAD_ANNOTATION(scoped_lockable)
#define VK_GUARDED_BY(x) VK_THREAD_ANNOTATION(guarded_by(x))
#define VK_REQUIRES(...) VK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VK_EXCLUDES(...) VK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VK_ACQUIRE(...) VK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VK_RELEASE(...) VK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VK_RETURN_CAPABILITY(x) VK_THREAD_ANNOTATION(lock_returned(x))
