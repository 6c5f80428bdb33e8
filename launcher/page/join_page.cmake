# Usage: cmake -DPAGE=panel.html -DOUTPUT=joined.html -P join_page.cmake
#
# Writes PAGE with each line of its own of the form
#   <!-- join: style/base.css -->
# replaced by the named file (a path from PAGE's folder), every non-empty line
# of it indented as the marker is. The pieces are written flush left; joined,
# they sit indented inside their <style> or <script> element.
#
# The page is served as ASCII: the first byte of PAGE or of a piece that is
# not ASCII stops the join, named by its file, line and column.

cmake_minimum_required(VERSION 3.22)

function(check_ascii file)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  # Every byte is now "0x" and two hex digits; a first digit of 8..f marks a
  # byte >= 0x80. (A pattern anchored at the start of the hex text would
  # recurse once per byte in CMake's matcher and overflow its stack.)
  string(REGEX MATCH "0x[89a-f]." non_ascii "${bytes}")
  if(NOT non_ascii)
    return()
  endif()
  string(FIND "${bytes}" "${non_ascii}," position)
  math(EXPR offset "${position} / 5")
  string(SUBSTRING "${bytes}" 0 ${position} before)
  string(REGEX MATCHALL "0x0a," line_breaks "${before}")
  list(LENGTH line_breaks line)
  math(EXPR line "${line} + 1")
  string(FIND "${before}" "0x0a," last_break REVERSE)
  if(last_break EQUAL -1)
    set(line_start 0)
  else()
    math(EXPR line_start "${last_break} / 5 + 1")
  endif()
  math(EXPR column "${offset} - ${line_start} + 1")
  message(FATAL_ERROR "${file}:${line}:${column}: non-ASCII byte (offset ${offset}); "
                      "the page is served as ASCII: write the character as an escape "
                      "(&#xE9; in markup, \\u00E9 in a script, \\E9 in a style)")
endfunction()

check_ascii("${PAGE}")
get_filename_component(page_folder "${PAGE}" DIRECTORY)
file(READ "${PAGE}" rest)
set(joined "")
while(TRUE)
  # A marker fills its line (the page's first line is its doctype, never a
  # marker).
  string(REGEX MATCH "\n( *)<!-- join: ([^ \n]+) -->\n" marker "${rest}")
  if(NOT marker)
    break()
  endif()
  set(indent "${CMAKE_MATCH_1}")
  set(piece_name "${CMAKE_MATCH_2}")
  set(piece "${page_folder}/${piece_name}")
  if(NOT EXISTS "${piece}")
    message(FATAL_ERROR "${PAGE}: no ${piece_name} to join")
  endif()
  check_ascii("${piece}")
  file(READ "${piece}" text)
  # The marker's line break stays in the page and ends the piece's last line.
  # Every line of the piece that holds something takes the marker's indent.
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REGEX REPLACE "\n([^\n])" "\n${indent}\\1" text "\n${text}")
  string(FIND "${rest}" "${marker}" at)
  string(LENGTH "${marker}" marker_length)
  math(EXPR after_start "${at} + ${marker_length} - 1")
  string(SUBSTRING "${rest}" 0 ${at} before)
  string(SUBSTRING "${rest}" ${after_start} -1 rest)
  string(APPEND joined "${before}${text}")
endwhile()
string(APPEND joined "${rest}")
file(WRITE "${OUTPUT}" "${joined}")
