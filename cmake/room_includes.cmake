# Each folder of launcher/ is a room that may include only its own headers and
# those of the rooms it is allowed to: checked when the build is configured,
# so that an include against the direction of the layout stops the build.
function(check_room_includes room)
  set(allowed ${room} ${ARGN})
  file(GLOB sources ${PROJECT_SOURCE_DIR}/launcher/${room}/*.h
                    ${PROJECT_SOURCE_DIR}/launcher/${room}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"launcher/[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"launcher/([a-z_]+)/.*" "\\1" included "${line}")
      if(NOT included IN_LIST allowed)
        file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
        message(FATAL_ERROR "${shown} includes launcher/${included}/, "
                            "but launcher/${room}/ may include only: ${ARGN}")
      endif()
    endforeach()
  endforeach()
endfunction()
