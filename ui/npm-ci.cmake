# Installs the page's npm packages from the lock file unless node_modules is already newer
# than it (the same rule as ./dev), so an unchanged lock file costs nothing.
# Usage: cmake -DNPM=<npm> -P npm-ci.cmake, run in ui/.
if(EXISTS node_modules/.package-lock.json
   AND NOT package-lock.json IS_NEWER_THAN node_modules/.package-lock.json)
  return()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund COMMAND_ERROR_IS_FATAL ANY)
