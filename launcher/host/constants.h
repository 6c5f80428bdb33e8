// The panel's fixed names, addresses and sizes. Constant after start-up.
#ifndef LAUNCHER_HOST_CONSTANTS_H_
#define LAUNCHER_HOST_CONSTANTS_H_

#include <string_view>

namespace launcher {

inline constexpr std::string_view DASHBOARD_URL = "http://localhost:8080";
inline constexpr int DASHBOARD_PORT = 8080;

// The control service tries these ports in order, then lets the system choose.
inline constexpr int FIRST_CTRL_PORT = 8090;
inline constexpr int LAST_CTRL_PORT = 8099;

inline constexpr std::string_view PANEL_TITLE = "Talvik Live - Panel";
inline constexpr int PANEL_WIDTH = 1400;
inline constexpr int PANEL_HEIGHT = 880;
inline constexpr int PANEL_MIN_WIDTH = 1180;
inline constexpr int PANEL_MIN_HEIGHT = 680;
inline constexpr std::string_view PANEL_BACKGROUND = "#0a0a0f";

inline constexpr std::string_view PANEL_WINDOW_NOT_FOUND = "Fenetre du panneau introuvable";
inline constexpr std::string_view NO_PORT_MESSAGE = "aucun port disponible pour le panneau";

}  // namespace launcher

#endif  // LAUNCHER_HOST_CONSTANTS_H_
