// The lock rules of the program, written where the compiler checks them:
// clang's thread safety analysis reads these attributes (every clang build
// has -Wthread-safety, and -Werror makes a broken rule stop it); any other
// compiler sees nothing. The locks they name are the annotated Mutex of
// launcher/text/mutex.h.
//
//   GUARDED_BY(m)         a field read and written only with `m` held
//   PT_GUARDED_BY(m)      the object a pointer field points to, likewise
//   REQUIRES(m...)        a function called with `m` held (the `_locked` ones)
//   EXCLUDES(m...)        a function called without `m`: it takes `m` itself
//   ACQUIRE(m...)         a function that takes `m` and returns holding it
//   RELEASE(m...)         a function that gives `m` back
//   CAPABILITY(name)      a type whose objects are locks
//   SCOPED_CAPABILITY     a type whose objects hold a lock while they live
//   NO_THREAD_SAFETY_ANALYSIS
//                         a function the analysis skips; say why beside it
#ifndef LAUNCHER_TEXT_THREAD_ANNOTATIONS_H_
#define LAUNCHER_TEXT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define LAUNCHER_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define LAUNCHER_THREAD_ANNOTATION(attribute)
#endif

#define GUARDED_BY(m) LAUNCHER_THREAD_ANNOTATION(guarded_by(m))
#define PT_GUARDED_BY(m) LAUNCHER_THREAD_ANNOTATION(pt_guarded_by(m))
#define REQUIRES(...) LAUNCHER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LAUNCHER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) LAUNCHER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LAUNCHER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define CAPABILITY(name) LAUNCHER_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY LAUNCHER_THREAD_ANNOTATION(scoped_lockable)
#define NO_THREAD_SAFETY_ANALYSIS LAUNCHER_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // LAUNCHER_TEXT_THREAD_ANNOTATIONS_H_
