# Run by the build (target ozmira_front_end) in a tree without the front end's sources: the
# program embeds the dist/ it was given, and cannot be built without one.
#   cmake -DINDEX=<dist/index.html> -P require_front_end.cmake
if(NOT EXISTS "${INDEX}")
  message(FATAL_ERROR "The front end is not built (${INDEX} is missing), and this tree has no "
                      "sources to build it from: the program would have no pages. Build it where "
                      "its sources are (scripts/build-front-end) and put its dist/ here.")
endif()
