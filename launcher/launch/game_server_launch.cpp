/*
 * Describes the launch of the game server as a LaunchSpec without starting anything: the folder
 * depends on the mode, the command line does not.
 */
#include "launcher/launch/game_server_launch.h"

#include "launcher/text/system_text.h"

namespace launcher {

std::filesystem::path game_server_folder(const std::filesystem::path& workdir, LiveMode mode) {
  return mode == LiveMode::survie ? workdir / SURVIE_DIR_NAME : workdir;
}

LaunchSpec game_server_launch(const std::filesystem::path& workdir, LiveMode mode,
                              std::vector<std::string> environment) {
  LaunchSpec spec;
  spec.argv.push_back("java");
  spec.argv.insert(spec.argv.end(), SERVER_JVM_FLAGS.begin(), SERVER_JVM_FLAGS.end());
  spec.argv.push_back("-jar");
  // The jar comes from workdir in both modes: for /srv/live, survie runs in /srv/live/survie yet
  // loads /srv/live/server.jar.
  spec.argv.push_back(path_utf8(workdir / SERVER_JAR));
  spec.argv.push_back("nogui");
  spec.cwd = game_server_folder(workdir, mode);
  spec.env = std::move(environment);
  spec.creation_flags = NO_WINDOW;
  return spec;
}

bool is_readiness_line(std::string_view line) {
  return line.find("Done (") != std::string_view::npos &&
         line.find("For help") != std::string_view::npos;
}

}  // namespace launcher
