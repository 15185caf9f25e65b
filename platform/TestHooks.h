#pragma once

// Process-wide test hooks: one convention for every layer.
//
// A test hook is a process-wide switch through which a test makes a production path fail or look elsewhere
// (a forced write failure, a page that throws, a resource folder). The rules:
// - Each hook is declared and defined in the layer whose code it steers (never here), inside
//   `#ifdef VELLUMAX_TEST_HOOKS`, with a name that ends in "ForTesting" or a `...TestHooks` record, and a
//   comment that says what it forces and which value switches it off.
// - CMake defines VELLUMAX_TEST_HOOKS for every target when the tests or the benchmarks are built; a build
//   without them (the application's Release build) has no hook at all: the setters do not exist and the
//   places that consult a hook compile to nothing.
// - Production code consults a hook only through VELLUMAX_TEST_HOOK(statement), so that the call site
//   disappears with the hooks. A hook's state is atomic or guarded, since the code it steers may run on any
//   thread.
// - A test that sets a hook switches it off again when it ends (a scope object), so that the next test starts
//   with every hook off.

#ifdef VELLUMAX_TEST_HOOKS
#define VELLUMAX_TEST_HOOK(statement)                                                                                  \
    do {                                                                                                               \
        statement;                                                                                                     \
    } while (0)
#else
#define VELLUMAX_TEST_HOOK(statement)                                                                                  \
    do {                                                                                                               \
    } while (0)
#endif
