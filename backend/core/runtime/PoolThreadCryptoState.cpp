// OpenSSL keeps each thread's state (its random generators, its error queue) in thread-local slots
// that it frees as the thread ends, but only until its own at-exit clean-up has run: that clean-up
// drops the slots and leaves the state of every thread still running behind. The task library's
// pool threads end in the pool's static destructor, registered when the pool starts; OpenSSL
// registers its clean-up at its first real use (a pool thread's first random bytes, say), later, so
// the clean-up runs first. Started here, before anything uses it, without that clean-up, OpenSSL
// frees each pool thread's state as the thread ends, and its process-wide state stays reachable
// until the process is gone.
#include <openssl/crypto.h>

namespace {

const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace
