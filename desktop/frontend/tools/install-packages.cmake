# Runs `npm ci` unless node_modules/ already holds what the lock file pins. The note lives in node_modules/
# itself, so that every build folder (the test build, the release build) shares one install instead of
# wiping and refilling the folder again; removing node_modules/ removes the note with it.
#   cmake -DNPM=<npm> -P install-packages.cmake   (run in the front end's folder)
set(note "${CMAKE_CURRENT_SOURCE_DIR}/node_modules/.orvane-installed")
set(current TRUE)
foreach(pinned IN ITEMS package.json package-lock.json)
  if(NOT EXISTS "${note}" OR "${CMAKE_CURRENT_SOURCE_DIR}/${pinned}" IS_NEWER_THAN "${note}")
    set(current FALSE)
  endif()
endforeach()
if(current)
  return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${status})")
endif()
file(TOUCH "${note}")
