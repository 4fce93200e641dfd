/*
 * Runs a callable on a pthread, whose attributes can set the stack size as std::thread cannot, and
 * joins it; pthread calls return their error number rather than setting errno, so that value goes
 * into the failure text.
 */
#include <pthread.h>

#include <string>

#include "platform/system_error.h"
#include "platform/thread_with_stack.h"

namespace vantmoor::platform {
namespace {

struct ThreadStart {
  const std::function<void()>* body;
  std::string name;
};

void* run_thread(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  // Naming is cosmetic (it shows in debuggers and process listings): a refusal changes nothing.
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  (*start->body)();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_and_wait(std::string_view name, std::size_t stack_size,
                                    const std::function<void()>& body) {
  // The new thread borrows this object and the caller's body by pointer; the join below keeps both
  // alive until it is done.
  ThreadStart start{&body, std::string(name.substr(0, THREAD_NAME_LIMIT))};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0)
    return Failure{system_error_text(error)};
  error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  if (error == 0)
    error = pthread_create(&thread, &attributes, run_thread, &start);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return Failure{system_error_text(error)};
  error = pthread_join(thread, nullptr);
  if (error != 0)
    return Failure{system_error_text(error)};
  return success();
}

}  // namespace vantmoor::platform
