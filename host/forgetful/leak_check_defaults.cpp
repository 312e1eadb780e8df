// The leak check's defaults for the daemon, read by the sanitizers' runtime
// in a build with them (and unused in any other).
//
// libfuse's high-level API keeps a handle of its own (120 bytes) for each
// open folder and frees it only at the kernel's release, which never comes
// for a folder still open when its session ends: a remount at a power cut
// ends the session of every process that lost its power. Those handles are
// libfuse's to free, so the leak check leaves alone a leak that libfuse
// allocated itself. Allocation stacks are kept two frames deep, so that a
// suppression by module sees only the allocating function: a leak of the
// daemon's own (its folder handles, freed with the session by
// forgetful_session_ended) names a function of the daemon there and is
// still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfuse3.so\n"; }

extern "C" const char* __asan_default_options() { return "malloc_context_size=2"; }
