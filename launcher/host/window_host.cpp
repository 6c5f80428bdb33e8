/*
 * Builds the spec of a black, non-resizable window; the minimum sizes are not named here and so
 * keep their default of 0.
 */
#include "launcher/host/window_host.h"

namespace launcher {

WindowSpec fixed_window_spec(const std::string& title, const std::string& url, int width,
                             int height) {
  return WindowSpec{.title = title,
                    .url = url,
                    .width = width,
                    .height = height,
                    .background = "#000000",
                    .resizable = false,
                    .on_closing = nullptr};
}

}  // namespace launcher
