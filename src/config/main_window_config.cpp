/*
 * Starts from the struct's default member values and overwrites a few, so a setting not assigned
 * here follows any change made to its default in the header.
 */
#include "config/main_window_config.h"

#include "config/product_identity.h"

namespace vantmoor::config {

MainWindowConfig build_main_window_config() {
  MainWindowConfig window;
  window.label = std::string(MAIN_WINDOW_LABEL);
  window.url = std::string(MAIN_WINDOW_PAGE);
  window.title = std::string(PRODUCT_NAME);
  window.center = true;
  window.width = 1280;
  window.height = 820;
  window.min_width = 980;
  window.min_height = 680;
  window.background_color = WINDOW_BACKGROUND_COLOR;
  return window;
}

}  // namespace vantmoor::config
