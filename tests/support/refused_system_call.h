// A sandbox's seccomp filter that refuses one system call, as container
// runtimes' default profiles and application sandboxes do for calls they do
// not know or allow. Installed in a forked child: it stays for the life of
// that process and of every process it starts.
#pragma once

namespace vantmoor::test_support {

// Installs a filter on the calling thread (and so on the processes it
// starts) that answers the system call `number` with `error` and lets every
// other call through. False when the kernel would not take it.
bool refuse_system_call(long number, int error);

}  // namespace vantmoor::test_support
