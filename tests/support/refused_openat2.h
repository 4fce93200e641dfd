// A process whose seccomp filter refuses openat2, as container runtimes'
// default profiles and some application sandboxes written before the call
// existed do (EPERM), or as a kernel without it answers (ENOSYS). A filter
// cannot be taken back, so the work runs in a forked child.
#pragma once

#include <functional>
#include <string>

namespace vantmoor::test_support {

// Installs a filter on this process that answers openat2 with `error` and
// lets every other call through. False when the kernel would not take it.
bool refuse_openat2_with(int error);

// What openat2 answers in this process now: 0 when it opens, else its errno.
int openat2_answer();

// Runs `work` in a forked child and returns the text it reports ("" for
// success), or why the child gave none.
std::string in_child(const std::function<std::string()>& work);

}  // namespace vantmoor::test_support
