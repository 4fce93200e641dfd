// Start-up: the shell configuration is built on its own thread with an 8 MiB
// stack, then the shell is built and runs until its window closes. Every
// start-up failure writes one line to standard error and ends the process
// with exit code 101; nothing shows a dialog.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantmoor::app {

inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8388608;
// Linux keeps the first 15 bytes ("creates-generat").
inline constexpr std::string_view CONTEXT_THREAD_NAME = "creates-generated-shell-context.";
inline constexpr std::string_view CONTEXT_FAILURE_MESSAGE =
    "the generated shell context failed during its creation";
inline constexpr std::string_view THREAD_START_FAILURE = "unable to create thread with 8MiB stack";
inline constexpr std::string_view SHELL_FAILURE = "Vantmoor Games could not start";
inline constexpr std::string_view SETUP_FAILURE = "Failed to setup app: ";
inline constexpr std::string_view SETUP_HOOK_FAILURE = "error encountered during setup hook: ";

// Returns when the window has closed; exits the process on a start-up failure.
void start_launcher();

}  // namespace vantmoor::app
