// The panel's page, compiled in from panel.html with its style and script
// pieces joined in (pure ASCII, checked by the build). Safe to call from any
// thread.
#ifndef LAUNCHER_PAGE_PANEL_PAGE_H_
#define LAUNCHER_PAGE_PANEL_PAGE_H_

#include <string_view>

namespace launcher {

std::string_view panel_page_text();

}  // namespace launcher

#endif  // LAUNCHER_PAGE_PANEL_PAGE_H_
