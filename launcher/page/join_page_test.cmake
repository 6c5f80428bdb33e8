# Usage: cmake -DJOIN=join_page.cmake -DWORK=scratch_folder -P join_page_test.cmake
#
# Joins small pages in WORK and checks the joined text, or the error that
# stopped the join (the CMake message as one line: it wraps long messages).

cmake_minimum_required(VERSION 3.22)

string(ASCII 195 169 e_acute) # U+00E9 in UTF-8
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/style/a.css" "a {\n  color: red;\n}\n\n/* after an empty line */\nb {}\n")
file(WRITE "${WORK}/script/b.js" "let b = 1;") # no newline at its end
file(WRITE "${WORK}/script/bad.js" "let ok;\nlet s = \"${e_acute}\";\n")

# outcome is JOINED (want: the joined page) or FAILS (want: a part of the
# error message).
function(check_join what page outcome want)
  string(MAKE_C_IDENTIFIER "${what}" name)
  file(WRITE "${WORK}/${name}.html" "${page}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPAGE=${WORK}/${name}.html -DOUTPUT=${WORK}/${name}.joined -P ${JOIN}
    RESULT_VARIABLE status
    ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(REPLACE "@WORK@" "${WORK}" want "${want}")
  if(outcome STREQUAL "JOINED")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${what}: the join failed: ${error}")
    else()
      file(READ "${WORK}/${name}.joined" joined)
      if(NOT joined STREQUAL want)
        message(SEND_ERROR "${what}: joined\n[${joined}]\nwanted\n[${want}]")
      endif()
    endif()
  else()
    string(FIND "${error}" "${want}" found)
    if(status EQUAL 0 OR found EQUAL -1)
      message(SEND_ERROR "${what}: wanted a failure with \"${want}\", got status ${status}: ${error}")
    endif()
  endif()
endfunction()

check_join("indents each piece as its marker, empty lines staying empty"
  "<style>\n  <!-- join: style/a.css -->\n</style>\n<script>\n<!-- join: script/b.js -->\n    <!-- join: script/b.js -->\n</script>\n"
  JOINED
  "<style>\n  a {\n    color: red;\n  }\n\n  /* after an empty line */\n  b {}\n</style>\n<script>\nlet b = 1;\n    let b = 1;\n</script>\n")
check_join("leaves a marker that shares its line"
  "<p>\n<p><!-- join: style/a.css --></p>\n"
  JOINED
  "<p>\n<p><!-- join: style/a.css --></p>\n")
check_join("names the piece that holds a non-ASCII byte"
  "<script>\n  <!-- join: script/bad.js -->\n</script>\n"
  FAILS
  "@WORK@/script/bad.js:2:10: non-ASCII byte (offset 17)")
check_join("names the page when it holds a non-ASCII byte"
  "<p>ok</p>\n<p>${e_acute}</p>\n"
  FAILS
  "@WORK@/names_the_page_when_it_holds_a_non_ASCII_byte.html:2:4: non-ASCII byte (offset 13)")
check_join("names a piece that is not there"
  "<style>\n<!-- join: style/none.css -->\n</style>\n"
  FAILS
  "names_a_piece_that_is_not_there.html: no style/none.css to join")
