/*
 * Refuses every load with a message naming the browsers, so callers get no host.
 */
#include "launcher/host/window_host.h"

namespace launcher {

std::unique_ptr<WindowHost> WindowHost::load(const std::filesystem::path&, std::string& problem) {
  problem = "Composant fenetre introuvable: Microsoft Edge ou Google Chrome";
  return nullptr;
}

}  // namespace launcher
